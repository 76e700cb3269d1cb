/*
 * Checks three text helpers on names in code page 936: cutting a file name out of a page after the
 * marker `0px;">`, refusing names that could leave the download folder, act as wildcards or clash
 * with the program's own working files, and rewriting a catalogue label so it starts with the
 * check mark. Gbk converts each UTF-8 literal before it reaches a helper. Double-byte characters
 * whose second byte is 0x5C or 0x5D are therefore tested as single characters.
 */
#include <gtest/gtest.h>

#include "retrieval/AtlasFileName.h"
#include "support/TempDir.h"

namespace {

using TestSupport::Gbk;

// One page to cut from and the name expected out of it; `name` becomes the generated test's name,
// so it must be unique and made of letters, digits or underscores.
struct NameCase {
    const char* name;
    std::string page;  // UTF-8
    std::string expected;
};

class CutName : public ::testing::TestWithParam<NameCase> {};

// The name is the text between the first marker and the next `</div>`, and nothing is taken when
// the marker, the end tag or the name itself is missing.
TEST_P(CutName, TakesTheNameAfterTheMarkerWithinNinetyNineBytes) {
    EXPECT_EQ(Retrieval::CutAtlasFileName(Gbk(GetParam().page)), Gbk(GetParam().expected));
}

// The marker is 6 bytes, and the whole `</div>` must end within the 99 bytes after it: 93 name
// bytes plus the 6 of `</div>` end exactly on the 99th byte, while 94 cross the edge and give
// nothing.
INSTANTIATE_TEST_SUITE_P(
    Pages, CutName,
    ::testing::Values(
        NameCase{"StyledDiv", "<div style=\"padding: 56px 0px 20px 0px;\">12J201 平屋面.pdf</div><div>x</div>",
                 "12J201 平屋面.pdf"},
        NameCase{"FirstMarkerWins", "a 0px;\">甲.pdf</div> b 0px;\">乙.pdf</div>", "甲.pdf"},
        NameCase{"NoMarker", "<div style=\"padding: 0px\">甲.pdf</div>", ""},
        NameCase{"MarkerIsCaseSensitive", "0PX;\">甲.pdf</div>", ""},
        NameCase{"EndCrossesTheWindowEdge", "0px;\">" + std::string(94, 'a') + "</div>", ""},
        NameCase{"EndOnTheWindowsLastByte", "0px;\">" + std::string(93, 'a') + "</div>", std::string(93, 'a')},
        NameCase{"PageEndsEarly", "0px;\">甲.pdf", ""},
        NameCase{"EmptyName", "0px;\"></div>", ""}),
    [](const auto& info) { return info.param.name; });

// Refused are empty and dot-only names, any slash or backslash, wildcard characters, control bytes
// and the program's own working-file shapes, where a temporary is `.tmp.` followed by exactly six
// letters or digits.
TEST(AtlasFileName, RefusesNamesThatLeaveTheFolderOrMatchOtherFiles) {
    for (const char* bad : {"", ".", "..", "../甲.pdf", "a/b.pdf", "/etc/passwd", "a\\b.pdf", "..\\甲.pdf", "*.pdf",
                            "甲?.pdf", "a\tb.pdf", "a\nb.pdf",
                            // the program's own files: another download's part and its
                            // record, and an atomic write's temporary
                            "甲图集.pdf.part", "甲图集.pdf.part.info", ".part", "甲图集.pdf.tmp.AbC123",
                            "AtlasRecords.ini.tmp.000000", "甲.tmp.ZZZZZZ"})
        EXPECT_FALSE(Retrieval::IsSafeAtlasFileName(Gbk(bad))) << bad;
    // Only whole suffixes are refused, so `.part` or `.tmp` inside a name passes, and so does a
    // `.tmp.` tail of five or seven characters or one holding a hyphen.
    for (const char* good : {"甲图集.pdf", "12J201 平屋面建筑构造.pdf", "...pdf", "a..b", "（一）.pdf", "[√]A.pdf",
                             // near the program's own names, but not one of them
                             "甲.part.pdf", "甲.partial", "甲.PDF.tmp.AbC12", "甲.tmp.AbC1234", "甲.tmp.AbC-12",
                             "甲.tmp.pdf", "甲.part.info.pdf"})
        EXPECT_TRUE(Retrieval::IsSafeAtlasFileName(Gbk(good))) << good;
    // 0x5C is also the second byte of some double-byte characters: "\x81\x5C" is one
    // character, not a backslash.
    EXPECT_TRUE(Retrieval::IsSafeAtlasFileName("\x81\x5C.pdf"));
}

// One label and the text PresentLabel should make of it; `name` names the generated test.
struct LabelCase {
    const char* name;
    std::string label;
    std::string expected;
};

class PresentLabel : public ::testing::TestWithParam<LabelCase> {};

// The result is `[√]` followed by the text between the first `]` and the next one, or by the whole
// label when it has no bracket, so an already checked label comes back unchanged.
TEST_P(PresentLabel, PutsTheCheckMarkInFrontOfTheSecondPiece) {
    EXPECT_EQ(Retrieval::PresentLabel(Gbk(GetParam().label)), Gbk(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(
    Labels, PresentLabel,
    ::testing::Values(LabelCase{"Cross", "[×]甲图集", "[√]甲图集"}, LabelCase{"AlreadyChecked", "[√]甲图集", "[√]甲图集"},
                      LabelCase{"SecondBracketCuts", "[×]A]B", "[√]A"}, LabelCase{"MarkOnly", "[×]", "[√]"},
                      LabelCase{"NoBracketKeepsTheText", "甲图集", "[√]甲图集"}),
    [](const auto& info) { return info.param.name; });

TEST(AtlasFileName, ABracketByteInsideADoubleByteCharacterDoesNotCut) {
    // 0x5D is also the second byte of "\x81\x5D", which is one character, not a "]".
    EXPECT_EQ(Retrieval::PresentLabel(Gbk("[×]") + "\x81\x5D]B"), Gbk("[√]") + "\x81\x5D");
}

}  // namespace
