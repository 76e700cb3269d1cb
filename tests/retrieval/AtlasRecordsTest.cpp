/*
 * Exercises the store that keeps one record per shared link in a file of numbered INI-style
 * sections: share name, catalogue name, an optional download time and an optional catalogue place.
 * Each test gets a fresh TempDir and reads the file's raw bytes, which pins its exact layout, CRLF
 * line ends and escaping. Put replaces a record by its link and stores the whole file by swapping
 * in a new one. A failed write still keeps the record in memory. A missing, damaged or blocked
 * file reads as whatever records can be made out, and the next Put stores a sound file.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "retrieval/AtlasRecords.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono;
using Retrieval::AtlasRecord;
using Retrieval::AtlasRecords;
using TestSupport::Gbk;

// Builds a UTC instant from calendar fields: At(2026, 12, 13, 10, 41, 39) is the time the file
// spells as 2026-12-13T10:41:39Z.
sys_seconds At(int y, unsigned m, unsigned d, int h, int mi, int s) {
    return sys_days(year(y) / month(m) / day(d)) + hours(h) + minutes(mi) + seconds(s);
}

// Both names go through Gbk so records compare against the stored bytes; the default time is the
// one the expected file texts spell out.
AtlasRecord Record(const std::string& link, const std::string& shareName, const std::string& catalogueName,
                   std::optional<sys_seconds> when = At(2026, 12, 13, 10, 41, 39)) {
    return AtlasRecord{link, Gbk(shareName), Gbk(catalogueName), when};
}

class AtlasRecordsTest : public ::testing::Test {
protected:
    // Path the store under test is opened on; File() gives the raw bytes for exact comparisons.
    Text FilePath() const { return dir.AsText() + "/AtlasRecords.ini"; }
    std::string File() const { return dir.Read("AtlasRecords.ini"); }

    TestSupport::TempDir dir;
};

// Building the store only reads: with no file it holds nothing, Find finds nothing and no file
// appears.
TEST_F(AtlasRecordsTest, LivesInTheDataFolderAndStartsEmptyWithoutAFile) {
    EXPECT_EQ(AtlasRecords::PathIn(dir.AsText()), FilePath());
    const AtlasRecords records(FilePath());
    EXPECT_TRUE(records.All().empty());
    EXPECT_FALSE(records.Find("http://s/iJia").has_value());
    EXPECT_FALSE(dir.Exists("AtlasRecords.ini")) << "reading writes nothing";
}

// Sections are numbered from 0 in order of first Put, lines end in CRLF, the time is written with
// a trailing Z, and an absent time leaves `downloadedAt=` empty instead of dropping the key.
TEST_F(AtlasRecordsTest, TheFileHoldsOneNumberedSectionPerLinkInCodePage936) {
    AtlasRecords records(FilePath());
    ASSERT_TRUE(records.Put(Record("http://s/iJia", "甲图集（2019版）.pdf", "甲图集")));
    ASSERT_TRUE(records.Put(Record("http://s/iYi?p=1", "乙 图集.pdf", "乙图集", std::nullopt)));
    EXPECT_EQ(File(), Gbk("[0]\r\n"
                          "link=http://s/iJia\r\n"
                          "shareName=甲图集（2019版）.pdf\r\n"
                          "catalogueName=甲图集\r\n"
                          "downloadedAt=2026-12-13T10:41:39Z\r\n"
                          "[1]\r\n"
                          "link=http://s/iYi?p=1\r\n"
                          "shareName=乙 图集.pdf\r\n"
                          "catalogueName=乙图集\r\n"
                          "downloadedAt=\r\n"));
}

// Where an item stood in the catalogue is one more key, written only when known: a file
// written before it was kept reads as before, and one record with it reads back exactly.
TEST_F(AtlasRecordsTest, ThePlaceInTheCatalogueIsAKeyOfItsOwnAndFilesWithoutItStillRead) {
    // A file written without cataloguePlace; the expected text after the next Put starts with it
    // byte for byte, so the older record is rewritten unchanged.
    const std::string older = "[0]\r\nlink=http://s/iJia\r\nshareName=a.pdf\r\ncatalogueName=甲图集\r\n"
                              "downloadedAt=2026-12-13T10:41:39Z\r\n";
    dir.Write("AtlasRecords.ini", Gbk(older));
    {
        const AtlasRecords records(FilePath());
        ASSERT_EQ(records.All().size(), 1u);
        EXPECT_EQ(records.All()[0], Record("http://s/iJia", "a.pdf", "甲图集"));
        EXPECT_TRUE(records.All()[0].cataloguePlace.empty());
    }
    AtlasRecords records(FilePath());
    AtlasRecord placed = Record("http://s/iYi", "b.pdf", "乙图集");
    // The 0x1F bytes between levels are stored as %1F and decoded on reading, as the final Find
    // comparing equal shows.
    placed.cataloguePlace = Gbk("标准图集\x1F建筑\x1F乙图集");
    ASSERT_TRUE(records.Put(placed));
    EXPECT_EQ(File(), Gbk(older + "[1]\r\nlink=http://s/iYi\r\nshareName=b.pdf\r\ncatalogueName=乙图集\r\n"
                                  "downloadedAt=2026-12-13T10:41:39Z\r\n"
                                  "cataloguePlace=标准图集%1F建筑%1F乙图集\r\n"));
    EXPECT_EQ(AtlasRecords(FilePath()).Find("http://s/iYi"), placed);
}

// Putting L1 again keeps its place before L2 and only changes its fields; records without a link
// or a share name are refused and leave the count at 2.
TEST_F(AtlasRecordsTest, PutReplacesTheRecordOfItsLinkAndRemoveForgetsIt) {
    AtlasRecords records(FilePath());
    ASSERT_TRUE(records.Put(Record("L1", "甲.pdf", "甲")));
    ASSERT_TRUE(records.Put(Record("L2", "乙.pdf", "乙")));
    ASSERT_TRUE(records.Put(Record("L1", "甲新.pdf", "甲", At(2027, 1, 2, 3, 4, 5))));
    EXPECT_EQ(AtlasRecords(FilePath()).All(),
              (std::vector<AtlasRecord>{Record("L1", "甲新.pdf", "甲", At(2027, 1, 2, 3, 4, 5)),
                                        Record("L2", "乙.pdf", "乙")}));
    EXPECT_FALSE(records.Put(Record("", "x.pdf", "x"))) << "a record needs a link";
    EXPECT_FALSE(records.Put(Record("L3", "", "x"))) << "and a share name";
    EXPECT_EQ(records.All().size(), 2u);

    // Removing rewrites the file without L1; removing an unknown link still reports success.
    ASSERT_TRUE(records.Remove("L1"));
    EXPECT_TRUE(records.Remove("L9")) << "nothing to forget";
    EXPECT_EQ(AtlasRecords(FilePath()).All(), (std::vector<AtlasRecord>{Record("L2", "乙.pdf", "乙")}));
}

// Only records of the asked name come back, newest time first; the untimed one sorts after every
// timed one, and the 2030 record of another name is left out.
TEST_F(AtlasRecordsTest, RecordsOfACatalogueNameComeNewestFirst) {
    AtlasRecords records(FilePath());
    records.Put(Record("old", "a.pdf", "甲", At(2020, 1, 1, 0, 0, 0)));
    records.Put(Record("other", "b.pdf", "乙", At(2030, 1, 1, 0, 0, 0)));
    records.Put(Record("untimed", "c.pdf", "甲", std::nullopt));
    records.Put(Record("new", "d.pdf", "甲", At(2025, 6, 30, 23, 59, 59)));
    std::vector<Text> links;
    for (const AtlasRecord& r : records.WithCatalogueName(Gbk("甲"))) links.push_back(r.link);
    EXPECT_EQ(links, (std::vector<Text>{"new", "old", "untimed"}));
}

// Whatever bytes a name holds, it reads back as it was written.
TEST_F(AtlasRecordsTest, AwkwardNamesReadBackExactly) {
    const std::vector<std::string> names = {
        Gbk(" 甲 "),     // blanks at both ends, which the profile reader drops
        Gbk("\"甲\""), Gbk("'甲'"),  // quotes around it, which it takes off
        "100%.pdf", "%41", "%", "a%zz",
        "a\tb", "a\r\nb",  // control bytes
        "x=y;z[1]",
        "\x81\x5C.pdf",  // a second byte that looks like "\"
    };
    // Each name is put as both share and catalogue name under its own link, and a second store
    // reads them back, so every byte passes through the file and not only memory.
    AtlasRecords records(FilePath());
    for (std::size_t i = 0; i < names.size(); ++i)
        ASSERT_TRUE(records.Put(AtlasRecord{"L" + std::to_string(i), names[i], names[i], std::nullopt}));
    const AtlasRecords again(FilePath());
    ASSERT_EQ(again.All().size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(again.All()[i].shareName, names[i]) << i;
        EXPECT_EQ(again.All()[i].catalogueName, names[i]) << i;
    }
}

// The file is replaced, never rewritten in place: a reader that opened the old file still
// reads all of it, and nothing but the file is left beside it.
TEST_F(AtlasRecordsTest, TheFileIsReplacedAtomically) {
    // The first Put creates the file; its inode and an open descriptor on it are taken before the
    // second Put.
    AtlasRecords records(FilePath());
    ASSERT_TRUE(records.Put(Record("L1", "甲.pdf", "甲")));
    const std::string before = File();
    const std::string path = dir.Path() + "/AtlasRecords.ini";
    struct stat first {};
    ASSERT_EQ(::stat(path.c_str(), &first), 0);
    const int old = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(old, 0);

    // A 5000-byte name makes the new file far larger than the old one, so a rewrite in place would
    // show up as extra bytes through the old descriptor.
    ASSERT_TRUE(records.Put(Record("L2", std::string(5000, 'n') + ".pdf", "乙")));
    struct stat second {};
    ASSERT_EQ(::stat(path.c_str(), &second), 0);
    EXPECT_NE(first.st_ino, second.st_ino) << "a new file took the old one's place";
    // The buffer is 100 bytes larger than the old file, so reading back exactly `before` shows the
    // old descriptor still ends where the old file ended.
    std::string seen(before.size() + 100, '\0');
    const ssize_t n = ::read(old, seen.data(), seen.size());
    ::close(old);
    ASSERT_GE(n, 0);
    seen.resize(static_cast<std::size_t>(n));
    EXPECT_EQ(seen, before);

    // Only the records file may remain: whatever temporary carried the new content has been
    // renamed into place or removed.
    std::vector<std::string> entries;
    for (auto& e : std::filesystem::directory_iterator(dir.Path())) entries.push_back(e.path().filename().string());
    EXPECT_EQ(entries, std::vector<std::string>{"AtlasRecords.ini"});
}

TEST_F(AtlasRecordsTest, ARecordThatCannotBeStoredIsKeptForTheRun) {
    // The parent folder does not exist, so the write fails; Put returns false, the record is still
    // found in memory, and the store does not create the folder.
    AtlasRecords records(dir.AsText() + "/missing-folder/AtlasRecords.ini");
    EXPECT_FALSE(records.Put(Record("L1", "甲.pdf", "甲")));
    ASSERT_TRUE(records.Find("L1").has_value());
    EXPECT_EQ(records.Find("L1")->shareName, Gbk("甲.pdf"));
    EXPECT_FALSE(dir.Exists("missing-folder"));
}

struct DamagedCase {
    const char* name;
    std::string content;               // the file's bytes
    std::vector<std::string> links;    // the links that can still be read
};

// Adds the damaged-file parameter to the fixture's own TempDir.
class DamagedRecords : public AtlasRecordsTest, public ::testing::WithParamInterface<DamagedCase> {};

// A damaged file is never fatal: what can be made out is read, the rest is dropped, and the
// next record stores a sound file in its place.
TEST_P(DamagedRecords, ReadWhatCanBeMadeOutAndAreReplacedByTheNextRecord) {
    dir.Write("AtlasRecords.ini", GetParam().content);
    AtlasRecords records(FilePath());
    std::vector<std::string> links;
    for (const AtlasRecord& r : records.All()) links.push_back(r.link);
    EXPECT_EQ(links, GetParam().links);

    // One Put after the damaged read writes every record read so far plus the new one, so a fresh
    // store counts the readable links plus one.
    ASSERT_TRUE(records.Put(Record("Lnew", "新.pdf", "新")));
    const AtlasRecords again(FilePath());
    EXPECT_EQ(again.All().size(), GetParam().links.size() + 1);
    EXPECT_EQ(again.Find("Lnew"), Record("Lnew", "新.pdf", "新"));
}

// One complete record for L1, which several cases extend.
const std::string kGood = "[0]\r\nlink=L1\r\nshareName=a.pdf\r\ncatalogueName=c\r\ndownloadedAt=2026-12-13T10:41:39Z\r\n";

// The binary case is built with an explicit length of 11 because it holds a NUL byte; a record
// without shareName is dropped (L0, and L2 cut off mid-key); an impossible date keeps the record
// without a time; a repeated link or a repeated section name leaves only the L1 record.
INSTANTIATE_TEST_SUITE_P(
    Files, DamagedRecords,
    ::testing::Values(
        DamagedCase{"Empty", "", {}},
        DamagedCase{"Binary", std::string("\x00\xFF\xFE[\x01]\n=\x80\x80", 11) + "\r\n\xEF\xBB", {}},
        DamagedCase{"NoSections", "link=L1\r\nshareName=a.pdf\r\n", {}},
        DamagedCase{"CutOffInTheSecondRecord", kGood + "[1]\r\nlink=L2\r\nshareNa", {"L1"}},
        DamagedCase{"RecordWithoutShareName", "[0]\r\nlink=L0\r\n[1]\r\nlink=L1\r\nshareName=a\r\n",
                    {"L1"}},
        DamagedCase{"UnreadableTime", "[0]\r\nlink=L1\r\nshareName=a\r\ndownloadedAt=2026-02-30T10:00:00Z\r\n", {"L1"}},
        DamagedCase{"SameLinkTwice", kGood + "[1]\r\nlink=L1\r\nshareName=b\r\n", {"L1"}},
        DamagedCase{"SectionNamesNotNumbers", "[x]\r\nlink=L1\r\nshareName=a\r\n[x]\r\nlink=L2\r\nshareName=b\r\n",
                    {"L1"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Text that is no time at all is treated like a missing one, and the other fields still read.
TEST_F(AtlasRecordsTest, AnUnreadableTimeIsAbsentAndTheRestOfTheRecordStays) {
    dir.Write("AtlasRecords.ini", "[0]\r\nlink=L1\r\nshareName=a.pdf\r\ncatalogueName=c\r\ndownloadedAt=yesterday\r\n");
    const AtlasRecords records(FilePath());
    EXPECT_EQ(records.Find("L1"), (AtlasRecord{"L1", "a.pdf", "c", std::nullopt}));
}

// A directory named like the file reads as no records; Put cannot replace it and returns false but
// keeps the record in memory, and the directory and its content stay.
TEST_F(AtlasRecordsTest, AFolderInThePlaceOfTheFileReadsAsNoRecordsAndIsLeftAlone) {
    std::filesystem::create_directories(dir.Path() + "/AtlasRecords.ini/inner");
    AtlasRecords records(FilePath());
    EXPECT_TRUE(records.All().empty());
    EXPECT_FALSE(records.Put(Record("L1", "甲.pdf", "甲")));
    EXPECT_TRUE(records.Find("L1").has_value());
    EXPECT_TRUE(std::filesystem::is_directory(dir.Path() + "/AtlasRecords.ini/inner"));
}

}  // namespace
