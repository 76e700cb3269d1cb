#pragma once
#include "platform/Text.h"

// The steps of the share-link resolution that only read what the service sent, up to the
// form post: no network here, so they can be exercised on any page text.
namespace Retrieval {

// The address (relative to the service's web root) of the download frame of a share page:
// the "src" of the frame after the commented-out one. Empty when the page has none.
Text DownloadFrameSource(const Text& sharePage);

// The form fields the frame page's script would post, "action=<action>&sign=<sign>", sent
// unencoded as the service expects them. Empty when the page holds no sign.
Text SignedPostText(const Text& framePage);

}  // namespace Retrieval
