#include "retrieval/ShareLinkResolver.h"

#include "BuildConfig.h"
#include "http/TextHelpers.h"
#include "http/WebAccess.h"
#include "retrieval/PlainPageRead.h"
#include "script/JsonDocument.h"
#include "script/RegexMatcher.h"

namespace Retrieval {
namespace {

// The download frame follows a commented-out one: the first "</iframe>-->" ends the
// comment, and the element after it runs to the next "</iframe>".
constexpr char kFrameStart[] = "</iframe>-->";
constexpr char kFrameEnd[] = "</iframe>";
constexpr char kSrcStart[] = "src=\"";
constexpr char kSrcEnd[] = "\"";
constexpr char kActionStart[] = "action':'";
constexpr char kActionEnd[] = "'";
constexpr char kAjaxEndpoint[] = "ajaxm.php";

Text& RootOverride() {
    static Text root;
    return root;
}

}  // namespace

Text ShareServiceRoot() { return RootOverride().empty() ? Text(Build::kShareServiceRoot) : RootOverride(); }
void SetShareServiceRoot(const Text& root) { RootOverride() = root; }

Text ResolveShareLink(const Text& shareLink, const Text& root, const ProbeTimeouts& probeTimeouts) {
    // Both live for the whole call and go on every path out.
    Script::RegexMatcher matcher;
    Script::JsonDocument document;

    const Text page = Http::Utf8ToText(ReadPlainPage(shareLink));
    const Text frame = Http::TextBetween(page, kFrameStart, kFrameEnd);
    const Text src = Http::TextBetween(frame, kSrcStart, kSrcEnd);

    Text frameHeaders = "Referer: " + shareLink;
    Http::WebAccessArgs frameArgs;
    frameArgs.extraHeaders = &frameHeaders;
    const Text framePage = Http::Utf8ToText(Http::WebAccess(root + src, frameArgs));

    const Text marked = Http::ReplaceText(framePage, "_", kUnderscorePlaceholder);
    matcher.Search(kSignPattern, marked);
    const Text sign = Http::ReplaceText(matcher.MatchText(1), kUnderscorePlaceholder, "_");
    const Text action = Http::TextBetween(framePage, kActionStart, kActionEnd);
    if (sign.empty()) return {};

    // Sent as it stands: the service expects the fields unencoded.
    Text postHeaders = "Referer: " + root + src;
    Http::WebAccessArgs postArgs;
    postArgs.method = 1;
    postArgs.postText = "action=" + action + "&sign=" + sign;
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
