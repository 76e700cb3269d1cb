#pragma once
#include <optional>

#include "BuildConfig.h"
#include "http/WebAccess.h"
#include "platform/Text.h"
#include "update/BusySignal.h"

// Sending the author the name, or the name and link, of an atlas a user would like to see
// in the online catalogue: one GET of the push service's ".send" address whose query
// carries "text" (the name) and "desp" (the link). The user is thanked only when the
// service took the request; otherwise told that it did not reach the author.
namespace Update {

enum class SubmissionOutcome {
    Delivered,     // the service answered with a success status
    EmptyName,     // request without a name: nothing sent
    EmptyLink,     // submission without a link: nothing sent
    NotDelivered,  // no answer, or an error status
    NotRun,        // nothing sent or shown: a request still waited for the service (a
                   // second click inside the wait), or the program began to close
};

// The request runs on a helper thread while the calling window thread keeps handling its
// events, with `busy` on.
// 按钮1 (request, name only), through WebAccess. A name of blanks is a name.
SubmissionOutcome SubmitAtlasName(const Text& name, const Text& pushEndpoint = Build::kPushEndpoint,
                                  const BusySignal& busy = {}, const Http::WebAccessTimeouts& timeouts = {});
// 按钮2 (submission, name and link), through WebAccessByRequestObject. The name may be
// empty; the link may not.
SubmissionOutcome SubmitAtlasNameAndLink(const Text& name, const Text& link,
                                         const Text& pushEndpoint = Build::kPushEndpoint,
                                         const BusySignal& busy = {});

// endpoint + "?text=" + name, then "&desp=" + link when a link is given; both as UTF-8,
// percent-encoded, so "&", "#", "+", blanks and Chinese reach the author as typed.
Text SubmissionUrl(const Text& pushEndpoint, const Text& name, const std::optional<Text>& link);
// Every byte of the UTF-8 form except letters, digits and "-._~" as %XX (upper-case hex).
Text PercentEncodeUtf8(const Text& text);
// The status code of the last status line in a raw response header block; 0 when none.
int StatusOfHeaders(const Text& rawHeaders);

}  // namespace Update
