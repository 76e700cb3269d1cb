#pragma once
#include "platform/Text.h"
#include "retrieval/RedirectProbe.h"

namespace Retrieval {

// The file-sharing service's web root ("scheme://host/", ending in a slash): the build's
// value, unless SetShareServiceRoot has named another (tests point it at a local service;
// the empty text restores the build's value). Window thread only.
Text ShareServiceRoot();
void SetShareServiceRoot(const Text& root);

// Turns the share link of an atlas (the address of a share page meant for a browser) into
// the address its PDF can be downloaded from, by doing what the page does in a browser:
// read the share page, follow its download frame (the one after the commented-out frame),
// pick the sign and the action out of the frame page, post them to the service's
// "ajaxm.php", build the file link from the JSON reply's "dom" and "url", and return where
// that link redirects to (first as built, then with "https://" turned into "http://").
//
// Returns the empty text when any step finds nothing; never shows a message. Blocks the
// calling thread for up to five requests. `root` is the service's web root; tests point it
// at a local service.
Text ResolveShareLink(const Text& shareLink, const Text& root = ShareServiceRoot(),
                      const ProbeTimeouts& probeTimeouts = {});

// Stands in for every "_" of the frame page while the sign is searched for, because "_" is
// outside the sign pattern's class: 11 capitals and digits that the service's pages never hold.
inline constexpr const char kUnderscorePlaceholder[] = "Q7X0UNDR5CZ";
inline constexpr const char kSignPattern[] = "[A-Z a-z 0-9]{32,128}";

}  // namespace Retrieval
