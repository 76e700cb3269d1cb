// The emulator program as the run command starts it: with one of its ports taken it must
// stop at once, say which port, and end with a failure status, instead of serving the
// other services and leaving the program with an empty tree.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <array>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A TCP socket on 127.0.0.1, optionally listening; closed when it goes.
class Socket {
public:
    // `reusePort`: what another cpp-httplib server, such as an emulator left running,
    // sets on its listening socket.
    explicit Socket(int port = 0, bool listen = false, bool reusePort = false) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int yes = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
        if (reusePort) ::setsockopt(fd_, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof(yes));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
              (!listen || ::listen(fd_, 8) == 0);
        socklen_t length = sizeof(address);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~Socket() { ::close(fd_); }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    bool Ok() const { return ok_; }
    int Port() const { return port_; }

private:
    int fd_ = -1;
    bool ok_ = false;
    int port_ = 0;
};

// Four ports the system had free a moment ago.
std::array<int, 4> FreePorts() {
    Socket a, b, c, d;
    return {a.Port(), b.Port(), c.Port(), d.Port()};
}

constexpr int kRunBoundMs = 20000;  // only a bound on a broken run; a good run ends at once

struct EmulatorRun {
    bool ended = false;    // the program ended by itself
    bool serving = false;  // it said it serves
    int exitCode = -1;
    std::string out, err;
};

// Starts the emulator on `ports` (server, share, push, share over TLS) and waits until it
// either ends or says it serves; in the second case it is stopped with SIGTERM.
EmulatorRun RunEmulator(const std::array<int, 4>& ports) {
    QProcess process;
    process.start(QStringLiteral(TAVRIN_EMULATOR_PROGRAM),
                  {"--server-port", QString::number(ports[0]), "--share-port", QString::number(ports[1]),
                   "--push-port", QString::number(ports[2]), "--share-tls-port", QString::number(ports[3])});
    EmulatorRun run;
    if (!process.waitForStarted(kRunBoundMs)) return run;
    QElapsedTimer timer;
    timer.start();
    while (!run.ended && !run.serving && timer.elapsed() < kRunBoundMs) {
        run.ended = process.waitForFinished(50);
        run.out += process.readAllStandardOutput().toStdString();
        run.serving = run.out.find("tavrin-emulator: server") != std::string::npos;
    }
    if (!run.ended) {
        process.terminate();
        if (!process.waitForFinished(kRunBoundMs)) {
            process.kill();
            process.waitForFinished(kRunBoundMs);
        }
    }
    run.out += process.readAllStandardOutput().toStdString();
    run.err = process.readAllStandardError().toStdString();
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return run;
}

TEST(EmulatorProgram, ServesOnFreePortsUntilTerminated) {
    const std::array<int, 4> ports = FreePorts();
    const EmulatorRun run = RunEmulator(ports);
    ASSERT_TRUE(run.serving) << run.err;
    EXPECT_NE(run.out.find("server 127.0.0.1:" + std::to_string(ports[0])), std::string::npos) << run.out;
    EXPECT_EQ(run.exitCode, 0);
}

struct TakenPortCase {
    const char* name;
    int taken;            // which of the four ports is held
    bool heldByLikeKind;  // held by a listener that allows port sharing (a stale emulator)
    const char* service;  // how the message names the service on that port
};

void PrintTo(const TakenPortCase& c, std::ostream* os) { *os << c.name; }

class EmulatorTakenPort : public ::testing::TestWithParam<TakenPortCase> {};

TEST_P(EmulatorTakenPort, StopsWithAMessageNamingThePort) {
    const TakenPortCase& c = GetParam();
    const std::array<int, 4> ports = FreePorts();
    const Socket holder(ports[static_cast<std::size_t>(c.taken)], true, c.heldByLikeKind);
    ASSERT_TRUE(holder.Ok());

    const EmulatorRun run = RunEmulator(ports);
    ASSERT_TRUE(run.ended) << "still serving with port " << ports[static_cast<std::size_t>(c.taken)]
                           << " taken; said: " << run.out;
    EXPECT_FALSE(run.serving) << run.out;
    EXPECT_NE(run.exitCode, 0);
    const std::string port = std::to_string(ports[static_cast<std::size_t>(c.taken)]);
    EXPECT_NE(run.err.find("port " + port + " on 127.0.0.1 (the " + c.service + ") is taken"), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("nothing is served"), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Ports, EmulatorTakenPort,
    ::testing::Values(TakenPortCase{"ServerPortHeldByAnotherProgram", 0, false, "program's server"},
                      TakenPortCase{"SharePortHeldByAnotherProgram", 1, false, "file-sharing service"},
                      TakenPortCase{"ServerPortHeldByAStaleEmulator", 0, true, "program's server"},
                      TakenPortCase{"SharePortHeldByAStaleEmulator", 1, true, "file-sharing service"},
                      TakenPortCase{"PushPortHeldByAStaleEmulator", 2, true, "push service"},
                      TakenPortCase{"TlsPortHeldByAStaleEmulator", 3, true, "file-sharing service over TLS"}),
    [](const ::testing::TestParamInfo<TakenPortCase>& info) { return std::string(info.param.name); });

}  // namespace
