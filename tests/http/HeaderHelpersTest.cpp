/*
 * Pins down the header, URL, cookie and Base64 helpers by their outputs on small inputs. Most
 * cases sit in value-parameterised tables, and each table's name field becomes the test's name.
 */
#include <gtest/gtest.h>

#include "http/HeaderHelpers.h"

namespace {

TEST(NormaliseHeaderNames, CapitalisesNamesAndDropsLinesWithoutColon) {
    EXPECT_EQ(Http::NormaliseHeaderNames("accept-language: zh-CN"), "Accept-Language: zh-CN");
    EXPECT_EQ(Http::NormaliseHeaderNames("user-agent: x-y"), "User-Agent: x-y");
    EXPECT_EQ(Http::NormaliseHeaderNames("USER-AGENT: X"), "USER-AGENT: X");
    // Empty lines and the colon-less "junk" are dropped, and the kept lines are joined by CRLF
    // with none at the end. Only a lower-case first letter of each hyphen-separated part is
    // raised, so "USER-AGENT" stays as it is.
    EXPECT_EQ(Http::NormaliseHeaderNames("\r\naccept: */*\r\njunk\r\n\r\nx-a-b:c\r\n"), "Accept: */*\r\nX-A-B:c");
    EXPECT_EQ(Http::NormaliseHeaderNames(""), "");
}

TEST(HeaderParts, NameAndValueAroundTheFirstColon) {
    // Both parts are trimmed of surrounding blanks, so " Accept " gives "Accept". Without a colon,
    // both parts are empty.
    EXPECT_EQ(Http::HeaderValue("Referer:  http://a/b  "), "http://a/b");
    EXPECT_EQ(Http::HeaderValue("no colon"), "");
    EXPECT_EQ(Http::HeaderName(" Accept : */*"), "Accept");
    EXPECT_EQ(Http::HeaderName("no colon"), "");
    EXPECT_EQ(Http::TextBefore("Set-Cookie: a=1", ": "), "Set-Cookie");
    // A missing marker gives empty text, not the whole input.
    EXPECT_EQ(Http::TextBefore("abc", "x"), "");
}

struct UrlCase {
    const char* name;
    std::string url, host, hostWithPort;
    int port;
    std::string path;
};

class UrlCases : public ::testing::TestWithParam<UrlCase> {};

TEST_P(UrlCases, SplitsTheUrl) {
    const UrlCase& c = GetParam();
    EXPECT_EQ(Http::UrlHost(c.url, false), c.host);
    EXPECT_EQ(Http::UrlHost(c.url, true), c.hostWithPort);
    EXPECT_EQ(Http::UrlPort(c.url), c.port);
    // The host is lower-cased ("Host.Example" gives "host.example") but the path keeps its case. A
    // missing path reads as "/", and the query and fragment stay in the path.
    EXPECT_EQ(Http::UrlPath(c.url), c.path);
}

INSTANTIATE_TEST_SUITE_P(
    Http, UrlCases,
    ::testing::Values(UrlCase{"PortAndQuery", "http://host:81/a/b?x=1", "host", "host:81", 81, "/a/b?x=1"},
                      UrlCase{"HttpsDefault", "https://host", "host", "host", 443, "/"},
                      UrlCase{"HttpDefault", "http://Host.Example/P?Q", "host.example", "host.example", 80, "/P?Q"},
                      UrlCase{"UpperScheme", "HTTPS://H/x", "h", "h", 443, "/x"},
                      // Host names whose letters occur in the scheme are looked for after it.
                      UrlCase{"HostInsideScheme", "http://t/x?y", "t", "t", 80, "/x?y"},
                      UrlCase{"HostInsideSchemeWithPort", "http://p:81/q", "p", "p:81", 81, "/q"},
                      UrlCase{"NoScheme", "host:8080/x#f", "host", "host:8080", 8080, "/x#f"}),
    [](const auto& info) { return std::string(info.param.name); });

struct MergeCase {
    const char* name;
    std::string sent, received, merged;
};

class MergeCookiesCases : public ::testing::TestWithParam<MergeCase> {};

TEST_P(MergeCookiesCases, NewValuesWinAndDeletedOnesGo) {
    const MergeCase& c = GetParam();
    Text cookies = c.sent;
    Text fresh = c.received;
    // The merged text is both returned and written back into the first argument. Received cookies
    // come first, then old ones they do not override, and the value "deleted" removes a cookie:
    // "a=1" with "b=2; a=deleted" gives "b=2".
    EXPECT_EQ(Http::MergeCookies(cookies, fresh), c.merged);
    EXPECT_EQ(cookies, c.merged);
}

INSTANTIATE_TEST_SUITE_P(
    Http, MergeCookiesCases,
    ::testing::Values(MergeCase{"Replace", "a=1", "b=2; a=3", "b=2; a=3"},
                      MergeCase{"DeletedGoes", "a=1", "b=2; a=deleted", "b=2"},
                      MergeCase{"OnlyDeleted", "a=1", "a=deleted", ""},
                      MergeCase{"OldFollowNew", "x=1; y=2", "z=3", "z=3; x=1; y=2"},
                      MergeCase{"TrailingSemicolon", " a=1; ", "b=2;", "b=2; a=1"},
                      MergeCase{"Duplicates", "a=1; a=1", "", "a=1"},
                      MergeCase{"NothingAtAll", "", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MergeCookies, TrimsBothArgumentsInPlace) {
    Text cookies = "  a=1;";
    Text fresh = " b=2 ";
    // The received list is trimmed in place too, so " b=2 " is left as "b=2".
    Http::MergeCookies(cookies, fresh);
    EXPECT_EQ(fresh, "b=2");
}

TEST(CookieHelpers, NamesAndDuplicates) {
    // The name is the text before the first '=', trimmed. Without an '=', the whole text is the
    // name.
    EXPECT_EQ(Http::CookieName(" sid =abc=d"), "sid");
    EXPECT_EQ(Http::CookieName("flag"), "flag");
    EXPECT_EQ(Http::RemoveDuplicateItems("a; b; a; c; b", "; "), "a; b; c");
    // Empty items count as items, so "a; ; ; b" splits into a, empty, empty and b, and loses just
    // the second empty one.
    EXPECT_EQ(Http::RemoveDuplicateItems("a; ; ; b", "; "), "a; ; b");
}

TEST(CollectResponseCookies, FirstItemOfExactlyNamedLines) {
    // Only lines named exactly "Set-Cookie: ", with that case and the blank, are collected:
    // "set-cookie:" and "Set-Cookie:d=4" are skipped. Of each line, only the item before the first
    // ';' is kept.
    EXPECT_EQ(Http::CollectResponseCookies("HTTP/1.1 200 OK\r\nSet-Cookie: a=1; path=/\r\nSet-Cookie: b=2\r\n"
                                           "set-cookie: c=3\r\nSet-Cookie:d=4\r\n\r\n"),
              "a=1; b=2");
    EXPECT_EQ(Http::CollectResponseCookies(std::string(5000, ' ')), "");
}

struct Base64Case {
    std::string in, out;
};

class Base64Cases : public ::testing::TestWithParam<Base64Case> {};

// One input byte gives two '=' of padding, two bytes give one, and three give none. Zero and high
// bytes encode like any others.
TEST_P(Base64Cases, Encodes) { EXPECT_EQ(Http::Base64Encode(GetParam().in), GetParam().out); }

INSTANTIATE_TEST_SUITE_P(Http, Base64Cases,
                         ::testing::Values(Base64Case{"", ""}, Base64Case{"f", "Zg=="}, Base64Case{"fo", "Zm8="},
                                           Base64Case{"foo", "Zm9v"}, Base64Case{"foobar", "Zm9vYmFy"},
                                           Base64Case{"user:pass", "dXNlcjpwYXNz"},
                                           Base64Case{std::string("\0\xFF\xFE", 3), "AP/+"}));

}  // namespace
