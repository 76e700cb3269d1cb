/*
 * Loopback servers for network tests. LocalHttpServer runs an httplib server on its own thread,
 * plain or over TLS with a self-signed certificate made once per process. RawHttpServer reads one
 * request per connection, records it and sends the responder's chunks after their delays.
 * ForwardProxy records requests, can demand a Proxy-Authorization value, tunnels CONNECT or
 * rewrites absolute-form requests, and relays only to loopback hosts. The raw server and the proxy
 * share the helpers below; their destructors set stopping_, which every loop checks each 20 ms,
 * then join all threads before closing the listener.
 */
#include "support/LocalServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace TestSupport {

// Binds port 0 so the kernel picks a free loopback port, reads the number back and closes the
// socket, leaving nothing listening on that port at return.
int UnusedLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}
namespace {

using namespace std::chrono_literals;

// Poll step of every wait below; it also bounds how long a loop takes to notice stopping_.
constexpr int kPollMs = 20;
constexpr int kIdleLimitMs = 5000;  // a client that sends nothing for this long is dropped

struct Certificate {
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
};

// One self-signed certificate per test process, for 127.0.0.1 and localhost.
const Certificate& TestCertificate() {
    // A function-local static, so the key and certificate are built once, on first use, and shared
    // by every TLS server in the process.
    static const Certificate certificate = [] {
        Certificate c;
        c.key = EVP_EC_gen("P-256");
        c.cert = X509_new();
        // Version value 2 means X.509 v3, the version that carries extensions such as the subject
        // alternative name added below.
        X509_set_version(c.cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(c.cert), 1);
        // Valid from one hour before creation until one day after it.
        X509_gmtime_adj(X509_getm_notBefore(c.cert), -3600);
        X509_gmtime_adj(X509_getm_notAfter(c.cert), 24 * 3600);
        X509_set_pubkey(c.cert, c.key);
        X509_NAME* name = X509_get_subject_name(c.cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
        // Issuer equals subject, and the certificate is signed with its own key below, which makes
        // it self-signed.
        X509_set_issuer_name(c.cert, name);
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        X509V3_set_ctx(&ctx, c.cert, c.cert, nullptr, nullptr, 0);
        X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name,
                                                  "IP:127.0.0.1,DNS:localhost");
        X509_add_ext(c.cert, san, -1);
        X509_EXTENSION_free(san);
        X509_sign(c.cert, c.key, EVP_sha256());
        return c;
    }();
    return certificate;
}

// The kernel picks the port (port 0), which is handed back through the reference. A failure throws
// before the caller starts any thread on the socket.
int ListenOnLoopback(int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 64) != 0) {
        ::close(fd);
        throw std::runtime_error("bind/listen failed");
    }
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

// Returns -1 on any failure, which the proxy answers with 502.
int ConnectLoopback(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// True only if poll reports an event within ms; a timeout or a poll error both give false.
bool Readable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
}

// Loops over partial sends and stops silently on error or a closed peer. MSG_NOSIGNAL keeps a
// closed peer from raising SIGPIPE, which would end the test process.
void SendAll(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
    }
}

// Sleeps in 5 ms steps so a stop is seen quickly. Returns false if stopping was set before or
// during the wait, and true after a full wait; with ms 0 it just returns !stopping.
bool SleepUnlessStopping(int ms, const std::atomic<bool>& stopping) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (stopping) return false;
        std::this_thread::sleep_for(5ms);
    }
    return !stopping;
}

// ASCII-only: 32 is the distance from 'A' to 'a', and other bytes pass unchanged.
std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return s;
}

// Reads one request: the head up to the empty line, then as many body bytes as its
// Content-Length names. False when the peer closes, stays silent too long or we stop.
bool ReadRequest(int fd, const std::atomic<bool>& stopping, std::string& request) {
    request.clear();
    std::size_t headEnd = std::string::npos;
    std::size_t wanted = std::string::npos;
    int idleMs = 0;
    char buffer[4096];
    while (!stopping) {
        if (headEnd == std::string::npos) {
            // The head's end is searched for only until found; after that only the byte count
            // matters.
            headEnd = request.find("\r\n\r\n");
            if (headEnd != std::string::npos) {
                headEnd += 4;
                const std::string head = Lower(request.substr(0, headEnd));
                // The leading "\r\n" makes the match start a header line, never fall inside a
                // value. The 17 characters of "\r\ncontent-length:" are skipped, and stoul skips
                // the space. For example, "Content-Length: 5" after a 40-byte head gives wanted =
                // 45.
                const std::size_t at = head.find("\r\ncontent-length:");
                wanted = headEnd + (at == std::string::npos ? 0 : std::stoul(head.substr(at + 17)));
            }
        }
        // Bytes beyond wanted stay in request as they arrived.
        if (wanted != std::string::npos && request.size() >= wanted) return true;
        // The idle count resets only when bytes arrive: 5000 / 20 = 250 quiet polls in a row drop
        // the client.
        if (!Readable(fd, kPollMs)) {
            idleMs += kPollMs;
            if (idleMs > kIdleLimitMs) return false;
            continue;
        }
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        idleMs = 0;
        request.append(buffer, static_cast<std::size_t>(n));
    }
    return false;
}

bool IsLoopbackHost(const std::string& host) { return host == "127.0.0.1" || host == "localhost"; }

// "host:port" into its parts; false unless both are there.
bool SplitHostPort(const std::string& authority, std::string& host, int& port) {
    // Splits at the last colon, so "localhost:8080" gives "localhost" and 8080. stoi takes the
    // leading digits, and a port with none makes the split fail.
    const std::size_t colon = authority.rfind(':');
    if (colon == std::string::npos) return false;
    host = authority.substr(0, colon);
    try {
        port = std::stoi(authority.substr(colon + 1));
    } catch (...) {
        return false;
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------
LocalHttpServer::LocalHttpServer(Tls tls) : tls_(tls) {
    if (tls == Tls::On) {
        const Certificate& c = TestCertificate();
        // The TLS server gets the shared certificate and key built by TestCertificate.
        server_ = std::make_unique<httplib::SSLServer>(c.cert, c.key);
    } else {
        server_ = std::make_unique<httplib::Server>();
    }
}

LocalHttpServer::~LocalHttpServer() {
    // Only a started server has a thread to stop and join.
    if (thread_.joinable()) {
        server_->stop();
        thread_.join();
    }
}

void LocalHttpServer::Start() {
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("cannot bind the test server");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() does nothing until the server runs, so wait for it before handing it out.
    while (!server_->is_running()) std::this_thread::sleep_for(1ms);
}

std::string LocalHttpServer::Url(const std::string& path) const {
    // Uses https only for the TLS server; the port is the one Start bound.
    return std::string(tls_ == Tls::On ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
}

// ---------------------------------------------------------------------------------------
RawHttpServer::RawHttpServer(RawResponder responder) : responder_(std::move(responder)) {
    // The listener is bound before the thread starts, so port_ is valid as soon as construction
    // returns, and early clients wait in the backlog.
    listener_ = ListenOnLoopback(port_);
    acceptor_ = std::thread([this] { AcceptLoop(); });
}

RawHttpServer::~RawHttpServer() {
    // Set first, so the accept loop and each Serve thread see it within one poll step. The
    // acceptor is joined before connections_ is walked, as it is the only thread that adds to that
    // list.
    stopping_ = true;
    acceptor_.join();
    for (std::thread& t : connections_) t.join();
    ::close(listener_);
}

std::string RawHttpServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> RawHttpServer::Requests() const {
    // Serve threads append concurrently, so the list is copied under the lock.
    std::lock_guard<std::mutex> lock(lock_);
    return requests_;
}

std::string RawHttpServer::LastRequest() const {
    std::lock_guard<std::mutex> lock(lock_);
    return requests_.empty() ? std::string() : requests_.back();
}

RawResponder RawHttpServer::Echo() {
    return [](const std::string& request) {
        // Sends the received request back as a plain-text body, in one chunk with no delay.
        return std::vector<RawChunk>{{Response("HTTP/1.1 200 OK", {"Content-Type: text/plain"}, request), 0}};
    };
}

std::string RawHttpServer::Response(const std::string& statusLine, const std::vector<std::string>& headers,
                                    const std::string& body) {
    // Content-Length comes from the body's size and Connection: close is always added, so callers
    // pass only other headers. A body "hi" gives "Content-Length: 2".
    std::string out = statusLine + "\r\n";
    for (const std::string& h : headers) out += h + "\r\n";
    out += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    return out;
}

void RawHttpServer::AcceptLoop() {
    while (!stopping_) {
        // Polling instead of a blocking accept lets the loop see stopping_ every 20 ms.
        if (!Readable(listener_, kPollMs)) continue;
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::lock_guard<std::mutex> lock(lock_);
        // Each connection gets its own thread, so slow or delayed responses do not hold up later
        // clients.
        connections_.emplace_back([this, fd] { Serve(fd); });
    }
}

void RawHttpServer::Serve(int fd) {
    std::string request;
    // Only a complete request is recorded and answered; on failure the socket is just shut down
    // and closed.
    if (ReadRequest(fd, stopping_, request)) {
        {
            std::lock_guard<std::mutex> lock(lock_);
            requests_.push_back(request);
        }
        for (const RawChunk& chunk : responder_(request)) {
            // Each chunk first waits its delayMs; a stop during a wait drops that chunk and the
            // rest.
            if (!SleepUnlessStopping(chunk.delayMs, stopping_)) break;
            SendAll(fd, chunk.bytes);
        }
    }
    ::shutdown(fd, SHUT_WR);
    // Let the client read everything before the socket goes.
    for (int i = 0; i < 50 && !stopping_ && Readable(fd, kPollMs);) {
        // i counts reads and stops at 50, so a client that keeps sending cannot hold the thread
        // forever; EOF or an error ends the draining early.
        char sink[512];
        if (::recv(fd, sink, sizeof sink, 0) <= 0) break;
        ++i;
    }
    ::close(fd);
}

// ---------------------------------------------------------------------------------------
ForwardProxy::ForwardProxy(std::optional<std::string> requiredAuthorization)
    : requiredAuthorization_(std::move(requiredAuthorization)) {
    // As in RawHttpServer, the listener is ready before the acceptor thread starts.
    listener_ = ListenOnLoopback(port_);
    acceptor_ = std::thread([this] { AcceptLoop(); });
}

ForwardProxy::~ForwardProxy() {
    stopping_ = true;
    acceptor_.join();
    for (std::thread& t : connections_) t.join();
    ::close(listener_);
}

std::string ForwardProxy::Address() const { return "127.0.0.1:" + std::to_string(port_); }

std::vector<std::string> ForwardProxy::Requests() const {
    std::lock_guard<std::mutex> lock(lock_);
    return requests_;
}

void ForwardProxy::AcceptLoop() {
    while (!stopping_) {
        if (!Readable(listener_, kPollMs)) continue;
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::lock_guard<std::mutex> lock(lock_);
        connections_.emplace_back([this, fd] { Serve(fd); });
    }
}

void ForwardProxy::Serve(int client) {
    std::string request;
    int upstream = -1;
    bool tunnel = false;
    // Loops only while answering 407 challenges. Every other outcome breaks out, either to relay
    // with upstream set or to close while upstream stays -1.
    while (ReadRequest(client, stopping_, request)) {
        {
            std::lock_guard<std::mutex> lock(lock_);
            requests_.push_back(request);
        }
        // The request line is "METHOD target VERSION"; the target lies between the first two
        // spaces.
        const std::size_t lineEnd = request.find("\r\n");
        const std::string line = request.substr(0, lineEnd);
        const std::size_t sp1 = line.find(' ');
        const std::size_t sp2 = line.find(' ', sp1 + 1);
        const std::string method = line.substr(0, sp1);
        const std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);

        if (requiredAuthorization_) {
            const std::string head = request.substr(0, request.find("\r\n\r\n") + 2);
            // The header must appear verbatim: this exact name case, one space, the exact value,
            // and a line of its own.
            if (head.find("\r\nProxy-Authorization: " + *requiredAuthorization_ + "\r\n") == std::string::npos) {
                SendAll(client, "HTTP/1.1 407 Proxy Authentication Required\r\n"
                                "Proxy-Authenticate: Basic realm=\"test\"\r\nContent-Length: 0\r\n\r\n");
                continue;  // the client may answer on this connection
            }
        }
        std::string host;
        int port = 0;
        std::string forward;
        if (method == "CONNECT") {
            // The CONNECT target is "host:port"; one that does not split closes the connection
            // without a reply.
            if (!SplitHostPort(target, host, port)) break;
            tunnel = true;
        } else {
            // Absolute form: http://host:port/path
            if (target.rfind("http://", 0) != 0) break;
            const std::size_t pathAt = target.find('/', 7);
            const std::string authority = target.substr(7, pathAt == std::string::npos ? std::string::npos : pathAt - 7);
            // An authority without a port is taken as the host alone, on port 80.
            if (!SplitHostPort(authority, host, port)) {
                host = authority;
                port = 80;
            }
            // Hop-by-hop lines meant for this proxy are not passed on.
            std::string head = request.substr(0, request.find("\r\n\r\n") + 2);
            // head ends with the last header's "\r\n"; the 2 skips the empty line's "\r\n", so
            // body is whatever followed the head.
            const std::string body = request.substr(head.size() + 2);
            // Origin servers expect the path alone on the request line.
            const std::string path = pathAt == std::string::npos ? "/" : target.substr(pathAt);
            // line.substr(sp2) keeps " HTTP/1.1" or whatever version the client sent.
            std::string kept = method + " " + path + line.substr(sp2) + "\r\n";
            // Starts after the request line, which was rewritten above; each remaining header line
            // is copied unless it is one of the two proxy headers.
            std::size_t from = head.find("\r\n") + 2;
            while (from < head.size()) {
                const std::size_t end = head.find("\r\n", from);
                const std::string l = head.substr(from, end - from);
                const std::string lower = Lower(l);
                if (lower.rfind("proxy-authorization:", 0) != 0 && lower.rfind("proxy-connection:", 0) != 0)
                    kept += l + "\r\n";
                from = end + 2;
            }
            forward = kept + "\r\n" + body;
        }
        // Only loopback hosts are relayed; any other host, or a refused connect, gets 502.
        // upstream is assigned only when the host check passes.
        if (!IsLoopbackHost(host) || (upstream = ConnectLoopback(port)) < 0) {
            SendAll(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            break;
        }
        // A tunnel is acknowledged and then left to the relay; a plain request is forwarded once,
        // rewritten.
        if (tunnel) SendAll(client, "HTTP/1.1 200 Connection established\r\n\r\n");
        else SendAll(upstream, forward);
        break;
    }

    // Relay until either side closes. A plain request is answered once: new bytes from the
    // client end the connection, and the client opens a fresh one for its next request.
    if (upstream >= 0) {
        char buffer[8192];
        while (!stopping_) {
            pollfd p[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
            if (::poll(p, 2, kPollMs) <= 0) continue;
            // A hangup or error counts as readable, so the recv returns 0 or -1 and ends the
            // relay.
            if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
                if (!tunnel) break;
                const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                SendAll(upstream, std::string(buffer, static_cast<std::size_t>(n)));
            }
            if (p[1].revents & (POLLIN | POLLHUP | POLLERR)) {
                // The upstream's close also ends the relay, and the client then sees its write
                // side shut.
                const ssize_t n = ::recv(upstream, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                SendAll(client, std::string(buffer, static_cast<std::size_t>(n)));
            }
        }
        ::close(upstream);
    }
    ::shutdown(client, SHUT_WR);
    ::close(client);
}

}  // namespace TestSupport
