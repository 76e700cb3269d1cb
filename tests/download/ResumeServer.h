#pragma once
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include "support/LocalServer.h"

namespace DownloadTest {

// A local HTTP server for one file that a test may change between requests, answering
// range requests the way servers in the wild do: honouring "Range" and "If-Range",
// ignoring both, honouring "Range" while ignoring "If-Range", or sending the range under
// status 200. Every answer carries the
// file's ETag and Last-Modified when they are set. The body goes out in pieces, with a
// pause before each one after the first, and may be cut off after a number of bytes.
class ResumeServer {
public:
    // SliceAs200: the range is honoured but the answer says 200, as httplib does when a
    // handler sets that status.
    enum class Ranges { Honoured, Ignored, IfRangeIgnored, SliceAs200 };

    struct File {
        std::string body;
        std::string etag;          // sent as given, quotes included; empty: none
        std::string lastModified;  // empty: none
    };

    ResumeServer();

    void SetFile(File file);
    void SetRanges(Ranges ranges);
    // Pieces of `size` bytes with `delayMs` before each one after the first.
    void SetPace(std::size_t size, int delayMs);
    // The connection is closed after this many bytes of the (possibly partial) body;
    // std::string::npos: never.
    void SetCutAfter(std::size_t bytes);

    std::string Url() const { return raw_->Url("/atlas.pdf"); }
    std::vector<std::string> Requests() const { return raw_->Requests(); }

private:
    std::vector<TestSupport::RawChunk> Answer(const std::string& request);

    mutable std::mutex mutex_;
    File file_;
    Ranges ranges_ = Ranges::Honoured;
    std::size_t pieceSize_ = 64 * 1024;
    int delayMs_ = 0;
    std::size_t cutAfter_ = std::string::npos;
    std::unique_ptr<TestSupport::RawHttpServer> raw_;  // last: stops before the state it reads
};

// The value of a request header (name compared without regard to case); empty when absent.
std::string RequestHeader(const std::string& request, const std::string& name);

}  // namespace DownloadTest
