#pragma once
// Local servers for network tests. Everything listens on 127.0.0.1 with a port the system
// picks, runs on its own threads and stops in its destructor, so a test needs no clean-up
// and never reaches beyond this machine.
//
//   LocalHttpServer   cpp-httplib server, plain or TLS (self-signed certificate made at run
//                     time for 127.0.0.1 and localhost). Register routes with Routes()
//                     before Start():
//                         TestSupport::LocalHttpServer server(TestSupport::Tls::On);
//                         server.Routes().Get("/a", [](const httplib::Request&, httplib::Response& r) {
//                             r.set_content("x", "text/plain"); });
//                         server.Start();
//                         Http::WebAccess(server.Url("/a"));
//
//   RawHttpServer     plain TCP: reads one HTTP request per connection (head plus a
//                     Content-Length body), keeps its exact bytes (Requests()), and answers
//                     with whatever its responder returns: a list of byte chunks, each sent
//                     after its own delay, so a test can stall a server in the middle of a
//                     response. Echo() answers 200 with the request bytes as the body.
//                     Starts in its constructor.
//
//   ForwardProxy      an HTTP forward proxy: absolute-form requests are forwarded (with its
//                     own Proxy-Authorization and Proxy-Connection lines taken out) and
//                     CONNECT opens a tunnel. It only connects to 127.0.0.1 and "localhost",
//                     keeps every request head it received (Requests()) and, when given a
//                     required "Proxy-Authorization" value, answers 407 to requests without it.
//                     Starts in its constructor.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

namespace TestSupport {

// A port on 127.0.0.1 that nothing listens on (bound, read and released): connections to
// it are refused at once.
int UnusedLoopbackPort();

enum class Tls { Off, On };

class LocalHttpServer {
public:
    explicit LocalHttpServer(Tls tls = Tls::Off);
    ~LocalHttpServer();
    LocalHttpServer(const LocalHttpServer&) = delete;
    LocalHttpServer& operator=(const LocalHttpServer&) = delete;

    httplib::Server& Routes() { return *server_; }
    void Start();  // binds, serves on a thread, returns once requests are accepted
    int Port() const { return port_; }
    // "http://127.0.0.1:<port>" (or https) followed by `path`.
    std::string Url(const std::string& path = "/") const;

private:
    Tls tls_;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
};

struct RawChunk {
    std::string bytes;
    int delayMs = 0;  // waited before these bytes are sent
};
using RawResponder = std::function<std::vector<RawChunk>(const std::string& request)>;

class RawHttpServer {
public:
    explicit RawHttpServer(RawResponder responder = Echo());
    ~RawHttpServer();
    RawHttpServer(const RawHttpServer&) = delete;
    RawHttpServer& operator=(const RawHttpServer&) = delete;

    int Port() const { return port_; }
    std::string Url(const std::string& path = "/") const;
    std::vector<std::string> Requests() const;
    std::string LastRequest() const;  // empty when none arrived

    // 200 with the exact request bytes as the body; "Connection: close".
    static RawResponder Echo();
    // One response in a single chunk: status line (e.g. "HTTP/1.1 302 Found"), header lines
    // (each without CR LF) and body; Content-Length and "Connection: close" are added.
    static std::string Response(const std::string& statusLine, const std::vector<std::string>& headers,
                                const std::string& body);

private:
    void AcceptLoop();
    void Serve(int socket);

    RawResponder responder_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex lock_;
    std::vector<std::string> requests_;
    std::vector<std::thread> connections_;
    std::thread acceptor_;
};

class ForwardProxy {
public:
    explicit ForwardProxy(std::optional<std::string> requiredAuthorization = std::nullopt);
    ~ForwardProxy();
    ForwardProxy(const ForwardProxy&) = delete;
    ForwardProxy& operator=(const ForwardProxy&) = delete;

    int Port() const { return port_; }
    std::string Address() const;  // "127.0.0.1:<port>", the form a proxy argument takes
    std::vector<std::string> Requests() const;  // request heads as received

private:
    void AcceptLoop();
    void Serve(int socket);

    std::optional<std::string> requiredAuthorization_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex lock_;
    std::vector<std::string> requests_;
    std::vector<std::thread> connections_;
    std::thread acceptor_;
};

}  // namespace TestSupport
