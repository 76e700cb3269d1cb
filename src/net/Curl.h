#pragma once
#include <curl/curl.h>

namespace Net {

// libcurl's process-wide set-up, done once before the first handle whatever thread asks
// first; never undone (handles on other threads may still run while the process ends).
void InitialiseOnce();

}  // namespace Net
