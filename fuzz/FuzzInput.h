#pragma once
// Splits a fuzz input into text fields, so that one target can feed several arguments
// while its seeds stay readable files. Fields are separated by a line holding only "#";
// the separator itself can never appear inside a field, every other byte can (NUL, CR,
// lone lead bytes). The first byte of the input, when `withFlags` is set, is taken as a set
// of option bits and is not part of the first field.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace Fuzz {

struct Input {
    std::uint8_t flags = 0;
    std::vector<std::string> fields;
    // The field `i`, or the empty text when the input has fewer fields.
    const std::string& Field(std::size_t i) const {
        static const std::string empty;
        return i < fields.size() ? fields[i] : empty;
    }
    bool Flag(int bit) const { return (flags >> bit) & 1u; }
};

inline Input Split(const std::uint8_t* data, std::size_t size, bool withFlags) {
    Input input;
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    if (withFlags && !rest.empty()) {
        input.flags = static_cast<std::uint8_t>(rest.front());
        rest.remove_prefix(1);
    }
    constexpr std::string_view kSeparator = "\n#\n";
    for (;;) {
        const std::size_t at = rest.find(kSeparator);
        input.fields.emplace_back(rest.substr(0, at));
        if (at == std::string_view::npos) break;
        rest.remove_prefix(at + kSeparator.size());
    }
    return input;
}

// A broken property is a finding like a crash: abort so libFuzzer keeps the input.
// The caller's file and line come with the report (clang 14 has no std::source_location).
inline void Check(bool holds, const char* what = "", const char* file = __builtin_FILE(),
                  int line = __builtin_LINE()) {
    if (holds) return;
    std::fprintf(stderr, "broken property at %s:%d: %s\n", file, line, what);
    std::abort();
}

}  // namespace Fuzz
