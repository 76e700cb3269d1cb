/*
 * Checks the code page 936 text helpers: conversion from UTF-8, cutting a piece between markers,
 * finding, trimming, replacing and lower-casing. Many cases check that matching steps over
 * double-byte characters, so a marker never starts at a character's trail byte. Other cases check
 * that ASCII case folding leaves trail bytes alone.
 */
#include <gtest/gtest.h>

#include "http/TextHelpers.h"
#include "support/TempDir.h"

namespace {

using TestSupport::Gbk;

struct Utf8Case {
    const char* name;
    std::string utf8;
    std::string expected;  // code page 936 bytes
};

class Utf8ToTextCases : public ::testing::TestWithParam<Utf8Case> {};

// The cases show how much each broken input turns into. A sequence cut short at the end gives one
// "?", while an encoded surrogate or an overlong form gives one "?" per byte. The text stops at
// its first NUL, so nothing after it is converted.
TEST_P(Utf8ToTextCases, GivesCodePage936) { EXPECT_EQ(Http::Utf8ToText(GetParam().utf8), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Http, Utf8ToTextCases,
    ::testing::Values(
        Utf8Case{"ThreeCharacters", "\xE4\xB8\xAD\xE5\x9B\xBE\xE9\x9B\x86", "\xD6\xD0\xCD\xBC\xBC\xAF"},
        Utf8Case{"Empty", "", ""},
        Utf8Case{"Ascii", "a=1;b", "a=1;b"},
        Utf8Case{"EuroIsByte80", "\xE2\x82\xAC", "\x80"},
        // Characters code page 936 lacks become its default character, one per character.
        Utf8Case{"OutsideBmp", "a\xF0\x9F\x98\x80" "b", "a?b"},
        Utf8Case{"ExtensionB", "\xF0\xA0\x80\x80", "?"},
        Utf8Case{"Hangul", "\xED\x95\x9C", "?"},
        // Malformed UTF-8: each broken sequence becomes one replacement, also encoded as "?".
        Utf8Case{"BrokenSequence", "a\xC3(b", "a?(b"},
        Utf8Case{"TruncatedAtEnd", "x\xE4\xB8", "x?"},
        Utf8Case{"LoneContinuation", "\x80x", "?x"},
        Utf8Case{"Surrogate", "\xED\xA0\x80", "???"},
        Utf8Case{"Overlong", "\xC0\xAF", "??"},
        // A byte-order mark is a character like any other (U+FEFF is not in 936).
        Utf8Case{"ByteOrderMark", "\xEF\xBB\xBFok", "?ok"},
        Utf8Case{"NulEndsTheText", std::string("ab\0cd", 5), "ab"}),
    [](const auto& info) { return std::string(info.param.name); });

struct BetweenCase {
    const char* name;
    std::string text, start, end;
    int startPosition;
    bool ignoreCase;
    std::string expected;
};

class TextBetweenCases : public ::testing::TestWithParam<BetweenCase> {};

TEST_P(TextBetweenCases, CutsThePiece) {
    const BetweenCase& c = GetParam();
    // The position is 1-based and counts from where the start marker is searched, and values below
    // 1 count as 1. The end marker is searched only after the start marker. The piece is not
    // trimmed, as " X" shows.
    EXPECT_EQ(Http::TextBetween(c.text, c.start, c.end, c.startPosition, c.ignoreCase), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Http, TextBetweenCases,
    ::testing::Values(
        BetweenCase{"Simple", "a=1;b", "a=", ";", 1, false, "1"},
        BetweenCase{"EndMissing", "a=1", "a=", ";", 1, false, ""},
        BetweenCase{"StartMissing", "b=1;", "a=", ";", 1, false, ""},
        BetweenCase{"EndSearchedAfterStart", "<a><b>", "<", ">", 1, false, "a"},
        BetweenCase{"QuotePlaceholder", "<iframe src=\"p.html\" x>", Gbk("src=#引号"), Gbk("#引号"), 1, false, "p.html"},
        BetweenCase{"PlaceholderEveryOccurrence", "k=\"\"v\"\"", Gbk("=#引号#引号"), Gbk("#引号#引号"), 1, false, "v"},
        BetweenCase{"EmptyEnd", "a=1;b", "a=", "", 1, false, ""},
        BetweenCase{"EmptyStartFromPositionOne", "abc;d", "", ";", 3, false, "abc"},
        BetweenCase{"EmptyStartPositionBeyondText", "abc;d", "", ";", 6, false, ""},
        BetweenCase{"PositionBeyondText", "a=1;", "a=", ";", 9, false, ""},
        BetweenCase{"PositionBelowOneCountsAsOne", "a=1;", "a=", ";", -5, false, "1"},
        BetweenCase{"PositionSkipsFirstMatch", "a=1;a=2;", "a=", ";", 2, false, "2"},
        BetweenCase{"CaseSensitive", "User-Agent: X;", "user-agent:", ";", 1, false, ""},
        BetweenCase{"IgnoreCaseKeepsBlank", "User-Agent: X;", "user-agent:", ";", 1, true, " X"},
        BetweenCase{"IgnoreCaseOnEndMarkerToo", "a=1XB", "a=", "xb", 1, true, "1"},
        // "\xB0\x41" is one character whose second byte reads "A": no marker starts inside it.
        BetweenCase{"NoMatchInSecondByte", "\xB0\x41=1;A=2;", "A=", ";", 1, false, "2"},
        // Folding touches ASCII letters only: the trail byte "A" of a character is not "a".
        BetweenCase{"FoldingSkipsTrailBytes", "x\xB0\x41y", "\xB0\x61", "y", 1, true, ""},
        BetweenCase{"ChineseMarkers", Gbk("名称：图集；"), Gbk("名称："), Gbk("；"), 1, false, Gbk("图集")},
        BetweenCase{"TextEndsAtNul", std::string("a=1\0;", 5), "a=", ";", 1, false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct BetweenExCase {
    const char* name;
    std::string text, start, end;
    bool includeStart, includeEnd, ignoreCase;
    std::string expected;
};

class TextBetweenExCases : public ::testing::TestWithParam<BetweenExCase> {};

TEST_P(TextBetweenExCases, CutsThePiece) {
    const BetweenExCase& c = GetParam();
    // The two flags add the markers to the piece. A missing end marker gives empty text even when
    // both markers are asked for.
    EXPECT_EQ(Http::TextBetweenEx(c.text, c.start, c.end, c.includeStart, c.includeEnd, c.ignoreCase), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Http, TextBetweenExCases,
    ::testing::Values(BetweenExCase{"Inner", "ab<x>cd", "<", ">", false, false, false, "x"},
                      BetweenExCase{"BothMarkers", "ab<x>cd", "<", ">", true, true, false, "<x>"},
                      BetweenExCase{"StartMarkerOnly", "ab<x>cd", "<", ">", true, false, false, "<x"},
                      BetweenExCase{"EndMarkerOnly", "ab<x>cd", "<", ">", false, true, false, "x>"},
                      BetweenExCase{"NoPlaceholder", "a#\xD2\xFD\xBA\xC5z", "a", "z", false, false, false,
                                    "#\xD2\xFD\xBA\xC5"},
                      BetweenExCase{"IgnoreCase", "UA: X\r\n", "ua:", "\r\n", false, false, true, " X"},
                      BetweenExCase{"EndMissing", "ab<x", "<", ">", true, true, false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FindText, EmptyMarkerIsFoundAtOneWhileTextIsLeft) {
    // Positions are 1-based and -1 means not found. An empty marker is found at 1 while the start
    // position is within the text (3 of "abc"), and is not found at 4 or in empty text. Searching
    // "abcabc" for "c" from 4 gives 6.
    EXPECT_EQ(Http::FindText("abc", "", 3), 1);
    EXPECT_EQ(Http::FindText("abc", "", 4), -1);
    EXPECT_EQ(Http::FindText("", "", 1), -1);
    EXPECT_EQ(Http::FindText("abcabc", "c", 4), 6);
    EXPECT_EQ(Http::FindText("abc", "abcd"), -1);
}

struct TrimCase {
    const char* name;
    std::string text, expected;
};

class TrimCases : public ::testing::TestWithParam<TrimCase> {};

TEST_P(TrimCases, RemovesHalfAndFullWidthBlanksOnly) {
    // Only the half-width blank and the two-byte A1 A1 blank are removed, and only from both ends.
    // Tabs, CR and LF stay.
    EXPECT_EQ(Http::TrimBlanks(GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Http, TrimCases,
    ::testing::Values(TrimCase{"HalfWidth", "  a b  ", "a b"},
                      TrimCase{"FullWidth", "\xA1\xA1 a\xA1\xA1", "a"},
                      TrimCase{"TabsCrLfStay", "\ta\r\n", "\ta\r\n"},
                      TrimCase{"OnlyBlanks", " \xA1\xA1 ", ""},
                      // The last two bytes read A1 A1, but the first of them is the trail
                      // byte of the character B0 A1: what follows is a lone A1, no blank.
                      TrimCase{"NoBlankAcrossCharacters", "x\xB0\xA1\xA1", "x\xB0\xA1\xA1"},
                      TrimCase{"Empty", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReplaceText, StepsOverDoubleByteCharacters) {
    // "_" cannot be the trail byte of a character here (0x5F is), so use "A" = 0x41.
    EXPECT_EQ(Http::ReplaceText("\xB0\x41" "A", "A", "x"), "\xB0\x41" "x");
    // The case-blind replace removes both "Cookie:" and "cookie:", leaving their surrounding
    // blanks: " a;  b".
    EXPECT_EQ(Http::ReplaceText("Cookie: a; cookie: b", "cookie:", "", true), " a;  b");
    // Lower-casing skips the trail byte 0x41 of "\xB0\x41", but the "X" after that character
    // becomes "x".
    EXPECT_EQ(Http::AsciiLower("HTTPS://\xB0\x41X"), "https://\xB0\x41x");
}

}  // namespace
