#pragma once
#include <cstdint>
#include <optional>

#include "platform/Text.h"

// URL splitting and UTF-16 conversions used by the no-cache web access and the downloader.
// Stateless; safe on any thread.
namespace Http {

enum class UrlScheme : int { Http = 1, Https = 2 };

// Splits an absolute http or https URL (scheme letters in any case). `host` is as written
// (user name and password left out), `port` is the written one or the scheme's default,
// `path` runs from the "/" after the host up to "?" or "#" ("/" when there is none) and
// `extra` is the query and fragment with their leading "?" or "#". Returns false, and
// leaves every output alone, for anything else (no scheme, another scheme, no host, a port
// that is not a number from 1 to 65535).
bool CrackUrl(const Text& url, UrlScheme& scheme, Text& host, std::uint16_t& port, Text& path,
              Text& extra);

// UTF-16 (little-endian units) of the text followed by one NUL unit; `count` receives the
// number of units without the NUL. The empty text gives empty bytes and leaves `count`
// alone. Code page 936 reads the text as GB18030 so that nothing is lost; 65001 is UTF-8.
Bytes TextToWide(const Text& text, std::optional<int> codePage = std::nullopt, int* count = nullptr);

// Text from UTF-16 bytes (an odd last byte is ignored), up to the first NUL unit.
Text WideToText(const Bytes& utf16, std::optional<int> codePage = std::nullopt);

}  // namespace Http
