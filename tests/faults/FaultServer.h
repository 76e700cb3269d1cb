#pragma once
// A plain TCP server on 127.0.0.1 that misbehaves in one chosen way, for the fault tests.
// Every connection is served on its own thread; the destructor stops and joins them all,
// so a test that ends while a connection hangs still ends.
//
// Paths beginning with "/file/" are answered with a good 302 to "/dl/atlas.pdf" (the
// redirect a share service gives), so a whole retrieval can reach the fault; every other
// request meets the fault.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Faults {

enum class Fault {
    Silent,        // accepts, reads the request, never answers
    HalfHeader,    // sends half a response header, then nothing more
    LongBody,      // sends more body bytes than its Content-Length says, then closes
    ShortBody,     // sends fewer body bytes than its Content-Length says, then closes
    ResetMidBody,  // sends half the body, then resets the connection
    TlsFailure,    // answers a TLS client hello with plain text and closes
    RedirectLoop,  // 302 to the very path asked for, every time
};
const char* FaultName(Fault fault);

class FaultServer {
public:
    explicit FaultServer(Fault fault, std::string body = DefaultBody());
    ~FaultServer();
    FaultServer(const FaultServer&) = delete;
    FaultServer& operator=(const FaultServer&) = delete;

    int Port() const { return port_; }
    // "http://127.0.0.1:<port>" + path (or https for a TLS client).
    std::string Url(const std::string& path, bool https = false) const;
    // The body the server declares in Content-Length.
    const std::string& Body() const { return body_; }
    int Connections() const { return connections_.load(); }

    // A PDF-looking body of 256 KiB: large enough that a cut-off transfer has written part
    // of it, small enough to arrive in one go on loopback.
    static std::string DefaultBody();

private:
    void AcceptLoop();
    void Serve(int socket);

    Fault fault_;
    std::string body_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    std::mutex lock_;
    std::vector<std::thread> threads_;
    std::thread acceptor_;
};

}  // namespace Faults
