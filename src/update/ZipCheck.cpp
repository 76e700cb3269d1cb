/*
 * Checks that a ZIP archive is whole and within limits, reading it only through a caller-supplied
 * reader. A Checker finds the end record from the back, reads the central directory into entries,
 * checks every local header in file order, and then inflates or sums each entry's data to compare
 * its size and CRC. Each step fills fields the next one relies on (the directory's offset and
 * size, then each entry's data offset), so the order in Run must hold. The first fault ends the
 * check, and the result carries the entry count and the bytes inflated so far. CheckZip also takes
 * an in-memory archive, and CheckZipFile takes a file on disk.
 */
#include "update/ZipCheck.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <optional>
#include <vector>

#include "platform/FileSystem.h"

namespace Update {
namespace {

constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr std::uint32_t kDirectorySignature = 0x02014b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kDescriptorSignature = 0x08074b50;
// These are fixed record sizes without the variable name, extra and comment fields. A comment's
// length is a 16-bit field, so the end record lies within the last 22 + 65535 bytes.
constexpr std::size_t kEndRecordSize = 22;
constexpr std::size_t kMaxCommentSize = 0xFFFF;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kDirectoryRecordSize = 46;
constexpr std::size_t kLocalHeaderSize = 30;
// Either encryption bit makes an entry unsupported; the descriptor bit means the CRC and sizes may
// follow the data instead of the local header.
constexpr std::uint16_t kFlagEncrypted = 0x0001;
constexpr std::uint16_t kFlagDescriptor = 0x0008;
constexpr std::uint16_t kFlagStrongEncryption = 0x0040;
constexpr std::uint16_t kMethodStored = 0;
constexpr std::uint16_t kMethodDeflate = 8;
constexpr std::size_t kChunk = 64 * 1024;

// The fields are little-endian: the bytes 50 4B 03 04 read through U32 give 0x04034b50, the local
// header signature.
std::uint16_t U16(const char* p) {
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}
std::uint32_t U32(const char* p) {
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
           (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

// Holds one central directory record's values as the directory states them. dataOffset is filled
// in by CheckLocalHeaders and read by CheckData, so CheckData must not run first.
struct Entry {
    std::string name;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t crc = 0;
    std::uint32_t compressedSize = 0;
    std::uint32_t size = 0;
    std::uint32_t localOffset = 0;
    std::uint64_t dataOffset = 0;  // found from the local header
};

// Carries no inflated count; CheckZipFile uses it before any Checker exists.
ZipCheckResult Fault(ZipFault fault, std::string detail, std::uint32_t entries = 0) {
    ZipCheckResult result;
    result.fault = fault;
    result.entries = entries;
    result.detail = std::move(detail);
    return result;
}

// Keeps references to the reader and the limits, so both must outlive Run; CheckZip creates the
// Checker and runs it in one expression.
class Checker {
public:
    Checker(std::uint64_t size, const ZipReader& read, const ZipLimits& limits)
        : size_(size), read_(read), limits_(limits) {}

    ZipCheckResult Run() {
        // The size limit is tested before any read, so an oversized archive is refused without
        // reading a byte of it.
        if (size_ > limits_.maxArchiveBytes) return Fault(ZipFault::TooLarge, "archive of " + std::to_string(size_) + " bytes");
        if (auto fault = FindEndRecord()) return *fault;
        if (auto fault = ReadDirectory()) return *fault;
        if (auto fault = CheckLocalHeaders()) return *fault;
        for (const Entry& entry : entries_) {
            if (auto fault = CheckData(entry)) return *fault;
        }
        ZipCheckResult result;
        result.entries = static_cast<std::uint32_t>(entries_.size());
        result.inflatedBytes = inflated_;
        return result;
    }

private:
    bool Read(std::uint64_t offset, char* into, std::size_t size) {
        // Written so that neither test can wrap: size_ - offset is computed only once offset <=
        // size_. With size_ 100, offset 90 and size 20, 20 > 10 refuses the read before the reader
        // is called.
        if (offset > size_ || size > size_ - offset) return false;
        return read_(offset, into, size);
    }

    // Unlike Fault, it reports the end record's entry count and the bytes inflated up to the
    // fault.
    std::optional<ZipCheckResult> Failed(ZipFault fault, std::string detail) {
        ZipCheckResult result = Fault(fault, std::move(detail), entryCount_);
        result.inflatedBytes = inflated_;
        return result;
    }

    // The end record closes the file; only its comment may follow it. Searched from the
    // back, since a comment may itself hold the record's signature.
    std::optional<ZipCheckResult> FindEndRecord() {
        if (size_ < kEndRecordSize) return Failed(ZipFault::NoEndRecord, "shorter than an end record");
        const std::size_t tailSize =
            static_cast<std::size_t>(std::min<std::uint64_t>(size_, kEndRecordSize + kMaxCommentSize));
        std::string tail(tailSize, '\0');
        const std::uint64_t tailStart = size_ - tailSize;
        if (!Read(tailStart, tail.data(), tailSize)) return Failed(ZipFault::Unreadable, "end of the archive");
        std::optional<std::size_t> at;
        // Starts at the last place a record fits (tailSize - 22) and moves toward the front. A
        // match counts only when the comment length at offset 20 makes the record and its comment
        // end exactly at the file's end: with a 30-byte comment, the record at tailSize - 52
        // passes because 52 + 30... that is, tailSize - 52 + 22 + 30 == tailSize.
        for (std::size_t i = tailSize - kEndRecordSize + 1; i-- > 0;) {
            if (U32(&tail[i]) == kEndSignature && i + kEndRecordSize + U16(&tail[i + 20]) == tailSize) {
                at = i;
                break;
            }
        }
        if (!at) return Failed(ZipFault::NoEndRecord, "no end record at the end of the archive");
        const char* end = &tail[*at];
        endOffset_ = tailStart + *at;
        const std::uint16_t disk = U16(end + 4);
        const std::uint16_t directoryDisk = U16(end + 6);
        const std::uint16_t diskEntries = U16(end + 8);
        entryCount_ = U16(end + 10);
        directorySize_ = U32(end + 12);
        directoryOffset_ = U32(end + 16);

        // All-ones values in these fields mean the real values sit in a ZIP64 record, which this
        // checker does not read.
        if (entryCount_ == 0xFFFF || directorySize_ == 0xFFFFFFFFu || directoryOffset_ == 0xFFFFFFFFu)
            return Failed(ZipFault::Unsupported, "ZIP64 end record");
        // The ZIP64 locator would sit in the 20 bytes right before the end record; only its
        // signature is read, and a file with less room in front skips the test.
        if (endOffset_ >= kZip64LocatorSize) {
            char locator[4];
            if (!Read(endOffset_ - kZip64LocatorSize, locator, sizeof locator))
                return Failed(ZipFault::Unreadable, "before the end record");
            if (U32(locator) == kZip64LocatorSignature) return Failed(ZipFault::Unsupported, "ZIP64 locator");
        }
        // Everything must be on disk 0, and the entries on this disk must equal the total.
        if (disk != 0 || directoryDisk != 0 || diskEntries != entryCount_)
            return Failed(ZipFault::Unsupported, "archive split over several disks");
        if (entryCount_ == 0) return Failed(ZipFault::NoEntries, "no entries");
        if (entryCount_ > limits_.maxEntries)
            return Failed(ZipFault::TooLarge, std::to_string(entryCount_) + " entries");
        // The directory ends where the end record begins: a cut-off or a shifted archive
        // (bytes missing or added in front) cannot meet this.
        if (static_cast<std::uint64_t>(directoryOffset_) + directorySize_ != endOffset_)
            return Failed(ZipFault::BadEndRecord, "the directory does not end at the end record");
        // Because this is tested here, ReadDirectory's allocation of directorySize_ bytes is
        // bounded.
        if (directorySize_ > limits_.maxCentralDirectoryBytes)
            return Failed(ZipFault::TooLarge, "directory of " + std::to_string(directorySize_) + " bytes");
        return std::nullopt;
    }

    std::optional<ZipCheckResult> ReadDirectory() {
        // ReadDirectory needs FindEndRecord's offset, size and count.
        std::string directory(directorySize_, '\0');
        if (!Read(directoryOffset_, directory.data(), directory.size()))
            return Failed(ZipFault::Unreadable, "central directory");
        std::size_t at = 0;
        std::uint64_t declaredTotal = 0;
        entries_.reserve(entryCount_);
        for (std::uint32_t i = 0; i < entryCount_; ++i) {
            const std::string which = "directory record " + std::to_string(i);
            // The subtraction cannot wrap because at only advances by record sizes already checked
            // to fit.
            if (directory.size() - at < kDirectoryRecordSize)
                return Failed(ZipFault::BadCentralDirectory, which + " is cut off");
            const char* record = &directory[at];
            if (U32(record) != kDirectorySignature)
                return Failed(ZipFault::BadCentralDirectory, which + " has no signature");
            Entry entry;
            entry.flags = U16(record + 8);
            entry.method = U16(record + 10);
            entry.crc = U32(record + 16);
            entry.compressedSize = U32(record + 20);
            entry.size = U32(record + 24);
            const std::size_t nameLength = U16(record + 28);
            const std::size_t extraLength = U16(record + 30);
            const std::size_t commentLength = U16(record + 32);
            const std::uint16_t startDisk = U16(record + 34);
            entry.localOffset = U32(record + 42);
            // A name, an extra field and a comment of up to 65535 bytes each add to the 46 fixed
            // bytes.
            const std::size_t recordSize = kDirectoryRecordSize + nameLength + extraLength + commentLength;
            if (directory.size() - at < recordSize)
                return Failed(ZipFault::BadCentralDirectory, which + " runs past the directory");
            entry.name.assign(record + kDirectoryRecordSize, nameLength);
            at += recordSize;

            const std::string named = which + " (" + entry.name + ")";
            if (entry.compressedSize == 0xFFFFFFFFu || entry.size == 0xFFFFFFFFu || entry.localOffset == 0xFFFFFFFFu)
                return Failed(ZipFault::Unsupported, named + " needs ZIP64");
            if (startDisk != 0) return Failed(ZipFault::Unsupported, named + " starts on another disk");
            if (entry.flags & (kFlagEncrypted | kFlagStrongEncryption))
                return Failed(ZipFault::Unsupported, named + " is encrypted");
            if (entry.method != kMethodStored && entry.method != kMethodDeflate)
                return Failed(ZipFault::Unsupported, named + " uses method " + std::to_string(entry.method));
            // A stored entry's bytes are its contents, so its two sizes must be equal.
            if (entry.method == kMethodStored && entry.compressedSize != entry.size)
                return Failed(ZipFault::BadCentralDirectory, named + " is stored with two sizes");
            // This is 64-bit, so at most 65534 sizes of 32 bits each cannot overflow it. Testing
            // declared sizes refuses an oversized archive before anything is inflated; CheckData
            // caps what really inflates.
            declaredTotal += entry.size;
            if (declaredTotal > limits_.maxInflatedTotal)
                return Failed(ZipFault::TooLarge, "entries declare more than " + std::to_string(limits_.maxInflatedTotal) +
                                                      " bytes in all");
            entries_.push_back(std::move(entry));
        }
        // Leftover bytes, such as a record that the entry count leaves out, are refused.
        if (at != directory.size())
            return Failed(ZipFault::BadCentralDirectory, "the directory holds more than its entries");
        return std::nullopt;
    }

    // In the order of the file, so that every entry's bytes can be seen to end before the
    // next one begins.
    std::optional<ZipCheckResult> CheckLocalHeaders() {
        // Pointers are sorted, so entries_ keeps directory order for CheckData. With stable_sort,
        // two entries at the same offset fail: after the first, freeFrom lies past that offset, so
        // the second begins inside it.
        std::vector<Entry*> byOffset;
        for (Entry& entry : entries_) byOffset.push_back(&entry);
        std::stable_sort(byOffset.begin(), byOffset.end(),
                         [](const Entry* a, const Entry* b) { return a->localOffset < b->localOffset; });
        // The first byte after the previous entry's header, data and descriptor.
        std::uint64_t freeFrom = 0;
        for (Entry* entry : byOffset) {
            const std::string which = "entry " + entry->name;
            if (entry->localOffset < freeFrom)
                return Failed(ZipFault::OverlappingEntries, which + " begins inside the entry before it");
            char header[kLocalHeaderSize];
            // A header that reaches into the directory is caught below, where its data end.
            if (!Read(entry->localOffset, header, sizeof header))
                return Failed(ZipFault::BadLocalHeader, which + ": no room for its local header");
            if (U32(header) != kLocalHeaderSignature)
                return Failed(ZipFault::BadLocalHeader, which + ": no local header signature");
            const std::uint16_t flags = U16(header + 6);
            const std::uint16_t method = U16(header + 8);
            const std::uint32_t crc = U32(header + 14);
            const std::uint32_t compressedSize = U32(header + 18);
            const std::uint32_t size = U32(header + 22);
            const std::size_t nameLength = U16(header + 26);
            const std::size_t extraLength = U16(header + 28);
            // Only the bits that change how the data are read must agree; other flag bits may
            // differ.
            const std::uint16_t mustAgree = kFlagEncrypted | kFlagDescriptor | kFlagStrongEncryption;
            if ((flags & mustAgree) != (entry->flags & mustAgree) || method != entry->method)
                return Failed(ZipFault::BadLocalHeader, which + ": flags or method differ from the directory");
            // With a data descriptor the local header may leave these zero.
            const bool descriptor = entry->flags & kFlagDescriptor;
            const auto agrees = [descriptor](std::uint32_t local, std::uint32_t central) {
                return local == central || (descriptor && local == 0);
            };
            if (!agrees(crc, entry->crc) || !agrees(compressedSize, entry->compressedSize) || !agrees(size, entry->size))
                return Failed(ZipFault::BadLocalHeader, which + ": CRC or sizes differ from the directory");
            // The length is compared first, so the name read below is sized by a value known to
            // match the directory.
            if (nameLength != entry->name.size())
                return Failed(ZipFault::BadLocalHeader, which + ": the name differs from the directory");
            std::string name(nameLength, '\0');
            if (!Read(entry->localOffset + kLocalHeaderSize, name.data(), name.size()) || name != entry->name)
                return Failed(ZipFault::BadLocalHeader, which + ": the name differs from the directory");

            // Uses the local header's extra length, which may differ from the directory's; this is
            // why the data offset comes from here.
            entry->dataOffset = static_cast<std::uint64_t>(entry->localOffset) + kLocalHeaderSize + nameLength + extraLength;
            std::uint64_t end = entry->dataOffset + entry->compressedSize;
            // In 64 bits the sum cannot wrap. Data that reach the directory fail here, and this
            // also catches a local header lying inside the directory.
            if (end > directoryOffset_)
                return Failed(ZipFault::OverlappingEntries, which + ": its data run into the directory");
            // The descriptor's bytes belong to the entry, so the next entry must start after them.
            if (descriptor) {
                auto descriptorSize = CheckDescriptor(*entry, end);
                if (!descriptorSize) return Failed(ZipFault::BadLocalHeader, which + ": data descriptor disagrees");
                end += *descriptorSize;
            }
            freeFrom = end;
        }
        return std::nullopt;
    }

    // The record after the data of an entry written in one pass; the signature in front is
    // optional. Its size, or nothing when it is not there or disagrees.
    std::optional<std::uint64_t> CheckDescriptor(const Entry& entry, std::uint64_t at) {
        char bytes[16];
        // The bytes between the data's end and the directory; 0 when the data already reach it.
        const std::uint64_t room = directoryOffset_ > at ? directoryOffset_ - at : 0;
        // At least 12 bytes (the CRC and two sizes) are needed. The read takes up to 16 bytes but
        // never past the directory's start, so with 12 to 15 bytes of room only the form without a
        // signature can match.
        if (room < 12 || !Read(at, bytes, static_cast<std::size_t>(std::min<std::uint64_t>(room, sizeof bytes))))
            return std::nullopt;
        const auto matches = [&entry](const char* p) {
            return U32(p) == entry.crc && U32(p + 4) == entry.compressedSize && U32(p + 8) == entry.size;
        };
        // The form with a signature is tried first; if it does not match, the first 12 bytes are
        // read as the unsigned form.
        if (room >= 16 && U32(bytes) == kDescriptorSignature && matches(bytes + 4)) return 16;
        if (matches(bytes)) return 12;
        return std::nullopt;
    }

    std::optional<ZipCheckResult> CheckData(const Entry& entry) {
        const std::string which = "entry " + entry.name;
        // The buffer is no larger than the compressed size, so an empty entry gets an empty
        // buffer.
        std::string in(static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, entry.compressedSize)), '\0');
        // crc32 with Z_NULL gives zlib's starting value.
        uLong crc = crc32(0L, Z_NULL, 0);
        std::uint64_t made = 0;
        std::uint64_t left = entry.compressedSize;
        std::uint64_t at = entry.dataOffset;

        if (entry.method == kMethodStored) {
            while (left > 0) {
                const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, in.size()));
                if (!Read(at, in.data(), n)) return Failed(ZipFault::Unreadable, which);
                crc = crc32(crc, reinterpret_cast<const Bytef*>(in.data()), static_cast<uInt>(n));
                at += n;
                left -= n;
                made += n;
            }
        } else {
            z_stream stream{};
            // Negative window bits select raw deflate with no zlib header, which is how ZIP stores
            // data.
            if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return Failed(ZipFault::BadData, which + ": no inflater");
            std::string out(kChunk, '\0');
            bool ended = false;
            std::optional<ZipCheckResult> fault;
            while (!ended && !fault) {
                // The input is refilled only when the inflater has used all of it; left never
                // exceeds compressedSize, so the reads stop at the end of this entry's data.
                if (stream.avail_in == 0 && left > 0) {
                    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, in.size()));
                    if (!Read(at, in.data(), n)) {
                        fault = Failed(ZipFault::Unreadable, which);
                        break;
                    }
                    stream.next_in = reinterpret_cast<Bytef*>(in.data());
                    stream.avail_in = static_cast<uInt>(n);
                    at += n;
                    left -= n;
                }
                stream.next_out = reinterpret_cast<Bytef*>(out.data());
                stream.avail_out = static_cast<uInt>(out.size());
                const int status = inflate(&stream, Z_NO_FLUSH);
                // The output buffer is reused on every pass; only the bytes produced in this pass
                // are counted and fed to the CRC.
                const std::size_t produced = out.size() - stream.avail_out;
                made += produced;
                inflated_ += produced;
                // The cap: never more than the entry says it holds, however well its data
                // compress.
                if (made > entry.size) {
                    fault = Failed(ZipFault::WrongSize, which + ": decompresses to more than its declared " +
                                                            std::to_string(entry.size) + " bytes");
                    break;
                }
                crc = crc32(crc, reinterpret_cast<const Bytef*>(out.data()), static_cast<uInt>(produced));
                if (status == Z_STREAM_END) {
                    ended = true;
                } else if (status == Z_BUF_ERROR && stream.avail_in == 0 && left == 0) {
                    fault = Failed(ZipFault::BadData, which + ": the compressed data end too early");
                } else if (status != Z_OK && status != Z_BUF_ERROR) {
                    fault = Failed(ZipFault::BadData, which + ": " + (stream.msg ? stream.msg : "inflate failed"));
                }
            }
            // Read before inflateEnd resets the stream. Input still buffered, or compressed bytes
            // never fed, after the stream's end are trailing bytes; a fault's detail takes
            // precedence over this.
            const bool trailing = stream.avail_in != 0 || left != 0;
            // Reached on every path after a successful init, so the inflater is released on a
            // fault as well.
            inflateEnd(&stream);
            if (fault) return fault;
            if (trailing) return Failed(ZipFault::BadData, which + ": bytes after the end of its compressed data");
        }
        // A stream that ends short of its declared size fails here, for example 90 bytes instead
        // of 100.
        if (made != entry.size)
            return Failed(ZipFault::WrongSize, which + ": " + std::to_string(made) + " bytes instead of " +
                                                   std::to_string(entry.size));
        // Cast because uLong may be wider than the 32-bit CRC stored in the archive.
        if (static_cast<std::uint32_t>(crc) != entry.crc) return Failed(ZipFault::WrongCrc, which);
        return std::nullopt;
    }

    std::uint64_t size_;
    const ZipReader& read_;
    const ZipLimits& limits_;
    std::uint64_t endOffset_ = 0;
    // From a 16-bit field; the ZIP64 test rules out 0xFFFF.
    std::uint32_t entryCount_ = 0;
    std::uint32_t directorySize_ = 0;
    std::uint32_t directoryOffset_ = 0;
    std::vector<Entry> entries_;
    std::uint64_t inflated_ = 0;
};

}  // namespace

ZipCheckResult CheckZip(std::uint64_t archiveSize, const ZipReader& read, const ZipLimits& limits) {
    return Checker(archiveSize, read, limits).Run();
}

ZipCheckResult CheckZip(std::string_view archive, const ZipLimits& limits) {
    // Captures the view, not the bytes, so the caller's data must stay alive until CheckZip
    // returns.
    const ZipReader read = [archive](std::uint64_t offset, char* into, std::size_t size) {
        if (offset > archive.size() || size > archive.size() - offset) return false;
        std::memcpy(into, archive.data() + offset, size);
        return true;
    };
    return CheckZip(archive.size(), read, limits);
}

ZipCheckResult CheckZipFile(const Text& path, const ZipLimits& limits) {
    std::ifstream file(Platform::DiskPath(path), std::ios::binary);
    if (!file) return Fault(ZipFault::Unreadable, "cannot open the file");
    file.seekg(0, std::ios::end);
    // tellg at the end gives the size, or -1 on failure.
    const std::streamoff size = file.tellg();
    if (size < 0) return Fault(ZipFault::Unreadable, "cannot tell the file's size");
    const ZipReader read = [&file](std::uint64_t offset, char* into, std::size_t count) {
        // Clears the eof and fail flags an earlier short read may have set; without this, every
        // later seek and read would fail. A short read gives false, which the checker reports as
        // Unreadable.
        file.clear();
        file.seekg(static_cast<std::streamoff>(offset));
        file.read(into, static_cast<std::streamsize>(count));
        return file.gcount() == static_cast<std::streamsize>(count);
    };
    return CheckZip(static_cast<std::uint64_t>(size), read, limits);
}

const char* ZipFaultName(ZipFault fault) {
    switch (fault) {
        case ZipFault::None: return "whole";
        case ZipFault::Unreadable: return "unreadable";
        case ZipFault::NoEndRecord: return "no end record";
        case ZipFault::BadEndRecord: return "bad end record";
        case ZipFault::NoEntries: return "no entries";
        case ZipFault::TooLarge: return "beyond a limit";
        case ZipFault::Unsupported: return "unsupported";
        case ZipFault::BadCentralDirectory: return "bad central directory";
        case ZipFault::BadLocalHeader: return "bad local header";
        case ZipFault::OverlappingEntries: return "overlapping entries";
        case ZipFault::BadData: return "bad data";
        case ZipFault::WrongSize: return "wrong size";
        case ZipFault::WrongCrc: return "wrong CRC";
    }
    // Reached only for a value outside the listed enumerators.
    return "?";
}

}  // namespace Update
