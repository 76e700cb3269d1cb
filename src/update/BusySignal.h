#pragma once
#include <functional>

namespace Update {

// Told true before a handler blocks on the network and false when the request has ended
// (before any message or window), so the window can show a busy sign meanwhile.
using BusySignal = std::function<void(bool busy)>;

}  // namespace Update
