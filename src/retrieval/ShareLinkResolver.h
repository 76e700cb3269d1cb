#pragma once
#include <memory>

#include "http/WebAccess.h"
#include "net/CookieJar.h"
#include "platform/Text.h"
#include "retrieval/PlainPageRead.h"
#include "retrieval/RedirectProbe.h"

namespace Retrieval {

// The file-sharing service's web root of the build ("scheme://host/", ending in a slash).
Text BuildShareServiceRoot();

// Where the file-sharing service is and how its requests are made; owned by whoever
// resolves (the online atlases), filled by the program from the build's values.
struct ShareService {
    Text root = BuildShareServiceRoot();  // tests point it at a local service
    ProbeTimeouts probeTimeouts;
    PlainPageLimits pageLimits;               // the share page
    Http::WebAccessTimeouts accessTimeouts;  // the frame page and the post
    // What the service's pages set is sent back with the later requests, also those of
    // later resolves, as a browser would; shared by the copies of the record.
    std::shared_ptr<const Net::CookieJar> cookies = std::make_shared<Net::CookieJar>();
};

// Turns the share link of an atlas (the address of a share page meant for a browser) into
// the address its PDF can be downloaded from, by doing what the page does in a browser:
// read the share page, follow its download frame (the one after the commented-out frame),
// pick the sign and the action out of the frame page, post them to the service's
// "ajaxm.php", build the file link from the JSON reply's "dom" and "url", and return where
// that link redirects to (first as built, then with "https://" turned into "http://").
//
// Returns the empty text when any step finds nothing; never shows a message. Blocks the
// calling thread for up to five requests.
Text ResolveShareLink(const Text& shareLink, const ShareService& service = {});

// Stands in for every "_" of the frame page while the sign is searched for, because "_" is
// outside the sign pattern's class: 11 capitals and digits that the service's pages never hold.
inline constexpr const char kUnderscorePlaceholder[] = "Q7X0UNDR5CZ";
inline constexpr const char kSignPattern[] = "[A-Z a-z 0-9]{32,128}";

}  // namespace Retrieval
