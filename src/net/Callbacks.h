#pragma once
#include <functional>
#include <string_view>

#include "net/Curl.h"

namespace Net {

struct TransferProgress {
    curl_off_t downloadTotal = 0;  // 0 while unknown
    curl_off_t downloaded = 0;
    curl_off_t uploadTotal = 0;
    curl_off_t uploaded = 0;
};

// What a transfer hands to its owner. Each routine returns false to end the transfer
// (libcurl then reports CURLE_WRITE_ERROR or CURLE_ABORTED_BY_CALLBACK). A routine left
// empty keeps libcurl's own behaviour (bodies and headers are dropped); progress calls
// come all the same, so that a raised Net::StopScope ends the transfer.
struct Callbacks {
    std::function<bool(std::string_view bytes)> body;
    std::function<bool(std::string_view line)> header;  // one header line, CR LF kept
    std::function<bool(const TransferProgress& progress)> progress;
};

// Points the handle at the routines; `callbacks` must outlive the transfer. Detach leaves
// the handle pointing at nothing of the caller's, for a handle that lives on.
void Attach(CURL* easy, Callbacks& callbacks);
void Detach(CURL* easy);

}  // namespace Net
