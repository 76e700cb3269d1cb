/*
 * Checks conversion between the program's code page text and UTF-8 and UTF-16: each round-trip
 * case turns UTF-8 into text, compares the bytes when an expectation is given, then converts back
 * through UTF-8 and through QString and must get the input again. The other tests cover how
 * invalid bytes are replaced, how far one character reaches from a byte offset, and strict UTF-8
 * checks, where IsValidUtf8 and Utf8ToTextExactly must agree.
 */
#include <gtest/gtest.h>

#include <QString>

#include "platform/CodePage.h"

namespace {

struct RoundTrip {
    const char* utf8;
    const char* gbk;  // expected bytes
};

class CodePageRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(CodePageRoundTrip, Utf8AndUtf16KeepEveryCharacter) {
    const RoundTrip& c = GetParam();
    const Text text = Platform::Utf8ToTextLossless(c.utf8);
    // A null expectation skips the byte comparison and leaves only the round trips, which must
    // still give every character back.
    if (c.gbk) {
        EXPECT_EQ(text, c.gbk);
    }
    EXPECT_EQ(Platform::TextToUtf8(text), c.utf8);
    EXPECT_EQ(Platform::FromQString(Platform::ToQString(text)), text);
    // The UTF-16 form must equal Qt's own decoding of the UTF-8, so the two paths to a QString
    // agree.
    EXPECT_EQ(Platform::ToQString(text), QString::fromUtf8(c.utf8));
}

INSTANTIATE_TEST_SUITE_P(
    Names, CodePageRoundTrip,
    ::testing::Values(RoundTrip{"", ""}, RoundTrip{"abc.pdf", "abc.pdf"},
                      RoundTrip{"信息：", "\xD0\xC5\xCF\xA2\xA3\xBA"},
                      RoundTrip{"[√]甲图集.pdf", nullptr},
                      // Outside code page 936: kept through GB18030's four-byte forms.
                      RoundTrip{"emoji 😀 and 𠀀.pdf", nullptr}, RoundTrip{"é ß ñ", nullptr}));

TEST(CodePage, InvalidBytesAreReplacedNotDropped) {
    // A lone lead byte at the end and a broken UTF-8 sequence.
    EXPECT_FALSE(Platform::TextToUtf8("ab\x81").empty());
    // The lossless conversion puts one "?" in place of the broken lead byte and keeps the "("
    // after it, so "a\xC3(b" gives "a?(b".
    EXPECT_EQ(Platform::Utf8ToTextLossless("a\xC3(b"), "a?(b");
}

TEST(CodePage, CharLengthStepsOverDoubleByteCharacters) {
    // The literal is split so that "b" is not read as another hex digit of "\x40": the bytes are
    // a, B0, 40, b, 81, and offset 1 starts a two-byte character.
    const Text t = "a\xB0\x40" "b\x81";
    EXPECT_EQ(Platform::CharLength(t, 0), 1u);
    EXPECT_EQ(Platform::CharLength(t, 1), 2u);
    EXPECT_EQ(Platform::CharLength(t, 3), 1u);
    EXPECT_EQ(Platform::CharLength(t, 4), 1u);  // a lead byte with nothing behind it
}

struct Utf8Case {
    std::string bytes;
    bool valid;
};

class Utf8Validity : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Validity, FollowsTheStandard) {
    EXPECT_EQ(Platform::IsValidUtf8(GetParam().bytes), GetParam().valid);
    // Exact conversion yields a value exactly when the input is valid UTF-8, so a single case
    // table checks both calls.
    EXPECT_EQ(Platform::Utf8ToTextExactly(GetParam().bytes).has_value(), GetParam().valid);
}

INSTANTIATE_TEST_SUITE_P(Bytes, Utf8Validity,
                         ::testing::Values(Utf8Case{"", true}, Utf8Case{"abc", true}, Utf8Case{"\xE4\xB8\xAD", true},
                                           Utf8Case{"\xF0\xA0\x80\x80", true}, Utf8Case{"\xE4\xB8", false},
                                           Utf8Case{"\xC0\xAF", false},           // overlong "/"
                                           Utf8Case{"\xED\xA0\x80", false},       // a surrogate
                                           Utf8Case{"\xF4\x90\x80\x80", false},   // past U+10FFFF
                                           Utf8Case{"\xD6\xD0\xCE\xC4", false},   // 中文 in 936
                                           Utf8Case{"\x80", false}));

TEST(CodePage, ValidCodePageTextIs936OrGb18030) {
    EXPECT_TRUE(Platform::IsValidCodePageText("\xD6\xD0\xCE\xC4"));
    EXPECT_TRUE(Platform::IsValidCodePageText("\x95\x32\x82\x36"));  // U+20000 in GB18030
    EXPECT_FALSE(Platform::IsValidCodePageText("a\x80"));
    EXPECT_FALSE(Platform::IsValidCodePageText("\xFF"));
    // A valid UTF-8 character comes back as its code page bytes, wrapped in an optional.
    EXPECT_EQ(Platform::Utf8ToTextExactly("\xE4\xB8\xAD"), std::optional<Text>("\xD6\xD0"));
}

}  // namespace
