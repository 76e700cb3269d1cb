/*
 * A loopback test server that registers one route per body shape a downloader must cope with and
 * records the headers and count of every request it receives. The constructor installs all routes,
 * binds a free port and starts the accept loop on its own thread, returning only once that loop
 * runs. Slow and stalling routes share the `ending_` flag with the destructor, which sets it
 * before stopping so their waits end quickly. The catalogue text, headers and request counts are
 * shared between server threads and the test thread under `mutex_`.
 */
#include "download/DownloadServer.h"

#include <chrono>

namespace DownloadTest {
namespace {

// Parses capture group `i` of the route's regex; the routes only capture `\d+`, so the text is all
// digits.
std::size_t Number(const httplib::Request& request, std::size_t i) {
    return static_cast<std::size_t>(std::stoull(request.matches[i].str()));
}

// Sleeps in small steps so that the server's end is never held up.
void Nap(const std::atomic<bool>& ending, int ms) {
    // Returns as soon as `ending` is set, at most about 10 ms after it happens; `ms` of 0 or less
    // sleeps not at all.
    for (int waited = 0; waited < ms && !ending; waited += 10) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace

std::string Pattern(std::size_t size, std::size_t seed) {
    std::string bytes(size, '\0');
    // Each byte is a letter: with seed 0, byte 0 is 'a', byte 1 is 'h' (7) and byte 4 is 'c' (28 %
    // 26). The `i / 251` term moves the 26-letter cycle on by one letter every 251 bytes, so
    // equal-looking stretches at different offsets still differ.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + (i * 7 + i / 251 + seed) % 26);
    return bytes;
}

DownloadServer::DownloadServer(const std::string& certificate, const std::string& key) {
    // An empty certificate path selects plain HTTP; `key` is then ignored.
    https_ = !certificate.empty();
    if (https_) {
        server_ = std::make_unique<httplib::SSLServer>(certificate.c_str(), key.c_str());
    } else {
        server_ = std::make_unique<httplib::Server>();
    }
    auto& s = *server_;
    // A copy of the shared pointer, so the provider lambdas hold the flag by value rather than
    // through `this`.
    auto ending = ending_;
    // Runs before routing for every request, matched or not, and returns Unhandled so normal
    // routing still takes place.
    s.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response&) {
        Record(request);
        return httplib::Server::HandlerResponse::Unhandled;
    });
    s.Get(R"(/fixed/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
        response.set_content(Pattern(Number(request, 1)), "application/octet-stream");
    });
    s.Get(R"(/chunked/(\d+)/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
        const std::size_t count = Number(request, 1), size = Number(request, 2);
        // The whole body is built up front and shared with the provider, which the library may
        // call after this handler has returned.
        auto body = std::make_shared<std::string>(Pattern(count * size));
        auto sent = std::make_shared<std::size_t>(0);
        response.set_chunked_content_provider("application/octet-stream",
                                              [=](std::size_t, httplib::DataSink& sink) {
                                                  // Called once more after the last chunk: for
                                                  // /chunked/3/1000 the calls write at offsets 0, 1000
                                                  // and 2000, and the fourth call ends the body.
                                                  if (*sent == count) {
                                                      sink.done();
                                                      return true;
                                                  }
                                                  sink.write(body->data() + *sent * size, size);
                                                  ++*sent;
                                                  return true;
                                              });
    });
    s.Get(R"(/unsized/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
        auto body = std::make_shared<std::string>(Pattern(Number(request, 1)));
        // With no length given, the body goes out without Content-Length and ends only when the
        // connection closes.
        response.set_content_provider("application/octet-stream", [body](std::size_t offset, httplib::DataSink& sink) {
            if (offset >= body->size()) {
                sink.done();
                return true;
            }
            // Writes at most 4096 bytes per call: for 10000 bytes the calls write 4096, 4096 and
            // 1808, and a fourth call ends the body.
            sink.write(body->data() + offset, std::min<std::size_t>(4096, body->size() - offset));
            return true;
        });
    });
    s.Get("/empty", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("", "application/octet-stream");
    });
    s.Get("/missing", [](const httplib::Request&, httplib::Response& response) {
        response.status = 404;
        response.set_content("<html>not here</html>", "text/html");
    });
    s.Get("/missing-empty", [](const httplib::Request&, httplib::Response& response) { response.status = 404; });
    s.Get(R"(/cut/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
        const std::size_t size = Number(request, 1);
        auto body = std::make_shared<std::string>(Pattern(size));
        // Announces four times the bytes it has, so the client expects more than it will ever get.
        response.set_content_provider(size * 4, "application/octet-stream",
                                      [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                          if (offset >= body->size()) return false;  // hang up
                                          sink.write(body->data() + offset, body->size() - offset);
                                          return true;
                                      });
    });
    s.Get(R"(/cutchunked/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
        auto body = std::make_shared<std::string>(Pattern(Number(request, 1)));
        auto sent = std::make_shared<bool>(false);
        response.set_chunked_content_provider("application/octet-stream", [=](std::size_t, httplib::DataSink& sink) {
            // The second call fails the provider instead of calling `done()`, so the closing
            // zero-length chunk is never sent.
            if (*sent) return false;
            *sent = true;
            sink.write(body->data(), body->size());
            return true;
        });
    });
    s.Get(R"(/slow/(\d+)/(\d+)/(\d+))", [ending](const httplib::Request& request, httplib::Response& response) {
        const std::size_t count = Number(request, 1), size = Number(request, 2);
        const int ms = static_cast<int>(Number(request, 3));
        auto body = std::make_shared<std::string>(Pattern(count * size));
        auto sent = std::make_shared<std::size_t>(0);
        response.set_chunked_content_provider("application/octet-stream", [=](std::size_t, httplib::DataSink& sink) {
            // Checked first on every call, so an ending server aborts the body between chunks.
            if (*ending) return false;
            if (*sent == count) {
                sink.done();
                return true;
            }
            // No pause before the first chunk: /slow/15/1000/100 sends 15000 bytes with 14 pauses
            // of 100 ms.
            if (*sent > 0) Nap(*ending, ms);
            sink.write(body->data() + *sent * size, size);
            ++*sent;
            return true;
        });
    });
    s.Get(R"(/stall/(\d+))", [ending](const httplib::Request& request, httplib::Response& response) {
        const std::size_t size = Number(request, 1);
        auto body = std::make_shared<std::string>(Pattern(size));
        response.set_content_provider(size * 4, "application/octet-stream",
                                      [=](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                          // The first call sends the whole body; the next one
                                          // waits until the server ends, at most 60 s, then fails.
                                          if (offset == 0) {
                                              sink.write(body->data(), body->size());
                                              return true;
                                          }
                                          Nap(*ending, 60000);
                                          return false;
                                      });
    });
    s.Get("/redirect", [](const httplib::Request&, httplib::Response& response) {
        response.set_header("Set-Cookie", "session=abc; Path=/");
        // The body is set after the redirect, so the 302 response carries its own text along with
        // the cookie.
        response.set_redirect("/fixed/5000");
        response.set_content("redirect page", "text/plain");
    });
    s.Get("/catalogue", [this](const httplib::Request&, httplib::Response& response) {
        // Locked because SetCatalogue may change the text while a server thread answers.
        std::lock_guard guard(mutex_);
        response.status = catalogueStatus_;
        response.set_content(catalogue_, "text/plain");
    });
    // One request per connection: a body without a length ends only when the server hangs up.
    s.set_keep_alive_max_count(1);
    // Binds to a free port on the loopback interface, which Url reports.
    port_ = s.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // A stop before the accept loop runs would be lost, and the loop would never end.
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

DownloadServer::~DownloadServer() {
    *ending_ = true;
    // The flag is set first so slow and stalling providers stop waiting; otherwise a /stall
    // connection could hold the join for up to 60 s.
    server_->stop();
    thread_.join();
}

std::string DownloadServer::Url(const std::string& path) const {
    return (https_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_) + path;
}

void DownloadServer::SetCatalogue(const std::string& body, int status) {
    std::lock_guard guard(mutex_);
    catalogue_ = body;
    catalogueStatus_ = status;
}

void DownloadServer::Record(const httplib::Request& request) {
    std::lock_guard guard(mutex_);
    // Keyed by the path alone, so each request replaces the previous headers for that path.
    headers_[request.path] = request.headers;
    ++requests_[request.path];
}

httplib::Headers DownloadServer::LastHeaders(const std::string& path) {
    std::lock_guard guard(mutex_);
    // `operator[]` adds an entry for an unknown path, so a path never requested gives empty
    // headers here and 0 from Requests.
    return headers_[path];
}

int DownloadServer::Requests(const std::string& path) {
    std::lock_guard guard(mutex_);
    return requests_[path];
}

}  // namespace DownloadTest
