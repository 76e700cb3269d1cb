// Header names, cookie merging and the cookie collection from a raw header block: all of
// them read what a server sent.
#include <cstdint>

#include "FuzzInput.h"
#include "http/HeaderHelpers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Fuzz::Input input = Fuzz::Split(data, size, false);
    const Text& headers = input.Field(0);

    const Text normalised = Http::NormaliseHeaderNames(headers);
    // Normalising twice changes nothing more.
    Fuzz::Check(Http::NormaliseHeaderNames(normalised) == normalised);
    (void)Http::HeaderName(headers);
    (void)Http::HeaderValue(headers);

    const Text collected = Http::CollectResponseCookies(headers);
    Text cookies = input.Field(1);
    Text newCookies = collected.empty() ? input.Field(2) : collected;
    const Text merged = Http::MergeCookies(cookies, newCookies);
    Fuzz::Check(merged == cookies);
    (void)Http::RemoveDuplicateItems(merged, "; ");
    return 0;
}
