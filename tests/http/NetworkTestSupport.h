#pragma once
#include <string>

#include "platform/Text.h"
#include "support/LocalServer.h"

// Small helpers shared by the web-access tests.
namespace HttpTest {

// Every "{key}" in `pattern` replaced by `value`.
inline std::string Fill(std::string pattern, const std::string& key, const std::string& value) {
    const std::string marker = "{" + key + "}";
    for (std::size_t at = pattern.find(marker); at != std::string::npos; at = pattern.find(marker, at + value.size()))
        pattern.replace(at, marker.size(), value);
    return pattern;
}

using TestSupport::UnusedLoopbackPort;

}  // namespace HttpTest
