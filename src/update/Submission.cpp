/*
 * Sends an atlas name, or a name and a link, to a push service as one GET whose query
 * SubmissionUrl builds, then tells the user the outcome in a message box. Each submit function
 * first checks its required field, then takes the shared submissionRunning flag through OneAtATime
 * so that a second submit during the wait returns NotRun. It then turns the busy signal on, runs
 * the request on a helper thread through RunWithEvents, and turns the signal off before any
 * message. The name path reads the status from the raw headers through StatusOfHeaders, while the
 * name-and-link path receives a status number directly; only a 2xx status counts as delivered.
 */
#include "update/Submission.h"

#include <atomic>
#include <cctype>

#include "http/WebAccess.h"
#include "http/WebAccessByRequestObject.h"
#include "platform/CodePage.h"
#include "platform/MessageBox.h"
#include "update/BackgroundRequest.h"
#include "update/UpdateTexts.h"

namespace Update {
namespace {

// Only 200 to 299 pass: 204 is accepted, but a 302, or 0 when no status line came, is not.
bool Accepted(int status) { return status >= 200 && status < 300; }

// One request at a time from the window: a click on either button while one waits for
// the service is refused without a word.
std::atomic<bool> submissionRunning{false};

}  // namespace

// Works on the UTF-8 bytes, not on characters, so a multi-byte character becomes several %XX
// groups; for example the byte 0xE4 becomes "%E4", from kHex[14] and kHex[4].
Text PercentEncodeUtf8(const Text& text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    const std::string utf8 = Platform::TextToUtf8(text);
    Text encoded;
    encoded.reserve(utf8.size() * 3);
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        // The cast keeps bytes of 0x80 and above from reaching isalnum as negative values; a blank
        // (0x20) becomes "%20", and "&" becomes "%26".
        if (std::isalnum(byte) || byte == '-' || byte == '.' || byte == '_' || byte == '~') {
            encoded += c;
        } else {
            encoded += '%';
            encoded += kHex[byte >> 4];
            encoded += kHex[byte & 0x0F];
        }
    }
    return encoded;
}

Text SubmissionUrl(const Text& pushEndpoint, const Text& name, const std::optional<Text>& link) {
    // The endpoint is used as given and is not encoded; only the values are encoded, so an "&"
    // typed in a name cannot start a new query member.
    Text url = pushEndpoint + "?text=" + PercentEncodeUtf8(name);
    if (link) url += "&desp=" + PercentEncodeUtf8(*link);
    return url;
}

int StatusOfHeaders(const Text& rawHeaders) {
    int status = 0;
    std::size_t lineStart = 0;
    while (lineStart < rawHeaders.size()) {
        // A block without a final CR LF still has its last line read, because lineEnd falls back
        // to the end of the text.
        std::size_t lineEnd = rawHeaders.find("\r\n", lineStart);
        if (lineEnd == Text::npos) lineEnd = rawHeaders.size();
        // "HTTP/1.1 200 OK". After a redirect the block may hold several responses; the
        // last one is the answer.
        const Text line = rawHeaders.substr(lineStart, lineEnd - lineStart);
        if (line.starts_with("HTTP/")) {
            const std::size_t blank = line.find(' ');
            const Text code = blank == Text::npos ? Text() : line.substr(blank + 1, 3);
            const bool digits = code.size() == 3 && std::isdigit(static_cast<unsigned char>(code[0])) &&
                                std::isdigit(static_cast<unsigned char>(code[1])) &&
                                std::isdigit(static_cast<unsigned char>(code[2]));
            // Each status line overwrites the status, including a malformed one: "HTTP/1.1 301
            // Moved" followed by "HTTP/1.1 200 OK" gives 200, while a last line "HTTP/1.1 2x0"
            // gives 0.
            status = digits ? std::stoi(code) : 0;
        }
        lineStart = lineEnd + 2;
    }
    return status;
}

SubmissionOutcome SubmitAtlasName(const Text& name, const Text& pushEndpoint, const BusySignal& busy,
                                  const Http::WebAccessTimeouts& timeouts) {
    if (name.empty()) {
        Platform::ShowMessage(kEmptyNameMessage);
        return SubmissionOutcome::EmptyName;
    }
    // Taken after the empty-name check, so an empty name is reported even while another request
    // waits; both submit functions share this flag, so a click on either button is refused while
    // the other waits.
    OneAtATime once(submissionRunning);
    if (!once.Held()) return SubmissionOutcome::NotRun;
    Text headers;
    const Text url = SubmissionUrl(pushEndpoint, name, std::nullopt);
    if (busy) busy(true);
    // The references stay valid because RunWithEvents joins the helper thread before it returns.
    const bool waited = RunWithEvents([&headers, &url, &timeouts] {
        Http::WebAccessArgs args;
        args.returnedHeaders = &headers;
        args.timeouts = timeouts;
        Http::WebAccess(url, args);
    });
    if (busy) busy(false);
    // The program is closing, so nothing more is shown.
    if (!waited) return SubmissionOutcome::NotRun;
    if (!Accepted(StatusOfHeaders(headers))) {
        Platform::ShowMessage(kSubmissionFailedMessage);
        return SubmissionOutcome::NotDelivered;
    }
    Platform::ShowMessage(kNameReceivedMessage);
    return SubmissionOutcome::Delivered;
}

SubmissionOutcome SubmitAtlasNameAndLink(const Text& name, const Text& link, const Text& pushEndpoint,
                                         const BusySignal& busy) {
    if (link.empty()) {
        Platform::ShowMessage(kEmptyLinkMessage);
        return SubmissionOutcome::EmptyLink;
    }
    OneAtATime once(submissionRunning);
    if (!once.Held()) return SubmissionOutcome::NotRun;
    // Stays 0 when no answer arrives, and Accepted refuses 0, so a failed transfer leads to the
    // failure message.
    int status = 0;
    const Text url = SubmissionUrl(pushEndpoint, name, link);
    if (busy) busy(true);
    const bool waited = RunWithEvents([&status, &url] {
        Http::RequestObjectArgs args;
        args.method = 0;  // GET, given explicitly
        args.status = &status;
        Http::WebAccessByRequestObject(url, args);
    });
    if (busy) busy(false);
    if (!waited) return SubmissionOutcome::NotRun;
    if (!Accepted(status)) {
        Platform::ShowMessage(kSubmissionFailedMessage);
        return SubmissionOutcome::NotDelivered;
    }
    Platform::ShowMessage(kNameAndLinkReceivedMessage);
    return SubmissionOutcome::Delivered;
}

}  // namespace Update
