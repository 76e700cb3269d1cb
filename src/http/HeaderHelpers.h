#pragma once
#include "platform/Text.h"

// Header, cookie and URL texts shared by the three web-access routines. All stateless.
namespace Http {

// Capitalises header names: the first byte of each name and every byte after a "-" in it.
// Lines without ":" (empty ones included) are dropped; lines are joined by CR LF.
Text NormaliseHeaderNames(const Text& headers);

// The trimmed text after / before the first ":"; empty when there is no colon.
Text HeaderValue(const Text& line);
Text HeaderName(const Text& line);

// The text before the first `marker` (case-sensitive); empty when it does not occur.
Text TextBefore(const Text& text, const Text& marker);

// Host of an absolute URL, lower-cased; a URL without scheme counts as http.
Text UrlHost(const Text& url, bool withPort);
// The port written in the URL, else 443 for https and 80 otherwise.
int UrlPort(const Text& url);
// Everything from the first "/" after the host, query and fragment included; "/" if none.
Text UrlPath(const Text& url);

// Merges a sent cookie text with the cookies a response set: new values win, untouched old
// cookies follow, "=deleted" cookies disappear, duplicates go. Both arguments are trimmed
// in place; the result is stored into `cookies` and returned.
Text MergeCookies(Text& cookies, Text& newCookies);
// The trimmed part before the first "=" (the whole item when there is none).
Text CookieName(const Text& item);
// Keeps the first of equal items, in order.
Text RemoveDuplicateItems(const Text& text, const Text& separator);

// The first name=value item of every "Set-Cookie" line of a raw header block, joined by
// "; ". Only lines whose name is written exactly "Set-Cookie" count.
Text CollectResponseCookies(const Text& rawHeaders);

// Standard Base64 (RFC 4648) with "=" padding.
Text Base64Encode(const Bytes& bytes);

}  // namespace Http
