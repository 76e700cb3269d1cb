/*
 * Checks CrackUrl, which splits an http or https URL into scheme, host, port, path and the rest
 * (query and fragment) or refuses it. Also checks the conversions between code page text and
 * UTF-16 little-endian bytes, including their counts and their ends at zero units.
 */
#include <gtest/gtest.h>

#include "http/UrlParts.h"
#include "support/TempDir.h"

namespace {

struct CrackCase {
    const char* name;
    std::string url;
    bool ok;
    int scheme;
    std::string host;
    int port;
    std::string path, extra;
};

class CrackUrlCases : public ::testing::TestWithParam<CrackCase> {};

TEST_P(CrackUrlCases, SplitsOrRefuses) {
    const CrackCase& c = GetParam();
    Http::UrlScheme scheme = Http::UrlScheme::Http;
    Text host = "unchanged", path = "unchanged", extra = "unchanged";
    std::uint16_t port = 7;
    // The outputs start as sentinels, so a refused URL can be shown to leave host and port
    // untouched. In the table, scheme 1 is http and 2 is https. Unlike UrlHost, the host keeps its
    // case, user info is dropped, and a port over 65535 is refused.
    ASSERT_EQ(Http::CrackUrl(c.url, scheme, host, port, path, extra), c.ok);
    if (!c.ok) {
        EXPECT_EQ(host, "unchanged");
        EXPECT_EQ(port, 7);
        return;
    }
    EXPECT_EQ(static_cast<int>(scheme), c.scheme);
    EXPECT_EQ(host, c.host);
    EXPECT_EQ(port, c.port);
    EXPECT_EQ(path, c.path);
    EXPECT_EQ(extra, c.extra);
}

INSTANTIATE_TEST_SUITE_P(
    Http, CrackUrlCases,
    ::testing::Values(CrackCase{"HttpsQueryFragment", "https://host/a/b?x=1#f", true, 2, "host", 443, "/a/b", "?x=1#f"},
                      CrackCase{"HttpNoPath", "http://host", true, 1, "host", 80, "/", ""},
                      CrackCase{"PortAndCase", "HTTP://Host.Example:8080/P", true, 1, "Host.Example", 8080, "/P", ""},
                      CrackCase{"FragmentOnly", "http://h#top", true, 1, "h", 80, "/", "#top"},
                      CrackCase{"UserInfo", "http://u:p@h:81/x", true, 1, "h", 81, "/x", ""},
                      CrackCase{"NoScheme", "host/a", false, 0, "", 0, "", ""},
                      CrackCase{"OtherScheme", "ftp://host/a", false, 0, "", 0, "", ""},
                      CrackCase{"NoHost", "http:///a", false, 0, "", 0, "", ""},
                      CrackCase{"BadPort", "http://h:99999/", false, 0, "", 0, "", ""},
                      CrackCase{"Empty", "", false, 0, "", 0, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TextToWide, Utf16WithTerminatingUnit) {
    int count = -1;
    // Empty input gives empty bytes and leaves the count untouched. Otherwise the count is the
    // number of UTF-16 units, and the bytes end with one extra zero unit: "中图" gives two units
    // plus two zero bytes.
    EXPECT_EQ(Http::TextToWide("", std::nullopt, &count), "");
    EXPECT_EQ(count, -1);  // left alone
    const Bytes wide = Http::TextToWide(TestSupport::Gbk("中图"), std::nullopt, &count);
    EXPECT_EQ(wide, std::string("\x2D\x4E\xFE\x56\0\0", 6));
    EXPECT_EQ(count, 2);
    EXPECT_EQ(Http::TextToWide("\xE4\xB8\xAD", 65001, &count), std::string("\x2D\x4E\0\0", 4));
    EXPECT_EQ(count, 1);
}

TEST(WideToText, RoundTripAndOddLength) {
    EXPECT_EQ(Http::WideToText(std::string("\x2D\x4E\xFE\x56", 4)), TestSupport::Gbk("中图"));
    // Only whole two-byte units are read, and conversion stops at the first zero unit. So
    // "a\0\0\0b\0" gives "a", and a single byte gives empty text.
    EXPECT_EQ(Http::WideToText(std::string("a\0b\0c", 5)), "ab");  // the odd last byte is ignored
    EXPECT_EQ(Http::WideToText(std::string("a\0\0\0b\0", 6)), "a");
    EXPECT_EQ(Http::WideToText("x"), "");
    EXPECT_EQ(Http::WideToText(std::string("\x2D\x4E", 2), 65001), "\xE4\xB8\xAD");
    // Text read from file names may hold characters outside 936; they survive the trip.
    const Text rare = TestSupport::Gbk("𠀀.pdf");
    EXPECT_EQ(Http::WideToText(Http::TextToWide(rare)), rare);
}

}  // namespace
