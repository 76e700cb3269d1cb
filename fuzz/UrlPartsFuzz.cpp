// URL splitting for the downloader and the no-cache access, and the host, port and path
// the web-access routines take from a URL (a redirect target comes from the network).
#include <cstdint>

#include "FuzzInput.h"
#include "http/HeaderHelpers.h"
#include "http/UrlParts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Text url(reinterpret_cast<const char*>(data), size);

    Http::UrlScheme scheme = Http::UrlScheme::Http;
    Text host = "unchanged";
    std::uint16_t port = 7;
    Text path;
    Text extra;
    if (Http::CrackUrl(url, scheme, host, port, path, extra)) {
        Fuzz::Check(!host.empty() && port != 0);
        Fuzz::Check(!path.empty() && path[0] == '/');
        Fuzz::Check(extra.empty() || extra[0] == '?' || extra[0] == '#');
    } else {
        Fuzz::Check(host == "unchanged" && port == 7 && path.empty() && extra.empty());
    }

    (void)Http::UrlHost(url, false);
    (void)Http::UrlHost(url, true);
    const int urlPort = Http::UrlPort(url);
    Fuzz::Check(urlPort >= 0);
    const Text urlPath = Http::UrlPath(url);
    Fuzz::Check(!urlPath.empty() && urlPath[0] == '/');

    int count = 0;
    const Bytes wide = Http::TextToWide(url, std::nullopt, &count);
    (void)Http::WideToText(wide);
    return 0;
}
