#pragma once
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <httplib.h>

namespace DownloadTest {

// Deterministic body bytes, so a reordered or lost chunk shows in the file.
std::string Pattern(std::size_t size, std::size_t seed = 0);

// A local HTTP (or HTTPS) server on 127.0.0.1 with the body shapes the downloader has to
// handle. Slow and stalling routes watch the server's end, so the fixture never hangs.
//   /fixed/<n>                 n bytes with Content-Length
//   /chunked/<count>/<size>    count chunks of size bytes, chunked encoding
//   /unsized/<n>               n bytes, neither Content-Length nor chunked (ends at close)
//   /empty                     status 200, no body
//   /missing                   status 404 with an error page
//   /missing-empty             status 404 without a body
//   /cut/<n>                   announces 4n bytes with Content-Length, sends n, hangs up
//   /cutchunked/<n>            n bytes chunked, then hangs up without the last chunk
//   /slow/<count>/<size>/<ms>  chunked, one chunk every ms
//   /stall/<n>                 n bytes of an announced 4n, then nothing until the end
//   /redirect                  302 to /fixed/5000 with a cookie and a body of its own
//   /catalogue                 the text of SetCatalogue
class DownloadServer {
public:
    // With `certificate` and `key` (PEM files) the server speaks HTTPS.
    DownloadServer(const std::string& certificate = {}, const std::string& key = {});
    ~DownloadServer();

    std::string Url(const std::string& path) const;
    void SetCatalogue(const std::string& body, int status = 200);
    // Request headers of the last request to a path.
    httplib::Headers LastHeaders(const std::string& path);
    int Requests(const std::string& path);

private:
    void Record(const httplib::Request& request);

    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    bool https_ = false;
    std::shared_ptr<std::atomic<bool>> ending_ = std::make_shared<std::atomic<bool>>(false);
    std::mutex mutex_;
    std::map<std::string, httplib::Headers> headers_;
    std::map<std::string, int> requests_;
    std::string catalogue_;
    int catalogueStatus_ = 200;
};

}  // namespace DownloadTest
