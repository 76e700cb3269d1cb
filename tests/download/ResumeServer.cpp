/*
 * Builds the answers of the local test server. Answer reads Range and If-Range through
 * RequestHeader and, under the server's mutex, chooses between a slice, a 416, or the whole file.
 * It then splits the response into chunks that the raw server sends with pauses. The setters take
 * the same mutex, so a test can change the file or the behaviour between requests.
 */
#include "download/ResumeServer.h"

#include <algorithm>
#include <cctype>

namespace DownloadTest {

// Skips the request line, then walks header lines until a blank line or a missing CRLF. The text
// before the colon must match the whole name, so a lookup of Range does not match an If-Range
// line. Leading spaces of the value are dropped.
std::string RequestHeader(const std::string& request, const std::string& name) {
    std::size_t start = request.find("\r\n");
    while (start != std::string::npos) {
        start += 2;
        const std::size_t end = request.find("\r\n", start);
        if (end == std::string::npos || end == start) break;
        const std::string line = request.substr(start, end - start);
        const std::size_t colon = line.find(':');
        if (colon == name.size() &&
            std::equal(name.begin(), name.end(), line.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
            })) {
            std::size_t from = colon + 1;
            while (from < line.size() && line[from] == ' ') ++from;
            return line.substr(from);
        }
        start = end;
    }
    return {};
}

// Answer runs on the raw server's side; raw_ is the last member, so it is destroyed before the
// state Answer reads.
ResumeServer::ResumeServer()
    : raw_(std::make_unique<TestSupport::RawHttpServer>([this](const std::string& request) { return Answer(request); })) {}

void ResumeServer::SetFile(File file) {
    std::lock_guard guard(mutex_);
    file_ = std::move(file);
}

void ResumeServer::SetRanges(Ranges ranges) {
    std::lock_guard guard(mutex_);
    ranges_ = ranges;
}

void ResumeServer::SetPace(std::size_t size, int delayMs) {
    std::lock_guard guard(mutex_);
    // A piece size of at least 1 keeps the chunk loop in Answer advancing.
    pieceSize_ = std::max<std::size_t>(size, 1);
    delayMs_ = delayMs;
}

void ResumeServer::SetCutAfter(std::size_t bytes) {
    std::lock_guard guard(mutex_);
    cutAfter_ = bytes;
}

std::vector<TestSupport::RawChunk> ResumeServer::Answer(const std::string& request) {
    std::lock_guard guard(mutex_);
    const std::string range = RequestHeader(request, "Range");
    const std::string ifRange = RequestHeader(request, "If-Range");
    std::size_t first = 0;
    bool ranged = false;
    // Only open-ended ranges are parsed: for "bytes=100-", substr(6, size-7) yields "100". An
    // empty header fails rfind first, so back() is never reached on it.
    if (ranges_ != Ranges::Ignored && range.rfind("bytes=", 0) == 0 && range.back() == '-') {
        first = std::stoull(range.substr(6, range.size() - 7));
        // A missing If-Range, a match with the ETag or Last-Modified, or the IfRangeIgnored mode
        // keeps the range. Anything else falls back to the whole file from byte 0.
        const bool sameFile = ranges_ == Ranges::IfRangeIgnored || ifRange.empty() ||
                              (!file_.etag.empty() && ifRange == file_.etag) ||
                              (!file_.lastModified.empty() && ifRange == file_.lastModified);
        ranged = sameFile;
        if (!sameFile) first = 0;
    }
    std::vector<std::string> headers;
    if (!file_.etag.empty()) headers.push_back("ETag: " + file_.etag);
    if (!file_.lastModified.empty()) headers.push_back("Last-Modified: " + file_.lastModified);
    if (ranged && first >= file_.body.size()) {
        headers.push_back("Content-Range: bytes */" + std::to_string(file_.body.size()));
        return {{TestSupport::RawHttpServer::Response("HTTP/1.1 416 Range Not Satisfiable", headers, ""), 0}};
    }
    const std::string body = file_.body.substr(first);
    if (ranged) {
        headers.push_back("Content-Range: bytes " + std::to_string(first) + "-" +
                          std::to_string(file_.body.size() - 1) + "/" + std::to_string(file_.body.size()));
    }
    const std::string whole = TestSupport::RawHttpServer::Response(
        ranged && ranges_ != Ranges::SliceAs200 ? "HTTP/1.1 206 Partial Content" : "HTTP/1.1 200 OK", headers, body);
    // The body is the tail of whole, so the head is everything before it.
    const std::size_t head = whole.size() - body.size();
    // With cutAfter_ at npos, min yields the full body. Example: a 1000-byte body cut at 300 in
    // 128-byte pieces sends the head, then 128, 128 and 44 bytes.
    const std::size_t end = head + std::min(body.size(), cutAfter_);
    std::vector<TestSupport::RawChunk> chunks{{whole.substr(0, head), 0}};
    for (std::size_t at = head; at < end; at += pieceSize_) {
        // The first body piece goes out without delay; each later one waits delayMs_.
        chunks.push_back({whole.substr(at, std::min(pieceSize_, end - at)), at == head ? 0 : delayMs_});
    }
    return chunks;
}

}  // namespace DownloadTest
