#include "retrieval/SharePageSteps.h"

#include "http/TextHelpers.h"
#include "retrieval/ShareLinkResolver.h"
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

}  // namespace

Text DownloadFrameSource(const Text& sharePage) {
    const Text frame = Http::TextBetween(sharePage, kFrameStart, kFrameEnd);
    return Http::TextBetween(frame, kSrcStart, kSrcEnd);
}

Text SignedPostText(const Text& framePage) {
    Script::RegexMatcher matcher;
    const Text marked = Http::ReplaceText(framePage, "_", kUnderscorePlaceholder);
    matcher.Search(kSignPattern, marked);
    const Text sign = Http::ReplaceText(matcher.MatchText(1), kUnderscorePlaceholder, "_");
    if (sign.empty()) return {};
    const Text action = Http::TextBetween(framePage, kActionStart, kActionEnd);
    return "action=" + action + "&sign=" + sign;
}

}  // namespace Retrieval
