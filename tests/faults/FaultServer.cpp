/*
 * Runs a loopback HTTP server that misbehaves in one chosen way. The constructor binds a
 * kernel-chosen port and starts an acceptor thread, which gives each accepted connection a thread
 * of its own running Serve. Serve reads the request head, then either redirects "/file/" paths or
 * acts out the fault, and finally half-closes and drains the socket. Every wait loop polls in
 * short slices and rechecks the shared stopping_ flag, so the destructor can set that flag and
 * join every thread even while a connection hangs.
 */
#include "faults/FaultServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace Faults {
namespace {

// Each loop waits at most this long before it checks stopping_ again, so the joins in the
// destructor end within about one interval.
constexpr int kPollMs = 50;

bool Readable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
}

void SendAll(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL makes a send to a client that has gone away fail with EPIPE instead of
        // raising SIGPIPE, which would kill the test process; on any error the rest of the
        // response is dropped.
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
    }
}

// Reads up to the end of a request head, or whatever arrives first when the client does
// not speak HTTP (a TLS client hello). False when the client went away or we stop.
bool ReadHead(int fd, const std::atomic<bool>& stopping, std::string& head, bool anyBytes) {
    char buffer[4096];
    while (!stopping) {
        if (!Readable(fd, kPollMs)) continue;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        head.append(buffer, static_cast<std::size_t>(n));
        // A TLS client hello never contains a blank line, so in that mode the first chunk that
        // arrives counts as the whole head.
        if (anyBytes || head.find("\r\n\r\n") != std::string::npos) return true;
    }
    return false;
}

std::string PathOf(const std::string& head) {
    const std::size_t sp1 = head.find(' ');
    const std::size_t sp2 = head.find(' ', sp1 + 1);
    // For "GET /file/x HTTP/1.1", sp1 is 3 and sp2 is 11, so the result is substr(4, 7), which is
    // "/file/x"; a head without two spaces falls back to "/".
    if (sp1 == std::string::npos || sp2 == std::string::npos) return "/";
    return head.substr(sp1 + 1, sp2 - sp1 - 1);
}

std::string Head(const std::string& status, std::size_t length, const std::string& extra = "") {
    return "HTTP/1.1 " + status + "\r\nContent-Type: application/pdf\r\nContent-Length: " +
           std::to_string(length) + "\r\n" + extra + "Connection: close\r\n\r\n";
}

void WaitUntilStopping(int fd, const std::atomic<bool>& stopping) {
    char sink[512];
    while (!stopping) {
        // This returns early once the client closes or errors, so a hanging fault ends as soon as
        // the client gives up and does not wait for the destructor.
        if (Readable(fd, kPollMs) && ::recv(fd, sink, sizeof sink, 0) <= 0) return;
    }
}

}  // namespace

const char* FaultName(Fault fault) {
    switch (fault) {
        case Fault::Silent: return "Silent";
        case Fault::HalfHeader: return "HalfHeader";
        case Fault::LongBody: return "LongBody";
        case Fault::ShortBody: return "ShortBody";
        case Fault::ResetMidBody: return "ResetMidBody";
        case Fault::TlsFailure: return "TlsFailure";
        case Fault::RedirectLoop: return "RedirectLoop";
    }
    return "?";
}

std::string FaultServer::DefaultBody() {
    std::string body = "%PDF-1.4\n";
    while (body.size() < 256 * 1024) body += "% filler line of a drawing that never completes\n";
    // The loop overshoots 256 KiB by part of a filler line; cutting it here makes the body exactly
    // 262144 bytes.
    body.resize(256 * 1024);
    return body;
}

FaultServer::FaultServer(Fault fault, std::string body) : fault_(fault), body_(std::move(body)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("cannot listen on 127.0.0.1");
    // The zeroed address asked for port 0, so the kernel picked a free port, and getsockname reads
    // that port back.
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { AcceptLoop(); });
}

FaultServer::~FaultServer() {
    stopping_ = true;
    // The acceptor is joined first, so no thread can be added to threads_ while the loop below
    // walks it.
    acceptor_.join();
    for (std::thread& t : threads_) t.join();
    ::close(listener_);
}

std::string FaultServer::Url(const std::string& path, bool https) const {
    return std::string(https ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
}

void FaultServer::AcceptLoop() {
    while (!stopping_) {
        if (!Readable(listener_, kPollMs)) continue;
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        ++connections_;
        std::lock_guard<std::mutex> lock(lock_);
        threads_.emplace_back([this, fd] { Serve(fd); });
    }
}

void FaultServer::Serve(int fd) {
    std::string head;
    if (ReadHead(fd, stopping_, head, fault_ == Fault::TlsFailure)) {
        const std::string path = PathOf(head);
        const std::string half = body_.substr(0, body_.size() / 2);
        // Under TlsFailure the head is a client hello and not a request, so its path is never
        // treated as a redirect.
        if (fault_ != Fault::TlsFailure && path.rfind("/file/", 0) == 0) {
            SendAll(fd, "HTTP/1.1 302 Found\r\nLocation: " + Url("/dl/atlas.pdf") +
                            "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        } else {
            switch (fault_) {
                case Fault::Silent:
                    WaitUntilStopping(fd, stopping_);
                    break;
                case Fault::HalfHeader: {
                    const std::string whole = Head("200 OK", body_.size());
                    SendAll(fd, whole.substr(0, whole.size() / 2));
                    WaitUntilStopping(fd, stopping_);
                    break;
                }
                case Fault::LongBody:
                    // Sends 64 KiB past the declared length; a client that honours Content-Length
                    // keeps exactly body_.
                    SendAll(fd, Head("200 OK", body_.size()) + body_ + std::string(64 * 1024, 'X'));
                    break;
                case Fault::ShortBody:
                    SendAll(fd, Head("200 OK", body_.size()) + half);
                    break;
                case Fault::ResetMidBody: {
                    SendAll(fd, Head("200 OK", body_.size()) + half);
                    // Give the client the half before the reset discards what is unread.
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    // A linger of zero seconds makes close send a reset instead of an orderly FIN.
                    const linger reset{1, 0};
                    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
                    ::close(fd);
                    return;
                }
                case Fault::TlsFailure:
                    SendAll(fd, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
                    break;
                case Fault::RedirectLoop:
                    // The Location header points back at the same path, so a client that follows
                    // it never reaches a body.
                    SendAll(fd, "HTTP/1.1 302 Found\r\nLocation: " + Url(path) +
                                    "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                    break;
            }
        }
    }
    ::shutdown(fd, SHUT_WR);
    // Closing a socket that still holds unread request bytes would send a reset that can discard
    // the response in flight; draining for up to 20 polls, about one second, avoids that.
    for (int i = 0; i < 20 && !stopping_ && Readable(fd, kPollMs); ++i) {
        char sink[512];
        if (::recv(fd, sink, sizeof sink, 0) <= 0) break;
    }
    ::close(fd);
}

}  // namespace Faults
