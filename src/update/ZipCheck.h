#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/Text.h"

// Whether a zip archive is whole: its end record found, its central directory read, every
// entry's local header in agreement with it, and every entry's data decompressed (stored
// or deflate) to its declared size and CRC-32. Nothing is extracted and nothing is kept
// in memory beyond the central directory and a few small buffers.
//
// The input comes from the network, so every size, count and offset is checked against
// the archive's bounds before it is used, entries may not share bytes (overlapping
// entries are how small archives claim huge contents), and the inflated output is capped:
// per entry at its declared size, in all at ZipLimits::maxInflatedTotal. ZIP64, split and
// encrypted archives and methods other than stored and deflate are refused: an update
// archive needs none of them, and what cannot be checked is not offered.
namespace Update {

enum class ZipFault {
    None,
    Unreadable,           // the bytes could not be read
    NoEndRecord,          // no end-of-central-directory record where one must end the file
    BadEndRecord,         // the end record names a directory the file does not hold
    NoEntries,            // an archive of nothing
    TooLarge,             // beyond a limit of ZipLimits
    Unsupported,          // ZIP64, several disks, encryption, another method
    BadCentralDirectory,  // a directory record is cut off, malformed, or the count is wrong
    BadLocalHeader,       // a local header is missing or disagrees with its directory record
    OverlappingEntries,   // two entries share bytes, or an entry runs into the directory
    BadData,              // the compressed data cannot be decompressed as declared
    WrongSize,            // the data decompress to another length than declared
    WrongCrc,             // the data decompress to other bytes than the CRC-32 says
};

struct ZipLimits {
    // Without ZIP64 no offset or size can go beyond 32 bits.
    std::uint64_t maxArchiveBytes = 0xFFFFFFFFull;
    std::uint32_t maxEntries = 0xFFFF;
    std::uint64_t maxCentralDirectoryBytes = 32ull << 20;
    // The sum of the declared uncompressed sizes: the most inflate is ever asked to make.
    std::uint64_t maxInflatedTotal = 2ull << 30;
};

struct ZipCheckResult {
    ZipFault fault = ZipFault::None;
    std::uint32_t entries = 0;       // entries the central directory lists (when it was read)
    std::uint64_t inflatedBytes = 0;  // bytes made by decompressing, all entries together
    std::string detail;              // for the log: which entry, what disagreed
    bool Whole() const { return fault == ZipFault::None; }
};

// Reads `size` bytes at `offset` of the archive into `into`; false when they are not there.
using ZipReader = std::function<bool(std::uint64_t offset, char* into, std::size_t size)>;

ZipCheckResult CheckZip(std::uint64_t archiveSize, const ZipReader& read, const ZipLimits& limits = {});
ZipCheckResult CheckZip(std::string_view archive, const ZipLimits& limits = {});
ZipCheckResult CheckZipFile(const Text& path, const ZipLimits& limits = {});

// A short English name of the fault, for the log.
const char* ZipFaultName(ZipFault fault);

}  // namespace Update
