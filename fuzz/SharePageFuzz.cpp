// The share-page steps of the share-link resolution up to the form post: the download
// frame's address from the share page, the post fields from the frame page; and the file
// name cut out of the share page.
#include <cstdint>

#include "FuzzApplication.h"
#include "FuzzInput.h"
#include "http/TextHelpers.h"
#include "retrieval/AtlasFileName.h"
#include "retrieval/SharePageSteps.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Fuzz::Input input = Fuzz::Split(data, size, false);
    const Text sharePage = Http::Utf8ToText(input.Field(0));
    const Text framePage = Http::Utf8ToText(input.Field(1));

    const Text src = Retrieval::DownloadFrameSource(sharePage);
    Fuzz::Check(src.size() <= sharePage.size());
    const Text post = Retrieval::SignedPostText(framePage);
    Fuzz::Check(post.empty() || post.rfind("action=", 0) == 0);

    const Text name = Retrieval::CutAtlasFileName(sharePage);
    if (Retrieval::IsSafeAtlasFileName(name)) Fuzz::Check(name.find('/') == Text::npos && name != "..");
    return 0;
}
