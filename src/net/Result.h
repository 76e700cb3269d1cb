#pragma once
#include <string>
#include <string_view>

#include "net/Curl.h"

namespace Net {

// How one transfer ended. `reason` says why it failed, in libcurl's words (its error
// buffer, else the text of its code) with the system's own text added when a system call
// failed, or the system's text alone for a file error; empty on success.
struct Result {
    CURLcode code = CURLE_OK;
    int systemError = 0;  // errno of a failed connect or file operation; 0: none
    long status = 0;      // HTTP status of the last response; 0 when none arrived
    std::string reason;

    bool Ok() const { return code == CURLE_OK && systemError == 0; }
};

// The result of a transfer that libcurl ended with `code`, not logged.
Result Describe(CURL* easy, CURLcode code, const std::string& errorText);
// The same; a failure is logged with
// `what` (for example "download http://host/a.pdf").
Result Conclude(CURL* easy, CURLcode code, const std::string& errorText, std::string_view what);
// A failure of the program's own (a file that cannot be written), logged likewise.
Result SystemFailure(int error, std::string_view what);

}  // namespace Net
