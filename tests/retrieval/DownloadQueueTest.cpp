// The atlas queue as the user leaves it: its record survives a killed process and is taken
// up in order by the next run; the number of downloads and the speed cap change at once.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <mutex>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <tuple>

#include "download/DownloadTaskList.h"
#include "platform/FileSystem.h"
#include "net/Stop.h"
#include "retrieval/AtlasDownloads.h"
#include "retrieval/DeferredStore.h"
#include "support/LocalServer.h"
#include "support/TempDir.h"

// The current environment, passed to posix_spawn so the helper runs with the same variables.
extern char** environ;

namespace {

using namespace std::chrono_literals;
using Retrieval::AtlasDownloadEnd;
using Retrieval::AtlasState;
using Retrieval::KeptAtlas;
using TestSupport::RawChunk;
using TestSupport::RawHttpServer;

// Polls `done` until it holds or `limit` passes and returns false on timeout; between polls it
// processes this thread's Qt events for up to 10 ms and sleeps 2 ms, so work posted to this
// thread's event loop can run while a test waits.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 30000ms) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// A PDF-like body whose second line carries `label`, padded with numbered comment lines until it
// reaches 200000 bytes and closed by `%%EOF`, so each body is just over 200 KB and differs from
// the others.
std::string Pdf(char label) {
    std::string pdf = "%PDF-1.4\n% " + std::string(1, label) + "\n";
    for (std::size_t i = 0; pdf.size() < 200000; ++i) pdf += "% line " + std::to_string(i) + "\n";
    return pdf + "%%EOF\n";
}

// Returns the value of header `name` from a raw request, or empty when it is absent. The search
// includes the CRLF before the name, so the request line never matches, and the case must agree.
// `at + name.size() + 3` skips CR, LF and the colon: for Range found at offset 20, the value scan
// starts at 28 and then passes any spaces.
std::string Header(const std::string& request, const std::string& name) {
    const std::size_t at = request.find("\r\n" + name + ":");
    if (at == std::string::npos) return {};
    std::size_t from = at + name.size() + 3;
    while (from < request.size() && request[from] == ' ') ++from;
    return request.substr(from, request.find("\r\n", from) - from);
}

// Serves /1, /2 and /3 (three PDFs) with ranges, slowly while `slow` is set.
class AtlasServer {
public:
    // `slow` is atomic because Answer may read it while a test sets it.
    AtlasServer() : raw_([this](const std::string& request) { return Answer(request); }) {}
    std::string Root() const { return raw_.Url(""); }
    std::string Url(int n) const { return raw_.Url("/" + std::to_string(n)); }
    std::string Body(int n) const { return Pdf(static_cast<char>('0' + n)); }
    std::vector<std::string> Requests() const { return raw_.Requests(); }
    std::atomic<bool> slow{false};

private:
    // The file number is the byte after `GET /`, index 5 of `GET /2 HTTP/1.1`, so only
    // single-digit paths work. A `Range: bytes=N-` header gives a 206 reply from byte N, because
    // stoull stops at the hyphen; Content-Length is the body size minus N. Each reply carries an
    // ETag fixed per file and closes the connection.
    std::vector<RawChunk> Answer(const std::string& request) {
        const int n = request.size() > 5 ? request[5] - '0' : 0;
        const std::string body = Body(n);
        const std::string range = Header(request, "Range");
        const std::size_t from = range.rfind("bytes=", 0) == 0 ? std::stoull(range.substr(6)) : 0;
        std::string head = from == 0 ? "HTTP/1.1 200 OK\r\n"
                                     : "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(from) +
                                           "-" + std::to_string(body.size() - 1) + "/" + std::to_string(body.size()) +
                                           "\r\n";
        head += "Content-Length: " + std::to_string(body.size() - from) + "\r\nETag: \"" + std::to_string(n) +
                "\"\r\nConnection: close\r\n\r\n";
        // Slow mode sends 2000-byte pieces each given a delay of 20 instead of 64000-byte pieces
        // with none, which keeps a download running long enough to be watched, cancelled or killed
        // midway.
        const std::size_t piece = slow ? 2000 : 64000;
        const int delay = slow ? 20 : 0;
        std::vector<RawChunk> chunks{{head, 0}};
        for (std::size_t at = from; at < body.size(); at += piece) chunks.push_back({body.substr(at, piece), delay});
        return chunks;
    }
    RawHttpServer raw_;
};

// A manager as the program makes one: links resolve to the server's files, and a resolved
// atlas is queued at once.
struct Session {
    // The settings match a real session: resumable writes keep a .part file, the queue record
    // lives in `folder`, and resolving `link-2` takes the text after the last hyphen to give the
    // server's /2 and the file name 2.pdf. The callbacks capture `this`, so a Session must stay
    // where it was built.
    Session(Download::DownloadTaskList& tasks, const AtlasServer& server, const Text& folder, std::size_t maxRunning,
            std::int64_t rateLimit = 0) {
        Retrieval::AtlasDownloadsSettings settings;
        settings.maxRunning = maxRunning;
        settings.rateLimit = rateLimit;
        settings.downloadOptions.writeMode = Download::WriteMode::Resumable;
        settings.queueRecordPath = folder + "/" + Retrieval::kQueueRecordFileName;
        settings.resolve = [root = server.Root()](const Text& link) {
            const std::string n = link.substr(link.rfind('-') + 1);
            return Retrieval::ResolvedAtlas{root + "/" + n, n + ".pdf"};
        };
        downloads = std::make_unique<Retrieval::AtlasDownloads>(
            tasks, settings,
            Retrieval::AtlasDownloadsEvents{
                .resolved = [this, folder](const Text& link,
                                           const Retrieval::ResolvedAtlas& r) {
                    // Queues the atlas as soon as it resolves, writing into `folder` under the
                    // resolved file name.
                    downloads->Enqueue(link, r.directLink, folder + "/" + r.fileName);
                },
                .ended = [this](const Text& link, AtlasDownloadEnd end, const Text&) { ends.emplace_back(link, end); },
            });
    }
    std::unique_ptr<Retrieval::AtlasDownloads> downloads;
    std::vector<std::pair<Text, AtlasDownloadEnd>> ends;
};

std::vector<Text> LinksOf(const std::vector<KeptAtlas>& kept) {
    std::vector<Text> links;
    for (const KeptAtlas& atlas : kept) links.push_back(atlas.link);
    return links;
}

TEST(KeptDownloadQueue, ReadsBackWhatWasWrittenAndSkipsWhatItCannotTrust) {
    // The second atlas has an empty url and path, which must survive the round trip as empty
    // fields.
    const std::vector<KeptAtlas> atlases = {
        {"https://s.example/iA", "http://dl.example/a?t=1", "/data/网络下载PDF/a.pdf"},
        {"https://s.example/iB", "", ""},
    };
    EXPECT_EQ(Retrieval::ParseKeptQueue(Retrieval::SerializeKeptQueue(atlases)), atlases);
    struct Case {
        const char* name;
        Bytes content;
        std::vector<Text> links;
    };
    // A record starts with the line `tavrin-queue 1` and holds one line per atlas of exactly three
    // tab-separated fields: link, url and path. A line counts only when it ends in a newline and
    // its link is not empty, and a repeated link keeps only its first line. A file with any other
    // first line reads as no atlases.
    const Case cases[] = {
        {"empty file", "", {}},
        {"another kind of file", "[0]\nlink=x\n", {}},
        {"line cut off at the end", "tavrin-queue 1\na\tu\tp\nb\tu", {"a"}},
        {"last line without its end", "tavrin-queue 1\na\tu\tp\nb\tu\tp", {"a"}},  // its path may be cut short
        {"too few fields", "tavrin-queue 1\na\tu\nb\tu\tp\n", {"b"}},
        {"too many fields", "tavrin-queue 1\na\tu\tp\tq\nb\t\t\n", {"b"}},
        {"no link", "tavrin-queue 1\n\tu\tp\n", {}},
        {"a link twice", "tavrin-queue 1\na\tu\tp\na\tv\tq\n", {"a"}},
    };
    for (const Case& c : cases) EXPECT_EQ(LinksOf(Retrieval::ParseKeptQueue(c.content)), c.links) << c.name;
    // A value with a line break in it would split its line: it is left out, not misread.
    EXPECT_EQ(LinksOf(Retrieval::ParseKeptQueue(Retrieval::SerializeKeptQueue({{"a\nb", "", ""}, {"c", "", ""}}))),
              std::vector<Text>{"c"});
}

// Many changes in one turn of the event loop are one write of the newest state, made on the
// store's own thread; a flush writes what is due at once, and one equal to the file is not
// written again; what is still due when the store goes is written.
TEST(DeferredStore, WritesTheNewestStateOncePerTurnAndNothingNotedIsLost) {
    const TestSupport::TempDir dir;
    const Text path = dir.AsText() + "/record.txt";
    int value = 0;
    std::thread::id writer;
    // Returns a writer that captures `value` as it is when snapshot is called and notes the thread
    // that runs it; a negative value gives no content, which removes the file.
    const auto snapshot = [&value, &writer] {
        const int taken = value;
        return [taken, &writer]() -> Retrieval::DeferredStore::Content {
            writer = std::this_thread::get_id();
            if (taken < 0) return std::nullopt;
            return std::to_string(taken);
        };
    };
    {
        Retrieval::DeferredStore store(path, snapshot);
        // The loop's last increment leaves `value` at 1001 after the final change was noted with
        // 1000; setting it back keeps the expected content at 1000 whenever the snapshot is taken.
        for (value = 1; value <= 1000; ++value) store.Changed();
        value = 1000;
        EXPECT_EQ(store.Writes(), 0) << "nothing is written inside the change";
        ASSERT_TRUE(WaitUntil([&] { return store.Writes() == 1; }));
        EXPECT_EQ(dir.Read("record.txt"), "1000");
        EXPECT_NE(writer, std::this_thread::get_id());

        value = 1001;
        store.Changed();
        value = 1002;
        store.Changed();
        // Flush writes the newest noted state, 1002, at once; 1001 is never written, so the count
        // rises by one only.
        store.Flush();
        EXPECT_EQ(dir.Read("record.txt"), "1002");
        EXPECT_EQ(store.Writes(), 2);
        // Changed with the same value: the content equals the file, so Flush writes nothing and
        // the count stays 2.
        store.Changed();
        store.Flush();
        EXPECT_EQ(store.Writes(), 2) << "the file holds it already";
        // Setting -1 without calling Changed leaves nothing due, so this Flush keeps the file;
        // only after Changed does the empty content delete it.
        value = -1;
        store.Flush();
        EXPECT_TRUE(dir.Exists("record.txt")) << "no change noted, nothing stored";
        store.Changed();
        store.Flush();
        EXPECT_FALSE(dir.Exists("record.txt")) << "nothing to keep: no file";
        // Still due when the block ends, so the store's destructor writes 7.
        value = 7;
        store.Changed();
    }
    EXPECT_EQ(dir.Read("record.txt"), "7");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), std::filesystem::directory_iterator()), 1)
        << "no temporary is left beside it";
}

// Resolves run on threads of their own, three at most; one asked for while three run waits,
// and the newest waiting goes first. A dropped resolve is told to stop its requests, frees
// its place when it has, and what it found is not reported.
TEST(AtlasResolves, AtMostThreeRunTheNewestWaitingGoesFirstAndADroppedOneStops) {
    std::mutex mutex;
    std::vector<Text> started;
    std::atomic<int> running{0};
    std::atomic<int> mostAtOnce{0};
    std::atomic<bool> release{false};
    std::vector<Text> stopped;
    Retrieval::AtlasDownloadsSettings settings;
    // Each resolve records its start, tracks how many run at once, and blocks until `release` is
    // set or Net::StopRaised() reports a stop on its thread; only a stopped resolve adds itself to
    // `stopped`. No download follows, since the `resolved` event only records the link.
    settings.resolve = [&](const Text& link) {
        {
            std::lock_guard guard(mutex);
            started.push_back(link);
        }
        const int now = ++running;
        // Raises mostAtOnce to `now` when larger: a failed compare_exchange_weak reloads `most`,
        // and the loop ends once `now` is no longer larger or the exchange succeeds.
        for (int most = mostAtOnce.load(); now > most && !mostAtOnce.compare_exchange_weak(most, now);) {
        }
        while (!release && !Net::StopRaised()) std::this_thread::sleep_for(1ms);
        if (Net::StopRaised()) {
            std::lock_guard guard(mutex);
            stopped.push_back(link);
        }
        --running;
        return Retrieval::ResolvedAtlas{"http://127.0.0.1:1/" + link, link + ".pdf"};
    };
    std::vector<Text> resolved;
    Download::DownloadTaskList tasks;
    Retrieval::AtlasDownloads downloads(
        tasks, settings,
        Retrieval::AtlasDownloadsEvents{
            .resolved = [&](const Text& link, const Retrieval::ResolvedAtlas&) { resolved.push_back(link); }});
    // The first three start together, in whatever order their threads come to it.
    const auto startedSoFar = [&] {
        // Only the first three are sorted, since they may start in any order; later starts keep
        // the order they began in.
        std::lock_guard guard(mutex);
        std::vector<Text> so = started;
        std::sort(so.begin(), so.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(so.size(), 3)));
        return so;
    };
    // With three allowed at once, a, b and c run while d and e wait.
    for (const char* link : {"a", "b", "c", "d", "e"}) ASSERT_TRUE(downloads.Resolve(link));
    ASSERT_TRUE(WaitUntil([&] { return startedSoFar().size() == 3; }));
    EXPECT_EQ(startedSoFar(), (std::vector<Text>{"a", "b", "c"}));
    EXPECT_EQ(downloads.ResolvesRunning(), 3u);
    EXPECT_EQ(downloads.StateOf("d"), AtlasState::Resolving) << "waiting is resolving too";

    // Dropping b reports true and makes it Idle at once, and a second drop finds nothing. Its
    // freed place goes to e, the newest waiting, not to d.
    EXPECT_TRUE(downloads.DropResolve("b"));
    EXPECT_EQ(downloads.StateOf("b"), AtlasState::Idle) << "at once, before its thread has ended";
    EXPECT_FALSE(downloads.DropResolve("b"));
    ASSERT_TRUE(WaitUntil([&] { return startedSoFar().size() == 4; }));
    EXPECT_EQ(startedSoFar().back(), "e") << "the newest waiting takes the freed place";
    // d is dropped while still waiting, so it never starts and is not counted among the resolves
    // started.
    EXPECT_TRUE(downloads.DropResolve("d")) << "a waiting one never runs";

    // After release, a, c and e are reported. b's thread saw the stop and its result is not
    // reported, so four started, three resolved and no more than three ever ran at once.
    release = true;
    ASSERT_TRUE(WaitUntil([&] { return downloads.ResolvesRunning() == 0 && resolved.size() == 3; }));
    std::sort(resolved.begin(), resolved.end());
    EXPECT_EQ(resolved, (std::vector<Text>{"a", "c", "e"}));
    EXPECT_EQ(startedSoFar(), (std::vector<Text>{"a", "b", "c", "e"}));
    EXPECT_EQ(stopped, std::vector<Text>{"b"});
    EXPECT_EQ(mostAtOnce.load(), 3);
    EXPECT_EQ(downloads.ResolvesStarted(), 4u);
}

class DownloadQueueTest : public ::testing::Test {
protected:
    // Reads and parses the queue record that sessions write into the test folder.
    std::vector<KeptAtlas> Kept() const {
        Bytes bytes;
        Platform::ReadWholeFile(dir.AsText() + "/" + Retrieval::kQueueRecordFileName, bytes);
        return Retrieval::ParseKeptQueue(bytes);
    }
    // Members are destroyed in reverse order, so the task list goes before the folder and the
    // server.
    AtlasServer server;
    TestSupport::TempDir dir;
    Download::DownloadTaskList tasks;
};

TEST_F(DownloadQueueTest, TheRecordFollowsTheQueueAndAChangedNumberOfDownloadsAppliesAtOnce) {
    // Slow, so the one running download is still going while the others wait.
    server.slow = true;
    Session session(tasks, server, dir.AsText(), 1);
    auto& downloads = *session.downloads;
    for (const char* link : {"link-1", "link-2", "link-3"}) ASSERT_TRUE(downloads.Resolve(link));
    // Two queued means all three resolved and were enqueued, with one running under the limit of
    // 1.
    ASSERT_TRUE(WaitUntil([&] { return downloads.Queued().size() == 2; }));
    EXPECT_EQ(downloads.Running(), std::vector<Text>{"link-1"});
    // The record is written off this thread, within half a second of a change.
    downloads.FlushKeptQueue();
    EXPECT_EQ(LinksOf(Kept()), (std::vector<Text>{"link-1", "link-2", "link-3"}));
    EXPECT_EQ(Kept()[1].url, server.Url(2));

    // Raising the limit starts the queued downloads inside the call, so Running shows all three
    // without waiting.
    downloads.SetMaxRunning(3);
    EXPECT_EQ(downloads.Running(), (std::vector<Text>{"link-1", "link-2", "link-3"})) << "raised: they start at once";
    downloads.SetMaxRunning(1);
    EXPECT_EQ(downloads.Running().size(), 3u) << "lowered: the running ones are not stopped";

    // Cancelling takes link-2 out of the record, and the record is flushed again to see that.
    EXPECT_TRUE(downloads.Cancel("link-2"));
    ASSERT_TRUE(WaitUntil([&] { return downloads.StateOf("link-2") == AtlasState::Idle; }));
    downloads.FlushKeptQueue();
    EXPECT_EQ(LinksOf(Kept()), (std::vector<Text>{"link-1", "link-3"})) << "a cancelled atlas is not taken up again";

    // Closing stops the downloads on purpose: the next run still finds them.
    downloads.CancelAll();
    // No flush here: the file still holds the list flushed above, and CancelAll must not have
    // replaced it with a shorter one.
    EXPECT_EQ(LinksOf(Kept()), (std::vector<Text>{"link-1", "link-3"}));
}

TEST_F(DownloadQueueTest, TheSpeedCapIsSharedByTheRunningDownloads) {
    server.slow = true;
    // The 300 KiB/s cap is split evenly among running downloads: the whole cap before any runs and
    // for one, 100 for three, 200 each after raising it to 600, 300 for the two left after a
    // cancel, and 0 once the cap is cleared.
    Session session(tasks, server, dir.AsText(), 3, 300 * 1024);
    auto& downloads = *session.downloads;
    EXPECT_EQ(downloads.ReceiveLimitPerDownload(), 300 * 1024);
    ASSERT_TRUE(downloads.Resolve("link-1"));
    ASSERT_TRUE(WaitUntil([&] { return downloads.Running().size() == 1; }));
    EXPECT_EQ(downloads.ReceiveLimitPerDownload(), 300 * 1024);
    ASSERT_TRUE(downloads.Resolve("link-2"));
    ASSERT_TRUE(downloads.Resolve("link-3"));
    ASSERT_TRUE(WaitUntil([&] { return downloads.Running().size() == 3; }));
    EXPECT_EQ(downloads.ReceiveLimitPerDownload(), 100 * 1024);
    downloads.SetRateLimit(600 * 1024);
    EXPECT_EQ(downloads.ReceiveLimitPerDownload(), 200 * 1024);
    EXPECT_TRUE(downloads.Cancel("link-3"));
    ASSERT_TRUE(WaitUntil([&] { return downloads.Running().size() == 2; }));
    EXPECT_EQ(downloads.ReceiveLimitPerDownload(), 300 * 1024) << "re-divided when one ends";
    downloads.SetRateLimit(0);
    EXPECT_EQ(downloads.ReceiveLimitPerDownload(), 0);
}

// Two downloads under one cap of 400 KB/s take 400 KB together: at least about a second,
// where without the cap they take a few milliseconds.
TEST_F(DownloadQueueTest, TwoDownloadsUnderACapTogetherStayNearIt) {
    // The server is fast here, so only the cap slows the transfer; two bodies of about 200 KB at
    // 400 KiB/s take about a second, and 600 ms leaves slack below that.
    Session session(tasks, server, dir.AsText(), 3, 400 * 1024);
    auto& downloads = *session.downloads;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(downloads.Resolve("link-1"));
    ASSERT_TRUE(downloads.Resolve("link-2"));
    ASSERT_TRUE(WaitUntil([&] { return session.ends.size() == 2; }));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 600ms);
    // Both files arrive whole although their transfer was throttled.
    EXPECT_EQ(dir.Read("1.pdf"), server.Body(1));
    EXPECT_EQ(dir.Read("2.pdf"), server.Body(2));
}

// The process dies (SIGKILL: no destructor, no close) with one atlas half downloaded and
// two waiting; the next run takes all three up in their order and resumes the first.
TEST_F(DownloadQueueTest, AQueueLeftByAKilledProcessIsTakenUpInOrderByTheNextRun) {
    server.slow = true;
    const std::string root = server.Root();
    const std::string folder = dir.Path();
    // TAVRIN_QUEUE_HELPER is the helper program's path; it gets the server root and the folder,
    // and the checks below require it to queue link-1 to link-3 there.
    const char* args[] = {TAVRIN_QUEUE_HELPER, root.c_str(), folder.c_str(), nullptr};
    pid_t child = 0;
    ASSERT_EQ(::posix_spawn(&child, TAVRIN_QUEUE_HELPER, nullptr, nullptr, const_cast<char**>(args), environ), 0);
    const std::string part = folder + "/1.pdf.part";
    bool midway = false;
    // Polls every 10 ms for up to 3000 rounds until the first part file holds at least 20000 bytes
    // and the record lists all three atlases, so the kill lands mid-download with the record
    // already written.
    for (int i = 0; i < 3000 && !midway; ++i) {
        std::this_thread::sleep_for(10ms);
        struct stat info {};
        midway = ::stat(part.c_str(), &info) == 0 && info.st_size >= 20000 && Kept().size() == 3;
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Asserted only after the kill and the wait, so the child is reaped even when polling timed
    // out.
    ASSERT_TRUE(midway);
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_EQ(LinksOf(Kept()), (std::vector<Text>{"link-1", "link-2", "link-3"}));
    // Requests from here on belong to the next run; the first of them is link-1's, since the
    // restored queue runs one at a time in order.
    const std::size_t requestsBefore = server.Requests().size();

    // Fast now and limited to one download at a time, so the three end in queue order.
    server.slow = false;
    Session next(tasks, server, dir.AsText(), 1);
    EXPECT_EQ(next.downloads->Restore(), (std::vector<Text>{"link-1", "link-2", "link-3"}));
    ASSERT_TRUE(WaitUntil([&] { return next.ends.size() == 3; }));
    const std::vector<std::pair<Text, AtlasDownloadEnd>> expected = {{"link-1", AtlasDownloadEnd::Completed},
                                                                     {"link-2", AtlasDownloadEnd::Completed},
                                                                     {"link-3", AtlasDownloadEnd::Completed}};
    EXPECT_EQ(next.ends, expected);
    for (int n = 1; n <= 3; ++n) EXPECT_EQ(dir.Read(std::to_string(n) + ".pdf"), server.Body(n)) << n;
    const std::vector<std::string> requests = server.Requests();
    ASSERT_GT(requests.size(), requestsBefore);
    // The first new request must ask for a range starting past zero, which shows the part file
    // left by the killed run was resumed.
    const std::string resumed = Header(requests[requestsBefore], "Range");
    EXPECT_EQ(resumed.rfind("bytes=", 0), 0u);
    EXPECT_NE(resumed, "bytes=0-") << "the first atlas starts again from nothing instead of from its part";
    // Every atlas has completed, so after a flush the record lists none.
    next.downloads->FlushKeptQueue();
    EXPECT_TRUE(Kept().empty()) << "nothing is left to take up";
}

}  // namespace
