#pragma once
#include <string_view>

namespace Script {

enum class JsonTextKind {
    Invalid,   // not a JSON text
    String,    // a JSON text whose value is a string
    Other,     // an object, array, number, true, false or null
};

// Checks a text against the JSON grammar (RFC 8259; a leading byte-order mark is allowed).
// Runs in one pass with an explicit stack, so neither a long nor a deeply nested text can
// exhaust the call stack here.
JsonTextKind CheckJsonText(std::u16string_view text);

}  // namespace Script
