#pragma once
#include <cstdint>

#include "catalogue/Catalogue.h"
#include "download/DownloadTaskList.h"
#include "platform/Text.h"
#include "retrieval/ShareLinkResolver.h"

namespace App {

// The program's global state: created by the entry routine before the main window, in
// this order, owned by the shell for the whole run and handed to the logic that needs
// it. It is released when the object goes, after the main window.
//
// The download task list carries its own lock (DownloadTaskLock); its destructor cancels
// and joins whatever still runs when the program ends.
struct Globals {
    Catalogue::ShareLinkList shareLinkList;  // links of the online tree, in catalogue order
    Download::DownloadTaskList downloadTasks;  // running downloads (task ids 0, 1, 2)
    Text inputPurpose;  // what the input window is opened for
    Text inputText;     // the text last confirmed in the input window; kept after use
    std::int32_t currentLocalItem = 0;  // local item most recently selected
    // The file-sharing service the online atlases resolve their links with: the build's.
    Retrieval::ShareService shareService;
};

}  // namespace App
