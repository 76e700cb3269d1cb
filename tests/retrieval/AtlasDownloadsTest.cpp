// The atlas downloads beside the user: one writer per file (two share pages that give one
// name), nothing but a PDF under an atlas's name, and a cancel that comes too late to undo
// a whole file.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <tuple>

#include "download/DownloadTaskList.h"
#include "platform/CodePage.h"
#include "platform/FileSystem.h"
#include "retrieval/AtlasDownloads.h"
#include "support/LocalServer.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;
using Retrieval::AtlasDownloadEnd;
using Retrieval::AtlasState;
using TestSupport::RawChunk;
using TestSupport::RawHttpServer;

constexpr std::size_t kCut = 100000;

std::string Atlas() {
    std::string pdf = "%PDF-1.4\n";
    for (std::size_t i = 0; pdf.size() < 300000; ++i) pdf += "% line " + std::to_string(i) + "\n";
    return pdf + "%%EOF\n";
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 20000ms) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// The value of a request header (the downloader writes its first Range without a blank).
std::string Header(const std::string& request, const std::string& name) {
    const std::size_t at = request.find("\r\n" + name + ":");
    if (at == std::string::npos) return {};
    std::size_t from = at + name.size() + 3;
    while (from < request.size() && request[from] == ' ') ++from;
    return request.substr(from, request.find("\r\n", from) - from);
}

// How the first link's download address answers.
enum class First {
    Whole,     // the whole PDF
    BreaksOff, // the PDF's first kCut bytes, then the connection closes
    Stalls,    // the PDF's first kCut bytes, then nothing for longer than the test lasts
    Html,      // an error page with status 200
    Empty,     // status 200 with no body at all
    UnsizedCut,    // status 200 without Content-Length: the PDF's first 1,000 bytes, then close
    UnsizedWhole,  // status 200 without Content-Length: the whole PDF, then close
};

struct TwoLinksCase {
    const char* name;
    First first;
    AtlasDownloadEnd firstEnd;
    // The Range of the second link's request; nullptr: it makes none (it gets the first's file).
    const char* secondRange;
};

class AtlasDownloadsTest : public ::testing::Test {
protected:
    AtlasDownloadsTest()
        : server([this](const std::string& request) { return Respond(request); }) {
        Retrieval::AtlasDownloadsSettings settings;
        settings.downloadOptions.writeMode = Download::WriteMode::Resumable;
        settings.resolve = [](const Text&) { return Retrieval::ResolvedAtlas{}; };
        downloads = std::make_unique<Retrieval::AtlasDownloads>(
            tasks, settings,
            Retrieval::AtlasDownloadsEvents{
                .progress = [this](const Text&, const Download::ProgressReport& report) { reports.push_back(report); },
                .ended = [this](const Text& link, AtlasDownloadEnd end, const Text& path) {
                    ends.emplace_back(link, end, path);
                }});
        Platform::CreateFolder(dir.AsText() + "/pdf");
    }

    std::vector<RawChunk> Respond(const std::string& request) {
        std::lock_guard guard(mutex);
        const std::string headers = "ETag: \"v1\"\r\nLast-Modified: Mon, 01 Jan 2024 00:00:00 GMT\r\n";
        const std::string whole = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(pdf.size()) +
                                  "\r\n" + headers + "Connection: close\r\n\r\n";
        if (request.rfind("GET /first ", 0) == 0) {
            switch (first) {
            case First::Whole: return {{whole + pdf, 0}};
            case First::BreaksOff: return {{whole + pdf.substr(0, kCut), 0}};
            case First::Stalls: return {{whole + pdf.substr(0, kCut), 0}, {pdf.substr(kCut), 60000}};
            case First::Html:
                return {{RawHttpServer::Response("HTTP/1.1 200 OK", {"Content-Type: text/html"},
                                                 "<html><body>try again later</body></html>"),
                         0}};
            case First::Empty: return {{RawHttpServer::Response("HTTP/1.1 200 OK", {}, ""), 0}};
            case First::UnsizedCut:
            case First::UnsizedWhole: {
                // Neither a length nor chunks: the body ends where the server closes.
                const std::string body = first == First::UnsizedCut ? pdf.substr(0, 1000) : pdf;
                return {{"HTTP/1.1 200 OK\r\nContent-Type: application/pdf\r\nConnection: close\r\n\r\n" + body, 0}};
            }
            }
        }
        secondRequests.push_back(request);
        const std::string range = Header(request, "Range");
        const std::size_t from = range.rfind("bytes=", 0) == 0 ? std::stoull(range.substr(6)) : 0;
        if (from == 0) return {{whole + pdf, 0}};
        return {{"HTTP/1.1 206 Partial Content\r\nContent-Length: " + std::to_string(pdf.size() - from) +
                     "\r\nContent-Range: bytes " + std::to_string(from) + "-" + std::to_string(pdf.size() - 1) + "/" +
                     std::to_string(pdf.size()) + "\r\n" + headers + "Connection: close\r\n\r\n" + pdf.substr(from),
                 0}};
    }

    Text Path() const { return dir.AsText() + "/pdf/atlas.pdf"; }
    std::vector<std::string> Files() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.Path() + "/pdf"))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    std::vector<std::string> SecondRequests() {
        std::lock_guard guard(mutex);
        return secondRequests;
    }

    const std::string pdf = Atlas();
    std::mutex mutex;
    First first = First::Whole;
    std::vector<std::string> secondRequests;
    TestSupport::TempDir dir;
    RawHttpServer server;
    std::vector<std::tuple<Text, AtlasDownloadEnd, Text>> ends;
    std::vector<Download::ProgressReport> reports;  // as the window is given them
    // The downloads end (cancelled and joined) with the manager, before the list goes.
    Download::DownloadTaskList tasks;
    std::unique_ptr<Retrieval::AtlasDownloads> downloads;
};

// A window thread that falls behind a download's reports is given the newest figures, in
// order, not the backlog: here it is busy (no events handled) from before the request
// until the transfer has reported Started and, every half second, Running three times.
TEST_F(AtlasDownloadsTest, AWindowThatFallsBehindIsGivenOnlyTheNewestRunningReport) {
    first = First::Stalls;
    ASSERT_TRUE(downloads->Enqueue("link-1", server.Url("/first"), Path()));
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (server.Requests().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    ASSERT_FALSE(server.Requests().empty());
    std::this_thread::sleep_for(1700ms);
    QCoreApplication::processEvents();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].state, Download::ProgressState::Started);
    EXPECT_EQ(reports[1].state, Download::ProgressState::Running);
    EXPECT_EQ(reports[1].received, static_cast<std::int64_t>(kCut));
    // Once the window keeps up, every report comes again.
    ASSERT_TRUE(WaitUntil([&] { return reports.size() == 4; }));
    EXPECT_EQ(reports[3].state, Download::ProgressState::Running);
    EXPECT_TRUE(downloads->Cancel("link-1"));
    ASSERT_TRUE(WaitUntil([&] { return ends.size() == 1; }));
}

class TwoLinksOneNameTest : public AtlasDownloadsTest, public ::testing::WithParamInterface<TwoLinksCase> {};

// Two share pages give one file name: the second link does not write the file while the
// first does; it gets the first one's file, or takes over what the first left.
TEST_P(TwoLinksOneNameTest, HaveOneWriterAndBothEndWithTheWholeFile) {
    const TwoLinksCase& c = GetParam();
    first = c.first;
    ASSERT_TRUE(downloads->Enqueue("link-1", server.Url("/first"), Path()));
    ASSERT_TRUE(downloads->Enqueue("link-2", server.Url("/second"), Path()));
    // The second waits without taking a slot of its own.
    EXPECT_EQ(downloads->Running(), std::vector<Text>{"link-1"});
    EXPECT_EQ(downloads->StateOf("link-2"), AtlasState::Queued);
    if (c.first == First::Stalls) {
        ASSERT_TRUE(WaitUntil([&] {
            const auto report = downloads->LastReport("link-1");
            return report && report->received == static_cast<std::int64_t>(kCut);
        }));
        EXPECT_TRUE(downloads->Cancel("link-1"));
    }
    ASSERT_TRUE(WaitUntil([&] { return ends.size() == 2; }));

    const auto expected = std::vector<std::tuple<Text, AtlasDownloadEnd, Text>>{
        {"link-1", c.firstEnd, Path()}, {"link-2", AtlasDownloadEnd::Completed, Path()}};
    EXPECT_EQ(ends, expected);
    const std::string got = dir.Read("pdf/atlas.pdf");
    EXPECT_EQ(got.size(), pdf.size());
    EXPECT_EQ(got, pdf);
    EXPECT_EQ(Files(), std::vector<std::string>{"atlas.pdf"});
    const std::vector<std::string> requests = SecondRequests();
    if (!c.secondRange) {
        EXPECT_TRUE(requests.empty());
    } else {
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(Header(requests[0], "Range"), c.secondRange);
    }
    EXPECT_EQ(downloads->StateOf("link-1"), AtlasState::Idle);
    EXPECT_EQ(downloads->StateOf("link-2"), AtlasState::Idle);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TwoLinksOneNameTest,
    ::testing::Values(TwoLinksCase{"FirstCompletes", First::Whole, AtlasDownloadEnd::Completed, nullptr},
                      TwoLinksCase{"FirstBreaksOff", First::BreaksOff, AtlasDownloadEnd::Failed, "bytes=100000-"},
                      TwoLinksCase{"FirstIsCancelled", First::Stalls, AtlasDownloadEnd::Cancelled, "bytes=100000-"},
                      TwoLinksCase{"FirstIsNoPdf", First::Html, AtlasDownloadEnd::NotPdf, "bytes=0-"}),
    [](const auto& info) { return std::string(info.param.name); });

// An atlas's server sends an error page with status 200, or a download ends well but brings
// nothing: nothing is kept under the atlas's name or beside it, and it does not count as there.
TEST_F(AtlasDownloadsTest, AnAnswerThatIsNoPdfLeavesNothing) {
    struct Case {
        const char* link;
        First first;
        AtlasDownloadEnd end;
    };
    const Case cases[] = {
        {"error-page", First::Html, AtlasDownloadEnd::NotPdf},
        {"empty-answer", First::Empty, AtlasDownloadEnd::Failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        first = c.first;
        ends.clear();
        ASSERT_TRUE(downloads->Enqueue(c.link, server.Url("/first"), Path()));
        ASSERT_TRUE(WaitUntil([&] { return ends.size() == 1; }));
        EXPECT_EQ(std::get<1>(ends[0]), c.end);
        EXPECT_EQ(Files(), std::vector<std::string>{});
    }
    EXPECT_EQ(Platform::TextToUtf8(Retrieval::NotPdfMessage(TestSupport::Gbk("甲图集.pdf"))),
              "下载的文件不是有效的PDF：甲图集.pdf");
}

// A 200 without Content-Length ends where the server closes: only a body that ends as a
// PDF does counts as the whole atlas; one closed after 1,000 bytes fails with its reason
// and never takes the atlas's name.
TEST_F(AtlasDownloadsTest, ABodyWithoutLengthIsWholeOnlyWhenItEndsAsAPdf) {
    struct Case {
        const char* link;
        First first;
        AtlasDownloadEnd end;
        std::vector<std::string> files;
    };
    const Case cases[] = {
        // The part stays, as after any failure of a resumable download.
        {"cut-short", First::UnsizedCut, AtlasDownloadEnd::Failed, {"atlas.pdf.part", "atlas.pdf.part.info"}},
        {"whole", First::UnsizedWhole, AtlasDownloadEnd::Completed, {"atlas.pdf"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        first = c.first;
        ends.clear();
        ASSERT_TRUE(downloads->Enqueue(c.link, server.Url("/first"), Path()));
        ASSERT_TRUE(WaitUntil([&] { return ends.size() == 1; }));
        EXPECT_EQ(std::get<1>(ends[0]), c.end);
        EXPECT_EQ(Files(), c.files);
        if (c.end == AtlasDownloadEnd::Failed) {
            const std::string reason = downloads->FailureOf(c.link);
            EXPECT_NE(reason.find("no length"), std::string::npos) << reason;
            EXPECT_NE(reason.find("1000 bytes"), std::string::npos) << reason;
        } else {
            EXPECT_EQ(dir.Read("pdf/atlas.pdf"), pdf);
        }
    }
}

// Under a retry policy (as the program downloads atlases) a body without length cut short
// is tried again like a connection that broke off, and the whole answer that follows is kept.
TEST(UnsizedBody, CutShortIsTriedAgainUnderARetryPolicy) {
    const std::string pdf = Atlas();
    std::atomic<int> requests{0};
    RawHttpServer server([&](const std::string&) {
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/pdf\r\nConnection: close\r\n\r\n";
        return std::vector<RawChunk>{{head + (++requests == 1 ? pdf.substr(0, 1000) : pdf), 0}};
    });
    const TestSupport::TempDir dir;
    Platform::CreateFolder(dir.AsText() + "/pdf");
    Retrieval::AtlasDownloadsSettings settings;
    settings.downloadOptions.writeMode = Download::WriteMode::Resumable;
    settings.downloadOptions.retry = Download::RetryPolicy{.firstDelay = 10ms};
    std::vector<AtlasDownloadEnd> ends;
    Download::DownloadTaskList tasks;
    Retrieval::AtlasDownloads downloads(
        tasks, settings,
        Retrieval::AtlasDownloadsEvents{
            .ended = [&](const Text&, AtlasDownloadEnd end, const Text&) { ends.push_back(end); }});
    ASSERT_TRUE(downloads.Enqueue("link", server.Url("/a.pdf"), dir.AsText() + "/pdf/a.pdf"));
    ASSERT_TRUE(WaitUntil([&] { return !ends.empty(); }));
    EXPECT_EQ(ends, std::vector<AtlasDownloadEnd>{AtlasDownloadEnd::Completed});
    EXPECT_EQ(requests.load(), 2);
    EXPECT_EQ(dir.Read("pdf/a.pdf"), pdf);
}

TEST(EndsAsPdf, LooksForTheEndMarkWithinTheLastKilobyte) {
    const TestSupport::TempDir dir;
    struct Case {
        const char* name;
        std::string content;
        bool ends;
    };
    const std::string start = "%PDF-1.4\n";
    const Case cases[] = {
        {"MarkLast", start + std::string(5000, 'x') + "%%EOF", true},
        {"MarkAndNewline", start + "%%EOF\r\n", true},
        {"MarkThenTrailingBytes", start + "%%EOF" + std::string(1019, ' '), true},
        {"MarkJustBeyondTheLastKilobyte", start + "%%EOF" + std::string(1020, ' '), false},
        {"CutShort", start + std::string(991, 'x'), false},
        {"MarkOnlyAtTheStartOfALongFile", "%%EOF" + std::string(3000, 'x'), false},
        {"Empty", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dir.Write(c.name, c.content);
        EXPECT_EQ(Retrieval::EndsAsPdf(dir.AsText() + "/" + c.name), c.ends);
    }
    EXPECT_FALSE(Retrieval::EndsAsPdf(dir.AsText() + "/missing"));
}

// "Cancel" clicked after the last byte, before the manager has heard of the end: the
// atlas ends Completed with its file in place.
TEST_F(AtlasDownloadsTest, ACancelAfterTheFileIsWholeLeavesItCompleted) {
    ASSERT_TRUE(downloads->Enqueue("link-2", server.Url("/second"), Path()));
    // No events are processed meanwhile, so the end has not been heard of.
    for (int i = 0; i < 2000 && !(dir.Exists("pdf/atlas.pdf") && tasks.Count() == 0); ++i)
        std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(dir.Exists("pdf/atlas.pdf"));
    ASSERT_EQ(downloads->StateOf("link-2"), AtlasState::Downloading);
    EXPECT_TRUE(downloads->Cancel("link-2"));
    ASSERT_TRUE(WaitUntil([&] { return ends.size() == 1; }));
    EXPECT_EQ(std::get<1>(ends[0]), AtlasDownloadEnd::Completed);
    EXPECT_EQ(dir.Read("pdf/atlas.pdf"), pdf);
}

}  // namespace
