#pragma once
#include <cstdint>
#include <functional>
#include <optional>

#include "catalogue/Catalogue.h"

namespace Model {
class TreeModel;
}

namespace Catalogue {

inline constexpr std::int32_t kRefreshWaitMs = 10000;

struct RefreshWait {
    std::int32_t limitMs = kRefreshWaitMs;
    // True while the fetch into the given path still runs; with it the wait ends as soon
    // as a failed fetch has given up, instead of at the limit.
    std::optional<std::function<bool(const Text& path)>> fetching;
};

enum class RefreshResult {
    Refreshed,       // a complete new catalogue replaced the old one; tree and list rebuilt
    KeptOld,         // nothing complete arrived in time; file, tree and list are unchanged
    AlreadyRunning,  // a refresh was still waiting (a second click during the wait)
};

// Handler of 按钮5. Fetches the catalogue into a temporary file beside ZXData.ini, waits
// for it with window events processed (bounded by `wait`), and only when it arrived
// whole replaces ZXData.ini with it and rebuilds the tree and the link list from it;
// tells the user either way. `fetch` must let the file at the path it is given appear
// only once the download is complete (the shell's fetch writes under another name and
// renames at the end).
RefreshResult RefreshCatalogue(Model::TreeModel& tree, ShareLinkList& links, const Text& runDirectory,
                               const FetchRoutine& fetch, const RefreshWait& wait = {});

// Where the refresh lets the new catalogue arrive: runDirectory + "/ZXData.ini.new".
Text RefreshDownloadPath(const Text& runDirectory);

}  // namespace Catalogue
