#pragma once
#include <functional>

class QPdfDocument;

namespace Viewer {

// Runs work with the document on the screen away from the window thread (the page view's
// RunWithDocument): `work` gets that document (null when none), then `done` runs on the
// window thread. Work set for a document that is no longer shown may never run.
using DocumentRunner = std::function<void(std::function<void(QPdfDocument*)> work, std::function<void()> done)>;

}  // namespace Viewer
