/*
 * Resolves a share link by chaining requests: the share page gives the frame address, the frame
 * page gives the signed post text, the JSON post reply gives the file link, and up to two redirect
 * probes give the result. The frame request and the post share the service's cookie jar.
 */
#include "retrieval/ShareLinkResolver.h"

#include "BuildConfig.h"
#include "http/TextHelpers.h"
#include "http/WebAccess.h"
#include "retrieval/PlainPageRead.h"
#include "retrieval/SharePageSteps.h"
#include "script/JsonDocument.h"

namespace Retrieval {
namespace {

constexpr char kAjaxEndpoint[] = "ajaxm.php";

}  // namespace

Text BuildShareServiceRoot() { return Build::kShareServiceRoot; }

Text ResolveShareLink(const Text& shareLink, const ShareService& service) {
    Script::JsonDocument document;
    const Text& root = service.root;

    // A failed or frameless share page gives an empty src, so the frame request then goes to the
    // bare root.
    const Text src = DownloadFrameSource(Http::Utf8ToText(ReadPlainPage(shareLink, service.pageLimits)));

    Text frameHeaders = "Referer: " + shareLink;
    Http::WebAccessArgs frameArgs;
    frameArgs.extraHeaders = &frameHeaders;
    frameArgs.cookieStore = service.cookies.get();
    frameArgs.timeouts = service.accessTimeouts;
    const Text framePage = Http::Utf8ToText(Http::WebAccess(root + src, frameArgs));

    const Text postText = SignedPostText(framePage);
    if (postText.empty()) return {};

    Text postHeaders = "Referer: " + root + src;
    Http::WebAccessArgs postArgs;
    postArgs.method = 1;
    postArgs.postText = postText;
    postArgs.extraHeaders = &postHeaders;
    postArgs.cookieStore = service.cookies.get();
    postArgs.timeouts = service.accessTimeouts;
    const Text reply = Http::Utf8ToText(Http::WebAccess(root + kAjaxEndpoint, postArgs));
    // A reply without "dom" is turned away before it is parsed.
    if (!Http::ContainsText(reply, "dom")) return {};
    if (!document.Parse(reply)) return {};

    const Text fileLink = Http::ReplaceText(document.GetText("dom"), "\\", "") + "/file/" + document.GetText("url");
    Text target = ProbeRedirect(fileLink, service.probeTimeouts);
    // The http form is tried only when the first probe finds no Location; the result may still be
    // empty.
    if (target.empty()) {
        target = ProbeRedirect(Http::ReplaceText(fileLink, "https://", "http://", true), service.probeTimeouts);
    }
    return target;
}

}  // namespace Retrieval
