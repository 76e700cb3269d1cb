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

Text& RootOverride() {
    static Text root;
    return root;
}

}  // namespace

Text ShareServiceRoot() { return RootOverride().empty() ? Text(Build::kShareServiceRoot) : RootOverride(); }
void SetShareServiceRoot(const Text& root) { RootOverride() = root; }

Text ResolveShareLink(const Text& shareLink, const Text& root, const ProbeTimeouts& probeTimeouts) {
    Script::JsonDocument document;

    const Text src = DownloadFrameSource(Http::Utf8ToText(ReadPlainPage(shareLink)));

    Text frameHeaders = "Referer: " + shareLink;
    Http::WebAccessArgs frameArgs;
    frameArgs.extraHeaders = &frameHeaders;
    const Text framePage = Http::Utf8ToText(Http::WebAccess(root + src, frameArgs));

    const Text postText = SignedPostText(framePage);
    if (postText.empty()) return {};

    Text postHeaders = "Referer: " + root + src;
    Http::WebAccessArgs postArgs;
    postArgs.method = 1;
    postArgs.postText = postText;
    postArgs.extraHeaders = &postHeaders;
    const Text reply = Http::Utf8ToText(Http::WebAccess(root + kAjaxEndpoint, postArgs));
    if (!Http::ContainsText(reply, "dom")) return {};
    if (!document.Parse(reply)) return {};

    const Text fileLink = Http::ReplaceText(document.GetText("dom"), "\\", "") + "/file/" + document.GetText("url");
    Text target = ProbeRedirect(fileLink, probeTimeouts);
    if (target.empty()) target = ProbeRedirect(Http::ReplaceText(fileLink, "https://", "http://", true), probeTimeouts);
    return target;
}

}  // namespace Retrieval
