#pragma once
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace NetTest {

// A port on 127.0.0.1 where a connect never completes: the listener's accept queue is
// full (backlog 0, filled with connections nobody accepts), so the system drops further
// handshakes, as a host behind a silent firewall does. Everything closes with the object.
class UnansweredHost {
public:
    UnansweredHost() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener_, 0) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return;
        }
        port_ = ntohs(address.sin_port);
        // Connect until one attempt hangs: from then on the queue stays full.
        for (int i = 0; i < 64; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            fillers_.push_back(fd);
            ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
            pollfd wait{fd, POLLOUT, 0};
            if (::poll(&wait, 1, 300) == 0) {
                ready_ = true;
                return;
            }
        }
    }
    ~UnansweredHost() {
        for (int fd : fillers_) ::close(fd);
        if (listener_ >= 0) ::close(listener_);
    }
    UnansweredHost(const UnansweredHost&) = delete;
    UnansweredHost& operator=(const UnansweredHost&) = delete;

    // False when the system would not let the queue fill (the test cannot run then).
    bool Ready() const { return ready_; }
    int Port() const { return port_; }
    std::string Url(const std::string& path = "/") const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

private:
    int listener_ = -1;
    int port_ = 0;
    bool ready_ = false;
    std::vector<int> fillers_;
};

}  // namespace NetTest
