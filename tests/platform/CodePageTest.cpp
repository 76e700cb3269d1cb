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
    if (c.gbk) {
        EXPECT_EQ(text, c.gbk);
    }
    EXPECT_EQ(Platform::TextToUtf8(text), c.utf8);
    EXPECT_EQ(Platform::FromQString(Platform::ToQString(text)), text);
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
    EXPECT_EQ(Platform::Utf8ToTextLossless("a\xC3(b"), "a?(b");
}

TEST(CodePage, CharLengthStepsOverDoubleByteCharacters) {
    const Text t = "a\xB0\x40" "b\x81";
    EXPECT_EQ(Platform::CharLength(t, 0), 1u);
    EXPECT_EQ(Platform::CharLength(t, 1), 2u);
    EXPECT_EQ(Platform::CharLength(t, 3), 1u);
    EXPECT_EQ(Platform::CharLength(t, 4), 1u);  // a lead byte with nothing behind it
}

}  // namespace
