/*
 * Tests CheckZip, which judges whether a ZIP archive held in memory or on disk is whole, by
 * building archives with MakeZip and then patching single header fields at their fixed offsets
 * from the ZIP format. Set16, Set32 and Get32 read and write little-endian fields in place.
 * EndRecord and Directory find the end record and the central directory, which holds only while
 * MakeZip writes no archive comment and no extra fields. Whole archives must report ZipFault::None
 * and their entry count, and each broken variant must report one named fault. The limit tests pass
 * a ZipLimits and check both the fault and how many bytes were inflated.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <string>

#include "ReleaseArchive.h"
#include "support/TempDir.h"
#include "update/ZipCheck.h"

namespace {

using Emulator::MakeZip;
using Emulator::ZipEntry;
using Update::CheckZip;
using Update::ZipFault;

// Writes the low 16 bits of v little-endian at offset at; nothing is appended, so the string must
// already hold both bytes.
void Set16(std::string& zip, std::size_t at, std::uint32_t v) {
    zip[at] = static_cast<char>(v & 0xFF);
    zip[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}
// Low half first, as ZIP stores every field little-endian: 0x12345678 becomes the bytes 78 56 34
// 12.
void Set32(std::string& zip, std::size_t at, std::uint32_t v) {
    Set16(zip, at, v & 0xFFFF);
    Set16(zip, at + 2, v >> 16);
}
std::uint32_t Get32(const std::string& zip, std::size_t at) {
    // The top byte is widened to 32 bits before its shift, because a byte of 0x80 or more,
    // promoted to int and shifted by 24, would pass the range of int.
    const auto* b = reinterpret_cast<const unsigned char*>(zip.data() + at);
    return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

// Places in an archive made by MakeZip (no comment, no extra fields).
std::size_t EndRecord(const std::string& zip) { return zip.size() - 22; }
// Reads the central directory's start offset from the end record's field at 16. With a comment
// appended, EndRecord would point into the comment instead, so this only serves archives that have
// no comment.
std::size_t Directory(const std::string& zip) { return Get32(zip, EndRecord(zip) + 16); }
// The first entry's local header is at 0; its data follow its name.
constexpr std::size_t kFirstNameLength = 5;  // "a.txt"
// The local header's fixed part is 30 bytes, so the first entry's data begin at 35.
constexpr std::size_t kFirstData = 30 + kFirstNameLength;

const std::string kText = "Tavrin atlas manager, release notes, release notes, release notes.\n";

// Three entries: a stored one first (so a byte of its data is easy to find), a deflated
// one, and a deflated one with a data descriptor.
std::string Sample() {
    // Entries are given as name, bytes, whether to deflate and, for the third, whether a data
    // descriptor follows its data, as the comment above and the cases below use them.
    return MakeZip({{"a.txt", "stored bytes of the first entry", false},
                    {"b/program.bin", kText + kText + kText, true},
                    {"c.txt", kText, true, true}});
}

// ---------------------------------------------------------------------------------------
struct WholeCase {
    const char* name;
    std::function<std::string()> make;
    // The entry count CheckZip must report for the whole archive.
    std::uint32_t entries;
};

class WholeZipTest : public ::testing::TestWithParam<WholeCase> {};

TEST_P(WholeZipTest, IsWhole) {
    const auto result = CheckZip(GetParam().make());
    EXPECT_EQ(result.fault, ZipFault::None) << result.detail;
    EXPECT_TRUE(result.Whole());
    EXPECT_EQ(result.entries, GetParam().entries);
}

INSTANTIATE_TEST_SUITE_P(
    Archives, WholeZipTest,
    ::testing::Values(WholeCase{"ThreeKinds", Sample, 3},
                      WholeCase{"EmptyEntries",
                                [] { return MakeZip({{"dir/", "", false}, {"empty.txt", "", true}}); }, 2},
                      WholeCase{"WithComment",
                                [] {
                                    std::string zip = Sample();
                                    // The comment carries the end record's signature bytes, yet
                                    // the archive must still count as whole with its 3 entries.
                                    const std::string comment = "PK\x05\x06 is no record here";
                                    // The comment length field at 20 in the end record must match
                                    // the bytes appended, or the end record would not reach the
                                    // end of the file.
                                    Set16(zip, EndRecord(zip) + 20, static_cast<std::uint32_t>(comment.size()));
                                    return zip + comment;
                                },
                                3},
                      WholeCase{"EmulatorRelease", [] { return Emulator::MakeReleaseArchive(64 * 1024); }, 3},
                      WholeCase{"SmallestRelease", [] { return Emulator::MakeReleaseArchive(0); }, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReleaseArchiveTest, HasExactlyTheAskedSize) {
    EXPECT_EQ(Emulator::MakeReleaseArchive(64 * 1024).size(), 64u * 1024u);
}

// ---------------------------------------------------------------------------------------
struct FaultCase {
    const char* name;
    std::function<std::string()> make;
    // The single fault CheckZip must name for this damage.
    ZipFault fault;
};

class BrokenZipTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(BrokenZipTest, IsNotWhole) {
    const auto result = CheckZip(GetParam().make());
    // Printing the fault's name and detail shows which check fired when it is not the expected
    // one.
    EXPECT_EQ(result.fault, GetParam().fault) << Update::ZipFaultName(result.fault) << ": " << result.detail;
    EXPECT_FALSE(result.Whole());
}

// Applies one in-place change to a fresh Sample, so each case starts from the same three-entry
// archive.
std::string Changed(const std::function<void(std::string&)>& change) {
    std::string zip = Sample();
    change(zip);
    return zip;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, BrokenZipTest,
    ::testing::Values(
        FaultCase{"Empty", [] { return std::string(); }, ZipFault::NoEndRecord},
        FaultCase{"NotAZip", [] { return std::string("PK\x03\x04") + std::string(4000, 'x'); }, ZipFault::NoEndRecord},
        // Cut-off downloads.
        FaultCase{"LastByteMissing", [] { return Sample().substr(0, Sample().size() - 1); }, ZipFault::NoEndRecord},
        FaultCase{"EndRecordMissing", [] { return Sample().substr(0, Sample().size() - 22); }, ZipFault::NoEndRecord},
        FaultCase{"FirstHalf", [] { return Sample().substr(0, Sample().size() / 2); }, ZipFault::NoEndRecord},
        // Bytes lost in the middle, the end still there.
        FaultCase{"DataByteMissing", [] { return Changed([](std::string& z) { z.erase(kFirstData + 3, 1); }); },
                  ZipFault::BadEndRecord},
        // A flipped byte in an entry's data.
        FaultCase{"StoredByteFlipped", [] { return Changed([](std::string& z) { z[kFirstData + 3] ^= 0x20; }); },
                  ZipFault::WrongCrc},
        // Broken central directory.
        FaultCase{"DirectorySignature", [] { return Changed([](std::string& z) { z[Directory(z)] = 'X'; }); },
                  ZipFault::BadCentralDirectory},
        FaultCase{"CountTooHigh",
                  [] {
                      return Changed([](std::string& z) {
                          // The entry counts for this disk (8) and in total (10) both become 4,
                          // while the directory still holds 3 records.
                          Set16(z, EndRecord(z) + 8, 4);
                          Set16(z, EndRecord(z) + 10, 4);
                      });
                  },
                  ZipFault::BadCentralDirectory},
        FaultCase{"CountTooLow",
                  [] {
                      return Changed([](std::string& z) {
                          // Both counts drop to 2, which leaves one of the three records
                          // uncounted.
                          Set16(z, EndRecord(z) + 8, 2);
                          Set16(z, EndRecord(z) + 10, 2);
                      });
                  },
                  ZipFault::BadCentralDirectory},
        FaultCase{"DirectorySizeWrong",
                  [] { return Changed([](std::string& z) { Set32(z, EndRecord(z) + 12, Get32(z, EndRecord(z) + 12) - 1); }); },
                  ZipFault::BadEndRecord},
        FaultCase{"NameLengthPastTheDirectory",
                  [] { return Changed([](std::string& z) { Set16(z, Directory(z) + 28, 0xFFFF); }); },
                  ZipFault::BadCentralDirectory},
        FaultCase{"CrcOnlyInTheDirectory",
                  [] { return Changed([](std::string& z) { z[Directory(z) + 16] ^= 1; }); }, ZipFault::BadLocalHeader},
        FaultCase{"CrcInBothHeaders",
                  [] {
                      return Changed([](std::string& z) {
                          // Offset 14 is the first local header's CRC and Directory+16 is the
                          // first central record's CRC. Flipped alike, the headers agree and only
                          // the data disagree, hence WrongCrc rather than the BadLocalHeader that
                          // flipping the directory alone gives.
                          z[14] ^= 1;
                          z[Directory(z) + 16] ^= 1;
                      });
                  },
                  ZipFault::WrongCrc},
        FaultCase{"OffsetIntoTheDirectory",
                  [] { return Changed([](std::string& z) { Set32(z, Directory(z) + 42, static_cast<std::uint32_t>(Directory(z))); }); },
                  ZipFault::BadLocalHeader},
        FaultCase{"OffsetBeyondTheFile",
                  [] { return Changed([](std::string& z) { Set32(z, Directory(z) + 42, 0x7FFFFFF0u); }); },
                  ZipFault::BadLocalHeader},
        // A local header that disagrees.
        FaultCase{"LocalSignature", [] { return Changed([](std::string& z) { z[0] = 'X'; }); }, ZipFault::BadLocalHeader},
        FaultCase{"LocalName", [] { return Changed([](std::string& z) { z[30] = 'z'; }); }, ZipFault::BadLocalHeader},
        FaultCase{"LocalMethod", [] { return Changed([](std::string& z) { Set16(z, 8, 8); }); }, ZipFault::BadLocalHeader},
        FaultCase{"LocalSize", [] { return Changed([](std::string& z) { Set32(z, 22, 3); }); }, ZipFault::BadLocalHeader},
        // Sizes that do not match what the data decompress to.
        FaultCase{"StoredWithTwoSizes",
                  [] {
                      return Changed([](std::string& z) {
                          // The first entry is stored and keeps its 31 data bytes, but both
                          // headers now claim an uncompressed size of 3 (local 22, central
                          // Directory+24), so a stored entry's two sizes differ.
                          Set32(z, 22, 3);
                          Set32(z, Directory(z) + 24, 3);
                      });
                  },
                  ZipFault::BadCentralDirectory},
        FaultCase{"DeflatedTruncatedStream",
                  [] {
                      std::string data(5000, '\0');
                      // 5000 bytes that vary with i, deflated into the archive's only entry.
                      for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * i) >> 3);
                      std::string zip = MakeZip({{"a.bin", data, true}});
                      // Claim one compressed byte less: the stream ends before its end block.
                      const std::size_t d = Directory(zip);
                      // The compressed size sits at 18 in the local header and at Directory+20 in
                      // the central one. Both drop by one, so the headers still agree and only the
                      // deflate stream is short.
                      Set32(zip, 18, Get32(zip, 18) - 1);
                      Set32(zip, d + 20, Get32(zip, d + 20) - 1);
                      return zip;
                  },
                  ZipFault::BadData},
        FaultCase{"DescriptorDisagrees",
                  [] {
                      // With one entry, its 16-byte data descriptor (signature, CRC, two sizes)
                      // sits directly before the central directory.
                      std::string zip = MakeZip({{"c.txt", kText, true, true}});
                      zip[Directory(zip) - 16 + 4] ^= 1;  // the descriptor's CRC
                      return zip;
                  },
                  ZipFault::BadLocalHeader},
        // What cannot be checked is not offered.
        FaultCase{"Encrypted",
                  [] {
                      return Changed([](std::string& z) {
                          // General purpose flag bit 0, at 6 locally and Directory+8 centrally,
                          // marks the entry as encrypted. It is set in both headers so they still
                          // agree.
                          Set16(z, 6, 1);
                          Set16(z, Directory(z) + 8, 1);
                      });
                  },
                  ZipFault::Unsupported},
        FaultCase{"OtherMethod",
                  [] {
                      return Changed([](std::string& z) {
                          // Method 12 goes into both headers, and it is neither stored (0) nor
                          // deflate (8).
                          Set16(z, 8, 12);
                          Set16(z, Directory(z) + 10, 12);
                      });
                  },
                  ZipFault::Unsupported},
        FaultCase{"Zip64Count",
                  [] {
                      return Changed([](std::string& z) {
                          // 0xFFFF in both count fields is the value the format reserves to say
                          // that the real counts are in a Zip64 record.
                          Set16(z, EndRecord(z) + 8, 0xFFFF);
                          Set16(z, EndRecord(z) + 10, 0xFFFF);
                      });
                  },
                  ZipFault::Unsupported},
        FaultCase{"Zip64Size", [] { return Changed([](std::string& z) { Set32(z, Directory(z) + 24, 0xFFFFFFFFu); }); },
                  ZipFault::Unsupported},
        FaultCase{"SecondDisk", [] { return Changed([](std::string& z) { Set16(z, EndRecord(z) + 4, 1); }); },
                  ZipFault::Unsupported},
        FaultCase{"NoEntries", [] { return MakeZip({}); }, ZipFault::NoEntries},
        // A stored entry whose sizes and CRC are made to cover the start of the directory
        // as well: every other check agrees with it.
        FaultCase{"DataRunIntoTheDirectory",
                  [] {
                      std::string zip = MakeZip({{"a.txt", "hello", false}});
                      const std::size_t d = Directory(zip);
                      // The span is the 5 data bytes plus the first 10 bytes of the central
                      // directory. The directory directly follows the data because the entry is
                      // the only one.
                      const std::string span = zip.substr(kFirstData, 5 + 10);
                      const auto crc = static_cast<std::uint32_t>(
                          crc32(0L, reinterpret_cast<const Bytef*>(span.data()), static_cast<uInt>(span.size())));
                      // The span's CRC goes into the local (14) and central (Directory+16)
                      // headers.
                      for (std::size_t at : {std::size_t{14}, d + 16}) Set32(zip, at, crc);
                      // 15 goes into both sizes of both headers (18, 22, Directory+20,
                      // Directory+24). Sizes, CRC and method then all agree, and only the overlap
                      // with the directory is left to find.
                      for (std::size_t at : {std::size_t{18}, std::size_t{22}, d + 20, d + 24}) Set32(zip, at, 15);
                      return zip;
                  },
                  ZipFault::OverlappingEntries},
        // Two directory records for the same bytes: the trick of archives that claim far
        // more than they hold.
        FaultCase{"OverlappingEntries",
                  [] {
                      std::string one = MakeZip({{"a.txt", kText, true}});
                      const std::size_t d = Directory(one);
                      const std::string record = one.substr(d, EndRecord(one) - d);
                      // The single central record is copied in after the original, before the end
                      // record, so both records name the same local header at offset 0.
                      std::string zip = one.substr(0, EndRecord(one)) + record + one.substr(EndRecord(one));
                      const std::size_t end = EndRecord(zip);
                      // Both counts become 2 and the directory size doubles, so the end record
                      // describes the two records consistently.
                      Set16(zip, end + 8, 2);
                      Set16(zip, end + 10, 2);
                      Set32(zip, end + 12, static_cast<std::uint32_t>(record.size() * 2));
                      return zip;
                  },
                  ZipFault::OverlappingEntries}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BrokenZipTest, AFlippedByteInDeflatedDataIsFound) {
    const std::string zip = Sample();
    // The first central record is 46 bytes plus its 5-byte name, so this reads the second record's
    // local-header offset from its field at 42. Adding 30 and the 13-byte name gives the start of
    // the deflated data of b/program.bin.
    const std::size_t second = Get32(zip, Directory(zip) + 46 + kFirstNameLength + 42);
    const std::size_t data = second + 30 + std::string("b/program.bin").size();
    for (std::size_t i = 0; i < 8; ++i) {
        std::string broken = zip;
        // Bit 0x04 is flipped in each of the first 8 bytes of the deflate stream in turn. Each
        // flip on its own must make the archive not whole.
        broken[data + i] ^= 0x04;
        EXPECT_FALSE(CheckZip(broken).Whole()) << "byte " << i;
    }
}

// ---------------------------------------------------------------------------------------
// A small archive that claims little but inflates to much: inflating stops at the claim.
TEST(ZipLimitsTest, InflatingStopsAtTheDeclaredSize) {
    // 4 MiB of zeros deflate to far under 64 KiB, as the assertion below requires.
    std::string zip = MakeZip({{"bomb.bin", std::string(4 << 20, '\0'), true}});
    ASSERT_LT(zip.size(), 64u * 1024u);
    // Both headers now claim an uncompressed size of 1000 bytes.
    Set32(zip, 22, 1000);
    Set32(zip, Directory(zip) + 24, 1000);
    const auto result = CheckZip(zip);
    EXPECT_EQ(result.fault, ZipFault::WrongSize);
    // inflatedBytes must stay within 1000 plus 64 KiB, far below the 4 MiB the data hold.
    EXPECT_LE(result.inflatedBytes, 1000u + 64u * 1024u);
}

TEST(ZipLimitsTest, DeclaredTotalBeyondTheLimitIsRefusedBeforeInflating) {
    Update::ZipLimits limits;
    limits.maxInflatedTotal = 100;
    // The two 60-byte entries declare 120 bytes in all, above the limit of 100, so the refusal
    // must come with nothing inflated.
    const auto result = CheckZip(MakeZip({{"a.txt", std::string(60, 'a'), true}, {"b.txt", std::string(60, 'b'), true}}),
                                 limits);
    EXPECT_EQ(result.fault, ZipFault::TooLarge);
    EXPECT_EQ(result.inflatedBytes, 0u);
}

TEST(ZipLimitsTest, EntryCountAndArchiveSizeHaveLimits) {
    Update::ZipLimits limits;
    limits.maxEntries = 2;
    // Sample has 3 entries, one more than allowed.
    EXPECT_EQ(CheckZip(Sample(), limits).fault, ZipFault::TooLarge);
    limits = {};
    // One byte below the archive's own size.
    limits.maxArchiveBytes = Sample().size() - 1;
    EXPECT_EQ(CheckZip(Sample(), limits).fault, ZipFault::TooLarge);
}

// ---------------------------------------------------------------------------------------
TEST(ZipFileTest, ReadsTheFileFromTheDisk) {
    TestSupport::TempDir dir;
    const std::string sample = Sample();
    dir.Write("更新.zip", sample);
    dir.Write("cut.zip", sample.substr(0, sample.size() - 10));
    // The non-ASCII name is passed through Gbk before CheckZipFile, while the ASCII names below
    // are passed as they are.
    EXPECT_TRUE(Update::CheckZipFile(dir.AsText() + "/" + TestSupport::Gbk("更新.zip")).Whole());
    // Cutting ten bytes from the end removes part of the 22-byte end record.
    EXPECT_EQ(Update::CheckZipFile(dir.AsText() + "/cut.zip").fault, ZipFault::NoEndRecord);
    EXPECT_EQ(Update::CheckZipFile(dir.AsText() + "/missing.zip").fault, ZipFault::Unreadable);
}

}  // namespace
