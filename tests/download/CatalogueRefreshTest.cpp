/*
 * Drives Catalogue::CatalogueFetch against local HTTP servers. Each test starts a fetch with a
 * callback, pumps Qt events until the callback reports Arrived or Failed, and on Arrived rebuilds
 * the tree and links with RebuildFromCatalogue, as the window does. Downloads run through a shared
 * Download::DownloadTaskList. The fetch works in the temporary run folder, where ZXData.ini,
 * ZXData.ini.prev and the ".new" files are checked afterwards. Failure cases (bad status, cut or
 * empty body, a body that is not a catalogue, an announced length past the limit) must leave
 * files, tree and links untouched and leave a reason in LastFailure. Race cases use a slow
 * versioned server and a reader thread to show that readers only ever see whole versions and that
 * Start is refused while a download runs.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "catalogue/CatalogueRefresh.h"
#include "download/DownloadServer.h"
#include "download/DownloadTaskList.h"
#include "support/LocalServer.h"
#include "support/MessageRecorder.h"
#include "support/TempDir.h"
#include "model/TreeModel.h"

namespace {

using TestSupport::Gbk;

// The file each CatalogueRefreshTest starts with, so a failed fetch can be checked against it byte
// for byte.
const std::string kOldCatalogue = "[0]\r\ntest=Old@@-1\r\n";

// Polls done every 5 ms, processing Qt events between checks so work queued to this thread can
// run. Returns false once limit (20 s by default) passes without done() turning true.
bool WaitWithEvents(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class CatalogueRefreshTest : public ::testing::Test {
protected:
    // Seeds one file, one item "Old" and one link "old-link", so a failure can be shown to leave
    // all three as they were.
    void SetUp() override {
        dir.Write("ZXData.ini", kOldCatalogue);
        tree.AddItem(std::nullopt, "Old");
        links.push_back("old-link");
    }
    // One fetch to its end; an arrived catalogue is put into the tree as the window does.
    std::optional<Catalogue::FetchEnd> Refresh(const std::string& path) {
        // Returns nullopt both when Start refuses and when no end arrives in time, which keeps
        // those cases apart from a reported Failed.
        fetch.SetUrl(server.Url(path));
        std::optional<Catalogue::FetchEnd> end;
        if (!fetch.Start([&](Catalogue::FetchEnd e) { end = e; })) return std::nullopt;
        if (!WaitWithEvents([&] { return end.has_value(); })) return std::nullopt;
        // Only an arrival rebuilds; on Failed the tree and links are not touched.
        if (end == Catalogue::FetchEnd::Arrived) Catalogue::RebuildFromCatalogue(tree, links, dir.AsText());
        return end;
    }

    TestSupport::TempDir dir;
    TestSupport::MessageRecorder messages;
    DownloadTest::DownloadServer server;
    Download::DownloadTaskList tasks;
    // Declared after dir and tasks, because members are built in declaration order and this one is
    // built from both.
    Catalogue::CatalogueFetch fetch{dir.AsText(), Catalogue::DownloadsOn(tasks)};
    Model::TreeModel tree;
    Catalogue::ShareLinkList links;
};

TEST_F(CatalogueRefreshTest, CompleteDownloadReplacesTheCatalogueAndRebuildsTreeAndLinks) {
    const std::string fresh = Gbk("[0]\r\ntest=标准图集@@-1\r\n[1]\r\ntest=建筑@@0\r\n[2]\r\ntest=甲图集@@1%%L1\r\n");
    server.SetCatalogue(fresh);
    EXPECT_EQ(Refresh("/catalogue"), Catalogue::FetchEnd::Arrived);
    EXPECT_EQ(fetch.LastFailure(), "");
    EXPECT_EQ(dir.Read("ZXData.ini"), fresh);
    EXPECT_FALSE(dir.Exists("ZXData.ini.new"));
    // The catalogue it replaced stays beside it, to tell what changed.
    EXPECT_EQ(dir.Read("ZXData.ini.prev"), kOldCatalogue);
    ASSERT_EQ(tree.ItemCount(), 3);
    EXPECT_EQ(tree.ItemText(0), Gbk("标准图集"));
    // Item 0 carries no mark, and item 2 is marked absent because no PDF was put in the download
    // folder.
    EXPECT_EQ(tree.ItemText(2), Gbk("[×]甲图集"));
    // Item 1 has item 2 as a child, so the rebuild left it expanded.
    EXPECT_TRUE(tree.IsExpanded(1));
    EXPECT_EQ(links, Catalogue::ShareLinkList{"L1"});
    // Telling the user is the window's business: the fetch itself says nothing.
    EXPECT_TRUE(messages.Messages().empty());
}

// A fetch that brings nothing whole reports Failed with the download's reason, as soon as
// the download has ended, and leaves ZXData.ini, the tree and the links as they were.
struct FailedFetchCase {
    const char* name;
    std::string path;
    const char* reason;  // empty: libcurl's words, whatever they are
};

class CatalogueFetchFailureTest : public CatalogueRefreshTest,
                                  public ::testing::WithParamInterface<FailedFetchCase> {};

TEST_P(CatalogueFetchFailureTest, FailedFetchReportsWhyAndKeepsTheFile) {
    // The error page with status 500 is what "/catalogue" answers; each case's path decides what
    // its request meets.
    server.SetCatalogue("<html>server error</html>", 500);
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(Refresh(GetParam().path), Catalogue::FetchEnd::Failed);
    // The end must come within 5 s of starting, that is when the download ends, not after some
    // later timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
    // An empty expected reason only requires that some reason was given.
    if (*GetParam().reason) {
        EXPECT_EQ(fetch.LastFailure(), GetParam().reason);
    } else {
        EXPECT_FALSE(fetch.LastFailure().empty());
    }
    EXPECT_FALSE(fetch.Running());
    EXPECT_EQ(dir.Read("ZXData.ini"), kOldCatalogue);
    EXPECT_FALSE(dir.Exists("ZXData.ini.new"));
    ASSERT_EQ(tree.ItemCount(), 1);
    EXPECT_EQ(tree.ItemText(0), "Old");
    EXPECT_EQ(links, Catalogue::ShareLinkList{"old-link"});
    EXPECT_TRUE(messages.Messages().empty());
}

INSTANTIATE_TEST_SUITE_P(Fetches, CatalogueFetchFailureTest,
                         ::testing::Values(FailedFetchCase{"ErrorStatus", "/catalogue", "HTTP status 500 Internal Server Error"},
                                           FailedFetchCase{"CutOff", "/cut/3000", ""},
                                           FailedFetchCase{"EmptyBody", "/empty", "no whole catalogue arrived"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// A 200 whose body does not read as a catalogue (a portal's page, a catalogue cut short)
// is never installed: ZXData.ini and ZXData.ini.prev stay byte for byte however often it
// comes, and the fetch fails as a failed fetch does, with the reason.
struct NotACatalogueCase {
    const char* name;
    std::string body;
    bool announced;      // with Content-Length; else chunked, ending cleanly where it was cut
    const char* reason;  // part of LastFailure
};

class NotACatalogueTest : public CatalogueRefreshTest, public ::testing::WithParamInterface<NotACatalogueCase> {
protected:
    // Adds a ZXData.ini.prev with its own content, so any rotation of the previous file would
    // show. The route sends the case body either with a Content-Length or chunked.
    void SetUp() override {
        CatalogueRefreshTest::SetUp();
        dir.Write("ZXData.ini.prev", kPrevious);
        // GetParam is static in WithParamInterface, so the handler reads the running case without
        // capturing the fixture.
        page.Routes().Get("/ZXData.ini", [](const httplib::Request&, httplib::Response& response) {
            const NotACatalogueCase& c = GetParam();
            if (c.announced) return response.set_content(c.body, "text/html");
            auto body = std::make_shared<std::string>(c.body);
            // Writes all that is left from offset at once. The next call, with offset at the end,
            // calls done, so the chunked stream ends cleanly and the cut is invisible at the
            // transport.
            response.set_chunked_content_provider("text/plain", [body](std::size_t offset, httplib::DataSink& sink) {
                if (offset >= body->size()) {
                    sink.done();
                    return true;
                }
                return sink.write(body->data() + offset, body->size() - offset);
            });
        });
        page.Start();
    }

    const std::string kPrevious = "[0]\r\ntest=Older@@-1\r\n";
    TestSupport::LocalHttpServer page;
};

TEST_P(NotACatalogueTest, IsNeverInstalledAndBothFilesStay) {
    // Two rounds: a second refusal must still leave both files alone. If the first round had
    // rotated ZXData.ini into prev, the second round would reveal it.
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        fetch.SetUrl(page.Url("/ZXData.ini"));
        std::optional<Catalogue::FetchEnd> end;
        ASSERT_TRUE(fetch.Start([&](Catalogue::FetchEnd e) { end = e; }));
        ASSERT_TRUE(WaitWithEvents([&] { return end.has_value(); }));
        EXPECT_EQ(end, Catalogue::FetchEnd::Failed);
        EXPECT_THAT(fetch.LastFailure(), ::testing::HasSubstr(GetParam().reason));
        EXPECT_EQ(dir.Read("ZXData.ini"), kOldCatalogue);
        EXPECT_EQ(dir.Read("ZXData.ini.prev"), kPrevious);
        EXPECT_FALSE(dir.Exists("ZXData.ini.new"));
        // No partial download may be left behind either.
        EXPECT_FALSE(dir.Exists("ZXData.ini.new.part"));
    }
    ASSERT_EQ(tree.ItemCount(), 1);
    EXPECT_EQ(links, Catalogue::ShareLinkList{"old-link"});
    EXPECT_TRUE(messages.Messages().empty());
}

// Two complete entries; the cut cases append a third entry that stops at different points.
const std::string kWholeStart = "[0]\r\ntest=A@@-1\r\n[1]\r\ntest=B@@0\r\n";

// A chunked body that stops mid-line fails with "gave no length". One that stops at a line break,
// leaving section 2 without "test", fails naming entry 2 of 3 sections. An HTML page with a
// bracketed line counts as one section, so it fails at entry 0 of 1.
INSTANTIATE_TEST_SUITE_P(
    Bodies, NotACatalogueTest,
    ::testing::Values(
        NotACatalogueCase{"HtmlPage",
                          "<!DOCTYPE html>\r\n<html><head><title>Wi-Fi</title></head>\r\n<body>Log in</body></html>\r\n",
                          true, "no section"},
        NotACatalogueCase{"HtmlPageWithBrackets", "<html>\r\n<!--\r\n[if IE]\r\n-->\r\n</html>\r\n", true,
                          "entry 0 of 1"},
        NotACatalogueCase{"NoEntry", "[0]\r\nname=A\r\n", true, "entry 0 of 1"},
        NotACatalogueCase{"Blank", "\r\n", true, "no section"},
        NotACatalogueCase{"CutInAValue", kWholeStart + "[2]\r\ntest=C@@1%%http://sh", false, "gave no length"},
        NotACatalogueCase{"CutInASectionName", kWholeStart + "[2", false, "gave no length"},
        NotACatalogueCase{"CutAfterASectionName", kWholeStart + "[2]\r\n", false, "entry 2 of 3"},
        NotACatalogueCase{"CutAfterAKey", kWholeStart + "[2]\r\ntest\r\n", false, "entry 2 of 3"}),
    [](const auto& info) { return std::string(info.param.name); });

// A whole catalogue is installed however it comes: with a length, even without a line
// break after its last value (a file edited by hand), and without a length when it ends at
// one.
TEST_F(CatalogueRefreshTest, AWholeCatalogueIsInstalledWithOrWithoutALength) {
    // No line break after the last value; served with a Content-Length.
    const std::string lastLineOpen = "[0]\r\ntest=A@@-1\r\n[1]\r\ntest=B@@0%%L2";
    // Ends at a line break; served chunked, so its length is never announced.
    const std::string chunked = "[0]\r\ntest=C@@-1\r\n[1]\r\ntest=D@@0%%L3\r\n";
    TestSupport::LocalHttpServer page;
    page.Routes().Get("/announced", [&](const httplib::Request&, httplib::Response& response) {
        response.set_content(lastLineOpen, "text/plain");
    });
    page.Routes().Get("/chunked", [&](const httplib::Request&, httplib::Response& response) {
        // Captures chunked by reference. page is declared after both strings, so it is destroyed
        // before them.
        response.set_chunked_content_provider("text/plain", [&](std::size_t offset, httplib::DataSink& sink) {
            if (offset >= chunked.size()) {
                sink.done();
                return true;
            }
            return sink.write(chunked.data() + offset, chunked.size() - offset);
        });
    });
    page.Start();
    // Each body must be installed exactly as sent, so ZXData.ini ends up equal to it byte for
    // byte.
    for (const auto& [path, body] : {std::pair{"/announced", lastLineOpen}, std::pair{"/chunked", chunked}}) {
        SCOPED_TRACE(path);
        fetch.SetUrl(page.Url(path));
        std::optional<Catalogue::FetchEnd> end;
        ASSERT_TRUE(fetch.Start([&](Catalogue::FetchEnd e) { end = e; }));
        ASSERT_TRUE(WaitWithEvents([&] { return end.has_value(); }));
        EXPECT_EQ(end, Catalogue::FetchEnd::Arrived) << fetch.LastFailure();
        EXPECT_EQ(dir.Read("ZXData.ini"), body);
    }
}

// A catalogue announced past 64 MiB is refused before any of it is written.
TEST_F(CatalogueRefreshTest, ACatalogueAnnouncedPastItsLimitIsRefused) {
    // 67108865 is 64 MiB (67,108,864) plus one byte, the smallest announced length past the limit.
    // The body sent falls far short of it, so the refusal has to come from the header.
    TestSupport::RawHttpServer huge([](const std::string&) {
        return std::vector<TestSupport::RawChunk>{
            {"HTTP/1.1 200 OK\r\nContent-Length: 67108865\r\n\r\n[0]\r\ntest=A@@-1\r\n", 0},
            {std::string(1000, 'z'), 60000}};
    });
    fetch.SetUrl(huge.Url("/ZXData.ini"));
    std::optional<Catalogue::FetchEnd> end;
    ASSERT_TRUE(fetch.Start([&](Catalogue::FetchEnd e) { end = e; }));
    ASSERT_TRUE(WaitWithEvents([&] { return end.has_value(); }));
    EXPECT_EQ(end, Catalogue::FetchEnd::Failed);
    EXPECT_THAT(fetch.LastFailure(), ::testing::HasSubstr("announced length of 67108865 bytes"));
    EXPECT_EQ(dir.Read("ZXData.ini"), kOldCatalogue);
    EXPECT_FALSE(dir.Exists("ZXData.ini.new"));
}

// ---------------------------------------------------------------------------------------
// Refreshes racing a slow server. The n-th request gets catalogue version n, sent in small
// pieces some time apart, so a download is still running while the test clicks again;
// version 0 is the file the test starts with. A reader thread opens ZXData.ini over and
// over and notes every content that is not one whole version.

std::string Version(int version) {
    // Each version has 200 entries named "V<version>-<k>". Entry 0 is top level and all others sit
    // under it. Every version therefore has distinct bytes, and is several kilobytes long, so
    // sending it takes many 512-byte pieces.
    std::ostringstream out;
    for (int k = 0; k < 200; ++k)
        out << "[" << k << "]\r\ntest=V" << version << "-" << k << (k == 0 ? "@@-1" : "@@0") << "\r\n";
    return out.str();
}

class VersionedCatalogueServer {
public:
    static constexpr std::size_t kPiece = 512;
    static constexpr auto kPieceDelay = std::chrono::milliseconds(40);

    VersionedCatalogueServer() {
        server_.Routes().Get("/ZXData.ini", [this](const httplib::Request&, httplib::Response& response) {
            // requests_ is atomic because handlers run on the server's threads. The first request
            // gets version 1, leaving version 0 for the starting file.
            auto body = std::make_shared<std::string>(Version(++requests_));
            response.set_content_provider(
                body->size(), "text/plain",
                [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                    // Each call waits 40 ms and writes at most 512 bytes; the provider is called
                    // again from the advanced offset until the whole body is sent.
                    std::this_thread::sleep_for(kPieceDelay);
                    return sink.write(body->data() + offset, std::min(kPiece, length));
                });
        });
        server_.Start();
    }
    std::string Url() const { return server_.Url("/ZXData.ini"); }
    int Requests() const { return requests_.load(); }
    // A reader may see any version fetched so far, or version 0, so content is compared against
    // each of them.
    bool IsWhole(const std::string& content) const {
        for (int v = 0; v <= requests_.load(); ++v)
            if (content == Version(v)) return true;
        return false;
    }

private:
    TestSupport::LocalHttpServer server_;
    std::atomic<int> requests_{0};
};

class WholeFileWatch {
public:
    // The thread reopens path until stopped, counting every read and every content that is no
    // whole version. A file seen empty or half written counts as broken.
    WholeFileWatch(std::string path, const VersionedCatalogueServer& server) {
        reader_ = std::thread([this, path = std::move(path), &server] {
            while (!stop_.load()) {
                std::ifstream file(path, std::ios::binary);
                if (!file) continue;  // not there yet (start-up)
                const std::string content{std::istreambuf_iterator<char>(file), {}};
                ++reads_;
                if (!server.IsWhole(content)) ++broken_;
            }
        });
    }
    // Stopping here joins the thread even when an assertion leaves the test early.
    ~WholeFileWatch() { Stop(); }
    void Stop() {
        stop_.store(true);
        // The joinable check lets Stop run twice: once explicitly and once from the destructor.
        if (reader_.joinable()) reader_.join();
    }
    int Reads() const { return reads_.load(); }
    int Broken() const { return broken_.load(); }

private:
    std::atomic<bool> stop_{false};
    std::atomic<int> reads_{0};
    std::atomic<int> broken_{0};
    std::thread reader_;
};

class CatalogueRaceTest : public ::testing::Test {
protected:
    void SetUp() override { dir.Write("ZXData.ini", Version(0)); }
    std::string CataloguePath() const { return dir.Path() + "/ZXData.ini"; }
    Catalogue::CatalogueDownloads Downloads() { return Catalogue::DownloadsOn(tasks); }

    TestSupport::TempDir dir;
    TestSupport::MessageRecorder messages;
    VersionedCatalogueServer server;
    Model::TreeModel tree;
    Catalogue::ShareLinkList links;
    // Last: cancels and joins downloads still running before the rest goes.
    Download::DownloadTaskList tasks;
};

TEST_F(CatalogueRaceTest, BackgroundFetchRefusesASecondStartAndReplacesOnlyWholeFiles) {
    Catalogue::CatalogueFetch fetch(dir.AsText(), Downloads());
    fetch.SetUrl(server.Url());
    WholeFileWatch watch(CataloguePath(), server);
    for (int round = 1; round <= 3; ++round) {
        std::vector<Catalogue::FetchEnd> ends;
        ASSERT_TRUE(fetch.Start([&](Catalogue::FetchEnd end) { ends.push_back(end); }));
        // Clicks while it runs start nothing.
        EXPECT_TRUE(fetch.Running());
        // The refused Start must not call its callback, so ends holds exactly one Arrived per
        // round.
        EXPECT_FALSE(fetch.Start([&](Catalogue::FetchEnd end) { ends.push_back(end); }));
        ASSERT_TRUE(WaitWithEvents([&] { return !ends.empty(); }));
        EXPECT_EQ(ends, std::vector<Catalogue::FetchEnd>{Catalogue::FetchEnd::Arrived});
        // Round n finds version n because refused starts sent no request; the count of 3 below
        // confirms it.
        EXPECT_TRUE(dir.Read("ZXData.ini") == Version(round)) << round;
        EXPECT_FALSE(dir.Exists("ZXData.ini.new"));
    }
    watch.Stop();
    EXPECT_EQ(server.Requests(), 3);
    // No broken reads means the reader never caught ZXData.ini between two versions.
    EXPECT_EQ(watch.Broken(), 0) << "of " << watch.Reads() << " reads";
    EXPECT_TRUE(messages.Messages().empty());
}

// Each arrival keeps the catalogue it replaces as ZXData.ini.prev; a reader of that file
// only ever finds one whole version in it, never a file being written.
TEST_F(CatalogueRaceTest, EachArrivalKeepsTheReplacedCatalogueWholeAsPrev) {
    Catalogue::CatalogueFetch fetch(dir.AsText(), Downloads());
    fetch.SetUrl(server.Url());
    WholeFileWatch watch(CataloguePath() + ".prev", server);
    for (int round = 1; round <= 3; ++round) {
        std::optional<Catalogue::FetchEnd> end;
        ASSERT_TRUE(fetch.Start([&](Catalogue::FetchEnd e) { end = e; }));
        ASSERT_TRUE(WaitWithEvents([&] { return end.has_value(); }));
        ASSERT_EQ(end, Catalogue::FetchEnd::Arrived);
        EXPECT_TRUE(dir.Read("ZXData.ini") == Version(round)) << round;
        EXPECT_TRUE(dir.Read("ZXData.ini.prev") == Version(round - 1)) << round;
        // No temporary file is left from keeping the previous version.
        EXPECT_FALSE(dir.Exists("ZXData.ini.prev.tmp"));
    }
    watch.Stop();
    EXPECT_EQ(watch.Broken(), 0) << "of " << watch.Reads() << " reads";
    // At least one read proves the watcher found the prev file at all, since it only appears with
    // the first arrival.
    EXPECT_GT(watch.Reads(), 0);
}

// A fetch destroyed while its download runs leaves that download in the shared task list, where a
// new fetch on the same folder still sees it.
TEST_F(CatalogueRaceTest, FetchWhoseWatcherWentStillOwnsItsDownload) {
    {
        Catalogue::CatalogueFetch gone(dir.AsText(), Downloads());
        gone.SetUrl(server.Url());
        // Once the fetch is gone, its callback must never be called.
        ASSERT_TRUE(gone.Start([](Catalogue::FetchEnd) { FAIL() << "a fetch that is gone reports nothing"; }));
    }
    Catalogue::CatalogueFetch fetch(dir.AsText(), Downloads());
    fetch.SetUrl(server.Url());
    // The new fetch reports Running before its own Start, because the download the first one left
    // is still going.
    EXPECT_TRUE(fetch.Running());
    EXPECT_FALSE(fetch.Start([](Catalogue::FetchEnd) {}));
    // Waits for that download to end, then processes events so any delivery queued for it runs.
    ASSERT_TRUE(tasks.WaitUntilEmpty(std::chrono::seconds(20)));
    QCoreApplication::processEvents();
    // What the first download brought waits in the new file and never replaced ZXData.ini.
    EXPECT_TRUE(dir.Read("ZXData.ini") == Version(0));
    EXPECT_TRUE(dir.Read("ZXData.ini.new") == Version(1));

    std::optional<Catalogue::FetchEnd> end;
    // Now accepted; as the second request to the server it receives version 2, which replaces
    // ZXData.ini.
    ASSERT_TRUE(fetch.Start([&](Catalogue::FetchEnd e) { end = e; }));
    ASSERT_TRUE(WaitWithEvents([&] { return end.has_value(); }));
    EXPECT_EQ(end, Catalogue::FetchEnd::Arrived);
    EXPECT_TRUE(dir.Read("ZXData.ini") == Version(2));
}

}  // namespace
