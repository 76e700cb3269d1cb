/*
 * Turns the end of a libcurl transfer, or a failure of the program's own, into a Result. Describe
 * reads the status and builds the reason. Conclude adds one log line: debug on success, warning on
 * failure. SystemFailure fills and logs a Result that carries only an errno.
 */
#include "net/Result.h"

#include <cstring>

#include "net/Log.h"

namespace Net {

Result Describe(CURL* easy, CURLcode code, const std::string& errorText) {
    Result result;
    result.code = code;
    // The status is read before the code is checked, so a transfer that broke after a response
    // arrived still reports that response's status.
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &result.status);
    if (code == CURLE_OK) return result;
    result.reason = errorText.empty() ? curl_easy_strerror(code) : errorText;
    long osError = 0;
    curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osError);
    if (osError != 0) {
        result.systemError = static_cast<int>(osError);
        const std::string system = std::strerror(result.systemError);
        // The system text is added only when libcurl's reason lacks it, so the same words never
        // appear twice.
        if (result.reason.find(system) == std::string::npos) result.reason += " (" + system + ")";
    }
    return result;
}

Result Conclude(CURL* easy, CURLcode code, const std::string& errorText, std::string_view what) {
    Result result = Describe(easy, code, errorText);
    if (code == CURLE_OK) {
        qCDebug(lcNet, "%.*s: done, status %ld", static_cast<int>(what.size()), what.data(), result.status);
    } else {
        qCWarning(lcNet, "%.*s: %s", static_cast<int>(what.size()), what.data(), result.reason.c_str());
    }
    return result;
}

Result SystemFailure(int error, std::string_view what) {
    Result result;
    result.code = CURLE_OK;
    result.systemError = error;
    result.reason = std::strerror(error);
    qCWarning(lcNet, "%.*s: %s", static_cast<int>(what.size()), what.data(), result.reason.c_str());
    return result;
}

}  // namespace Net
