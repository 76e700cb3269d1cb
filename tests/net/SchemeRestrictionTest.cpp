#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "download/CompletionEvent.h"
#include "download/HttpDownloader.h"
#include "http/WebAccess.h"
#include "http/WebAccessByRequestObject.h"
#include "http/WebAccessNoCache.h"
#include "retrieval/PlainPageRead.h"
#include "retrieval/RedirectProbe.h"
#include "support/LocalServer.h"
#include "support/TempDir.h"

// Every transfer of the program, and every redirect it follows, keeps to http and https:
// a link or a redirect naming a local file or another protocol is never followed, and
// nothing it could deliver reaches a file or a caller.
namespace {

using namespace std::chrono_literals;
using TestSupport::RawChunk;
using TestSupport::RawHttpServer;

constexpr char kSecret[] = "SECRET-OF-ANOTHER-SCHEME";

// A host on 127.0.0.1 for the other protocols: it counts the connections it gets and
// sends a few bytes on each at once (what a gopher server sends back for any selector;
// an ftp client takes them for a strange greeting), then closes it.
class OtherSchemeHost {
public:
    OtherSchemeHost() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) == 0 && ::listen(listener_, 16) == 0 &&
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            port_ = ntohs(address.sin_port);
        }
        acceptor_ = std::thread([this] { AcceptLoop(); });
    }
    ~OtherSchemeHost() {
        stopping_ = true;
        acceptor_.join();
        ::close(listener_);
    }
    OtherSchemeHost(const OtherSchemeHost&) = delete;
    OtherSchemeHost& operator=(const OtherSchemeHost&) = delete;

    int Port() const { return port_; }
    int Connections() const { return connections_.load(); }

private:
    void AcceptLoop() {
        while (!stopping_) {
            pollfd wait{listener_, POLLIN, 0};
            if (::poll(&wait, 1, 20) <= 0) continue;
            const int socket = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (socket < 0) continue;
            ++connections_;
            const std::string reply = std::string(kSecret) + "\r\n";
            (void)::send(socket, reply.data(), reply.size(), MSG_NOSIGNAL);
            ::shutdown(socket, SHUT_WR);
            ::close(socket);
        }
    }

    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    std::thread acceptor_;
};

struct SchemeCase {
    const char* name;
    const char* scheme;
};

void PrintTo(const SchemeCase& c, std::ostream* out) { *out << c.scheme; }

class SchemeRestriction : public ::testing::TestWithParam<SchemeCase> {
protected:
    void SetUp() override {
        secretFile = dir.Write("secret.txt", std::string(kSecret) + "\n");
        redirector = std::make_unique<RawHttpServer>([this](const std::string&) {
            return std::vector<RawChunk>{
                {RawHttpServer::Response("HTTP/1.1 302 Found", {"Location: " + Elsewhere()}, "moved"), 0}};
        });
    }

    // The address of the other scheme: a file of this test, or the other host.
    std::string Elsewhere() const {
        const std::string scheme = GetParam().scheme;
        if (scheme == "file") return "file://" + secretFile;
        return scheme + "://127.0.0.1:" + std::to_string(host.Port()) + "/1secret.txt";
    }
    std::string Redirect() const { return redirector->Url("/go"); }

    void ExpectNotFollowed(const std::string& what) const { EXPECT_EQ(host.Connections(), 0) << what; }

    Download::DownloadOutcome DownloadTo(const std::string& url, const std::string& name,
                                         Download::WriteMode mode) const {
        Download::HttpDownloader downloader;
        Download::CompletionEvent completion;
        Download::DownloadOptions options;
        options.writeMode = mode;
        options.connectTimeout = 5000ms;
        downloader.Start(url, dir.AsText() + "/" + name, std::nullopt, 1,
                         completion, options);
        EXPECT_TRUE(completion.WaitFor(30s));
        downloader.Stop();
        return downloader.Outcome();
    }

    TestSupport::TempDir dir;
    std::string secretFile;
    OtherSchemeHost host;
    std::unique_ptr<RawHttpServer> redirector;  // last: stops before what it reads
};

TEST_P(SchemeRestriction, DownloaderFollowsNeitherTheLinkNorARedirectAndWritesNoFile) {
    const struct {
        const char* label;
        Download::WriteMode mode;
    } modes[] = {{"in place", Download::WriteMode::InPlace},
                 {"replacing", Download::WriteMode::ReplaceWhenComplete},
                 {"resumable", Download::WriteMode::Resumable}};
    for (const auto& mode : modes) {
        for (const std::string& url : {Elsewhere(), Redirect()}) {
            const std::string what = std::string(mode.label) + " " + url;
            EXPECT_EQ(DownloadTo(url, "atlas.pdf", mode.mode), Download::DownloadOutcome::Failed) << what;
            EXPECT_FALSE(dir.Exists("atlas.pdf")) << what;
            EXPECT_FALSE(dir.Exists("atlas.pdf.part")) << what;
            EXPECT_FALSE(dir.Exists("atlas.pdf.part.info")) << what;
            ExpectNotFollowed(what);
            // Whatever a failure left behind goes, so the next case is judged on its own.
            for (const char* name : {"atlas.pdf", "atlas.pdf.part", "atlas.pdf.part.info"})
                ::unlink((dir.Path() + "/" + name).c_str());
        }
    }
}

// The share page read and the redirect probe: the first steps of resolving a share link.
TEST_P(SchemeRestriction, ShareLinkRequestsFollowNeitherTheLinkNorARedirect) {
    for (const std::string& url : {Elsewhere(), Redirect()}) {
        EXPECT_EQ(Retrieval::ReadPlainPage(url), "") << url;
        ExpectNotFollowed("page read of " + url);
    }
    Retrieval::ProbeTimeouts timeouts;
    timeouts.resolve = timeouts.connect = timeouts.send = timeouts.receive = 2000ms;
    EXPECT_EQ(Retrieval::ProbeRedirect(Elsewhere(), timeouts), "");
    ExpectNotFollowed("probe of " + Elsewhere());
    // The probe reports where a redirect points without going there.
    EXPECT_EQ(Retrieval::ProbeRedirect(Redirect(), timeouts), Elsewhere());
    ExpectNotFollowed("probe of " + Redirect());
}

// The web-access routines follow redirects hop by hop themselves; the hop to the other
// scheme is not made, and what comes back is the redirect's own answer.
TEST_P(SchemeRestriction, WebAccessRoutinesDoNotFollowARedirect) {
    const Text url = Redirect();
    EXPECT_EQ(Http::WebAccess(url), "moved");
    ExpectNotFollowed("web access");
    EXPECT_EQ(Http::WebAccessNoCache(url), "moved");
    ExpectNotFollowed("no-cache web access");
    int status = 0;
    Http::RequestObjectArgs args;
    args.status = &status;
    EXPECT_EQ(Http::WebAccessByRequestObject(url, args), "moved");
    EXPECT_EQ(status, 302);
    ExpectNotFollowed("request-object web access");
}

INSTANTIATE_TEST_SUITE_P(Schemes, SchemeRestriction,
                         ::testing::Values(SchemeCase{"File", "file"}, SchemeCase{"Ftp", "ftp"},
                                           SchemeCase{"Gopher", "gopher"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
