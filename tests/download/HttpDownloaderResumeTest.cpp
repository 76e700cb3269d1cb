#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "download/DownloadServer.h"
#include "download/HttpDownloader.h"
#include "download/ReportRecorder.h"
#include "download/ResumeServer.h"
#include "support/TempDir.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Download::DownloadOptions;
using Download::DownloadOutcome;
using Download::HttpDownloader;
using Download::ProgressState;
using DownloadTest::Pattern;
using DownloadTest::ReportRecorder;
using DownloadTest::RequestHeader;
using DownloadTest::ResumeServer;

constexpr auto kDownloadLimit = 30s;
constexpr std::size_t kFileSize = 300000;
constexpr std::size_t kCut = 70000;

class HttpDownloaderResumeTest : public ::testing::Test {
protected:
    void SetUp() override { server.SetFile({Pattern(kFileSize), "\"v1\"", "Mon, 01 Jan 2024 00:00:00 GMT"}); }

    struct Run {
        DownloadOutcome outcome = DownloadOutcome::Pending;
        std::int64_t resumedFrom = -1;
    };
    // One whole download with a fresh downloader, as each task makes one.
    Run Download(ReportRecorder* recorder = nullptr) {
        HttpDownloader downloader;
        Download::CompletionEvent completion;
        DownloadOptions options;
        options.writeMode = Download::WriteMode::Resumable;
        std::optional<Download::ProgressRoutine> routine;
        if (recorder) routine = recorder->Routine();
        downloader.Start(server.Url(), Target(), routine, 1, completion, options);
        EXPECT_TRUE(completion.WaitFor(kDownloadLimit));
        downloader.Stop();
        return {downloader.Outcome(), downloader.ResumedFrom()};
    }
    // Leaves the first `bytes` of the file as a part, the way a cut-off download does.
    void MakePart(std::size_t bytes) {
        server.SetCutAfter(bytes);
        ASSERT_EQ(Download().outcome, DownloadOutcome::Failed);
        server.SetCutAfter(std::string::npos);
        ASSERT_EQ(dir.Read("atlas.pdf.part"), Pattern(kFileSize).substr(0, bytes));
        ASSERT_TRUE(dir.Exists("atlas.pdf.part.info"));
        ASSERT_FALSE(dir.Exists("atlas.pdf"));
    }
    Text Target() const { return dir.AsText() + "/atlas.pdf"; }
    void ExpectOnlyTheWholeFile(const std::string& body) {
        EXPECT_EQ(dir.Read("atlas.pdf"), body);
        EXPECT_FALSE(dir.Exists("atlas.pdf.part"));
        EXPECT_FALSE(dir.Exists("atlas.pdf.part.info"));
    }

    TestSupport::TempDir dir;
    ResumeServer server;
};

TEST_F(HttpDownloaderResumeTest, FirstDownloadAsksForTheWholeFileExactlyAsBefore) {
    ASSERT_EQ(Download().outcome, DownloadOutcome::Completed);
    ExpectOnlyTheWholeFile(Pattern(kFileSize));
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NE(requests[0].find("\r\nRange:bytes=0-\r\n"), std::string::npos) << requests[0];
    EXPECT_EQ(RequestHeader(requests[0], "If-Range"), "");
}

TEST_F(HttpDownloaderResumeTest, FailureAndCutOffKeepThePartAndItsRecordButNoTarget) {
    MakePart(kCut);
    // A second cut-off download resumes and adds to the part.
    server.SetCutAfter(50000);
    EXPECT_EQ(Download().outcome, DownloadOutcome::Failed);
    EXPECT_EQ(dir.Read("atlas.pdf.part"), Pattern(kFileSize).substr(0, kCut + 50000));
    EXPECT_FALSE(dir.Exists("atlas.pdf"));
}

TEST_F(HttpDownloaderResumeTest, CancelKeepsTheResumablePart) {
    server.SetPace(4000, 50);
    HttpDownloader downloader;
    Download::CompletionEvent completion;
    ReportRecorder recorder;
    DownloadOptions options;
    options.writeMode = Download::WriteMode::Resumable;
    ASSERT_TRUE(downloader.Start(server.Url(), Target(), recorder.Routine(), 1, completion, options));
    for (int i = 0; i < 1000 && recorder.Of(ProgressState::Running).empty(); ++i) std::this_thread::sleep_for(10ms);
    downloader.Stop();
    EXPECT_EQ(downloader.Outcome(), DownloadOutcome::Cancelled);
    EXPECT_FALSE(dir.Exists("atlas.pdf"));
    ASSERT_TRUE(dir.Exists("atlas.pdf.part.info"));
    const std::string part = dir.Read("atlas.pdf.part");
    EXPECT_GT(part.size(), 0u);
    EXPECT_EQ(part, Pattern(kFileSize).substr(0, part.size()));

    server.SetPace(64 * 1024, 0);
    const Run run = Download();
    EXPECT_EQ(run.outcome, DownloadOutcome::Completed);
    EXPECT_EQ(run.resumedFrom, static_cast<std::int64_t>(part.size()));
    ExpectOnlyTheWholeFile(Pattern(kFileSize));
}

struct ResumeCase {
    const char* name;
    ResumeServer::Ranges ranges;
    ResumeServer::File changed;  // the file the server holds at the second download; empty body: unchanged
    bool resumes;                // the second download appends to the part
    std::size_t requests;        // requests the second download makes
};

const ResumeServer::File kSameFile{};

class ResumeAnswerTest : public HttpDownloaderResumeTest, public ::testing::WithParamInterface<ResumeCase> {};

TEST_P(ResumeAnswerTest, SecondDownloadAppendsOnlyWhenTheAnswerContinuesThePart) {
    const ResumeCase& c = GetParam();
    MakePart(kCut);
    std::string body = Pattern(kFileSize);
    if (!c.changed.body.empty()) {
        server.SetFile(c.changed);
        body = c.changed.body;
    }
    server.SetRanges(c.ranges);
    const std::size_t before = server.Requests().size();

    const Run run = Download();
    EXPECT_EQ(run.outcome, DownloadOutcome::Completed);
    EXPECT_EQ(run.resumedFrom, c.resumes ? static_cast<std::int64_t>(kCut) : 0);
    ExpectOnlyTheWholeFile(body);

    const auto requests = server.Requests();
    ASSERT_EQ(requests.size() - before, c.requests);
    // The part is always offered first, with the strong ETag as its validator.
    EXPECT_EQ(RequestHeader(requests[before], "Range"), "bytes=70000-") << requests[before];
    EXPECT_EQ(RequestHeader(requests[before], "If-Range"), "\"v1\"");
    // A request that starts over asks for the whole file as a first download does.
    if (c.requests == 2) {
        EXPECT_NE(requests[before + 1].find("\r\nRange:bytes=0-\r\n"), std::string::npos) << requests[before + 1];
    }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ResumeAnswerTest,
    ::testing::Values(
        ResumeCase{"PartialContentAppends", ResumeServer::Ranges::Honoured, kSameFile, true, 1},
        ResumeCase{"ServerIgnoringRangeStartsOver", ResumeServer::Ranges::Ignored, kSameFile, false, 1},
        // The server sees the validator no longer fits and answers 200 with the new file.
        ResumeCase{"ChangedValidatorStartsOver", ResumeServer::Ranges::Honoured,
                   {Pattern(kFileSize, 5), "\"v2\"", "Tue, 02 Jan 2024 00:00:00 GMT"}, false, 1},
        // Servers that ignore If-Range answer 206 with bytes of the new file: the ETag, or the
        // length in Content-Range, gives it away.
        ResumeCase{"ChangedValidatorBehindIgnoredIfRangeStartsOver", ResumeServer::Ranges::IfRangeIgnored,
                   {Pattern(kFileSize, 5), "\"v2\"", "Tue, 02 Jan 2024 00:00:00 GMT"}, false, 2},
        ResumeCase{"ChangedLengthStartsOver", ResumeServer::Ranges::IfRangeIgnored,
                   {Pattern(kFileSize + 1000, 5), "\"v1\"", "Mon, 01 Jan 2024 00:00:00 GMT"}, false, 2},
        // A 200 that carries a Content-Range holds the slice, not the file.
        ResumeCase{"SliceAnsweredAs200StartsOver", ResumeServer::Ranges::SliceAs200, kSameFile, false, 2},
        // Now shorter than the part: 416.
        ResumeCase{"FileShorterThanThePartStartsOver", ResumeServer::Ranges::Honoured,
                   {Pattern(kCut - 1000, 5), "\"v1\"", "Mon, 01 Jan 2024 00:00:00 GMT"}, false, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HttpDownloaderResumeTest, DateServesAsValidatorWithoutAStrongETag) {
    server.SetFile({Pattern(kFileSize), "W/\"weak\"", "Mon, 01 Jan 2024 00:00:00 GMT"});
    MakePart(kCut);
    const std::size_t before = server.Requests().size();
    EXPECT_EQ(Download().resumedFrom, static_cast<std::int64_t>(kCut));
    ExpectOnlyTheWholeFile(Pattern(kFileSize));
    EXPECT_EQ(RequestHeader(server.Requests()[before], "If-Range"), "Mon, 01 Jan 2024 00:00:00 GMT");
}

struct UnusablePartCase {
    const char* name;
    ResumeServer::File file;
    const char* record;  // written over the record after the cut; nullptr: removed; "": kept
};

class UnusablePartTest : public HttpDownloaderResumeTest, public ::testing::WithParamInterface<UnusablePartCase> {};

TEST_P(UnusablePartTest, PartThatCannotBeCheckedIsFetchedAgainWhole) {
    const UnusablePartCase& c = GetParam();
    server.SetFile(c.file);
    MakePart(kCut);
    if (!c.record) {
        ASSERT_EQ(::unlink((dir.Path() + "/atlas.pdf.part.info").c_str()), 0);
    } else if (*c.record) {
        dir.Write("atlas.pdf.part.info", c.record);
    }
    const std::size_t before = server.Requests().size();
    const Run run = Download();
    EXPECT_EQ(run.outcome, DownloadOutcome::Completed);
    EXPECT_EQ(run.resumedFrom, 0);
    ExpectOnlyTheWholeFile(Pattern(kFileSize));
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size() - before, 1u);
    EXPECT_NE(requests[before].find("\r\nRange:bytes=0-\r\n"), std::string::npos) << requests[before];
}

const ResumeServer::File kValidated{Pattern(kFileSize), "\"v1\"", ""};

INSTANTIATE_TEST_SUITE_P(
    Parts, UnusablePartTest,
    ::testing::Values(UnusablePartCase{"NoValidator", {Pattern(kFileSize), "", ""}, ""},
                      UnusablePartCase{"OnlyAWeakETag", {Pattern(kFileSize), "W/\"w\"", ""}, ""},
                      UnusablePartCase{"RecordMissing", kValidated, nullptr},
                      UnusablePartCase{"RecordDamaged", kValidated, "\x01\x02garbage"},
                      UnusablePartCase{"RecordCutOff", kValidated, "tavrin-part 1\nurl http://x/\nlength 3000"},
                      // Cut off just before its last line break: every line reads, yet the
                      // record was never written whole.
                      UnusablePartCase{"RecordCutOffAtItsLastLineBreak", kValidated,
                                       "tavrin-part 1\nurl http://x/\nlength 300000\netag \"v1\""},
                      // A part as long as the file it is said to be of has nothing to ask for.
                      UnusablePartCase{"RecordNoLongerThanThePart", kValidated,
                                       "tavrin-part 1\nurl http://x/\nlength 70000\netag \"v1\"\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HttpDownloaderResumeTest, ResumedProgressCountsTheWholeFile) {
    MakePart(kCut);
    ReportRecorder recorder;
    server.SetPace(20000, 30);
    ASSERT_EQ(Download(&recorder).resumedFrom, static_cast<std::int64_t>(kCut));
    const auto entries = recorder.Entries();
    ASSERT_GE(entries.size(), 2u);
    EXPECT_EQ(entries.front().report.state, ProgressState::Started);
    EXPECT_EQ(entries.front().report.received, static_cast<std::int64_t>(kCut));
    EXPECT_EQ(entries.back().report.state, ProgressState::Finished);
    EXPECT_EQ(entries.back().report.received, static_cast<std::int64_t>(kFileSize));
    EXPECT_FLOAT_EQ(entries.back().report.fraction, 1.0f);
    for (const auto& entry : entries) {
        EXPECT_EQ(entry.report.total, static_cast<std::int64_t>(kFileSize));
        EXPECT_GE(entry.report.received, static_cast<std::int64_t>(kCut));
        EXPECT_EQ(entry.report.remaining, entry.report.total - entry.report.received);
    }
    // The bytes that were already there are no part of the transfer rate: 30 ms per
    // 20000 bytes is far below the 70000 bytes the first sample would otherwise add.
    for (const auto& entry : recorder.Of(ProgressState::Running)) {
        EXPECT_LT(entry.report.speed, static_cast<float>(kCut) / 512.0f);
    }
}

// A server that answers the resumed request with a 206 of the same file (same length, same
// validators) whose range does not start where the part ends, and a request for the whole
// file with the whole file. Appending such an answer to the part would put bytes at the
// wrong place; the download must fetch the file again from its first byte instead.
struct MisplacedRangeCase {
    const char* name;
    std::size_t first;  // the range the 206 claims and carries
    std::size_t last;
};

void PrintTo(const MisplacedRangeCase& c, std::ostream* out) {
    *out << "bytes " << c.first << "-" << c.last << "/" << kFileSize;
}

class MisplacedRangeTest : public HttpDownloaderResumeTest, public ::testing::WithParamInterface<MisplacedRangeCase> {
protected:
    std::vector<TestSupport::RawChunk> Answer(const std::string& request) const {
        const MisplacedRangeCase& c = GetParam();
        const std::string file = Pattern(kFileSize);
        std::vector<std::string> headers{"ETag: \"v1\"", "Last-Modified: Mon, 01 Jan 2024 00:00:00 GMT"};
        if (RequestHeader(request, "Range") == "bytes=0-") {
            return {{TestSupport::RawHttpServer::Response("HTTP/1.1 200 OK", headers, file), 0}};
        }
        headers.push_back("Content-Range: bytes " + std::to_string(c.first) + "-" + std::to_string(c.last) + "/" +
                          std::to_string(kFileSize));
        return {{TestSupport::RawHttpServer::Response("HTTP/1.1 206 Partial Content", headers,
                                                      file.substr(c.first, c.last - c.first + 1)),
                 0}};
    }

    Run DownloadFrom(const std::string& url) {
        HttpDownloader downloader;
        Download::CompletionEvent completion;
        DownloadOptions options;
        options.writeMode = Download::WriteMode::Resumable;
        downloader.Start(url, Target(), std::nullopt, 1, completion, options);
        EXPECT_TRUE(completion.WaitFor(kDownloadLimit));
        downloader.Stop();
        return {downloader.Outcome(), downloader.ResumedFrom()};
    }
};

TEST_P(MisplacedRangeTest, PartialAnswerNotStartingAtThePartsEndStartsOver) {
    MakePart(kCut);
    // The record names the address of the first download, but a part is resumed from any
    // address (a sharing service hands out a new one each time).
    TestSupport::RawHttpServer misplaced([this](const std::string& request) { return Answer(request); });

    const Run run = DownloadFrom(misplaced.Url("/atlas.pdf"));
    EXPECT_EQ(run.outcome, DownloadOutcome::Completed);
    EXPECT_EQ(run.resumedFrom, 0);
    // Compared here rather than printed: a wrong file is 300000 bytes of output.
    const std::string stored = dir.Read("atlas.pdf");
    const std::string expected = Pattern(kFileSize);
    const auto wrong = std::mismatch(stored.begin(), stored.end(), expected.begin(), expected.end());
    EXPECT_EQ(stored.size(), kFileSize);
    EXPECT_TRUE(stored == expected) << "first wrong byte at " << (wrong.first - stored.begin());
    EXPECT_FALSE(dir.Exists("atlas.pdf.part"));
    EXPECT_FALSE(dir.Exists("atlas.pdf.part.info"));

    const auto requests = misplaced.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(RequestHeader(requests[0], "Range"), "bytes=70000-") << requests[0];
    EXPECT_EQ(RequestHeader(requests[0], "If-Range"), "\"v1\"");
    EXPECT_NE(requests[1].find("\r\nRange:bytes=0-\r\n"), std::string::npos) << requests[1];
}

// The part holds bytes 0 to 69999 of the 300000.
INSTANTIATE_TEST_SUITE_P(
    Ranges, MisplacedRangeTest,
    ::testing::Values(MisplacedRangeCase{"StartsBeforeThePartsEnd", 60000, 299999},
                      MisplacedRangeCase{"StartsAfterThePartsEnd", 80000, 299999},
                      MisplacedRangeCase{"StartsAtTheFirstByte", 0, 299999},
                      // Part and answer together have exactly the file's length.
                      MisplacedRangeCase{"StartsBeforeAndFillsTheLength", 60000, 289999}),
    [](const auto& info) { return std::string(info.param.name); });

// The process that downloads dies mid-way (SIGKILL, so no destructor runs); the next
// download in another process picks up its part.
TEST_F(HttpDownloaderResumeTest, KilledProcessLeavesAPartThatTheNextDownloadCompletes) {
    server.SetPace(4000, 20);
    const std::string target = dir.Path() + "/atlas.pdf";
    const std::string url = server.Url();
    const char* args[] = {TAVRIN_RESUME_HELPER, url.c_str(), target.c_str(), nullptr};
    pid_t child = 0;
    ASSERT_EQ(::posix_spawn(&child, TAVRIN_RESUME_HELPER, nullptr, nullptr, const_cast<char**>(args), environ), 0);
    const std::string part = target + ".part";
    struct stat info {};
    bool midway = false;
    for (int i = 0; i < 2000 && !midway; ++i) {
        std::this_thread::sleep_for(10ms);
        midway = ::stat(part.c_str(), &info) == 0 && info.st_size >= 40000;
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(midway);
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_FALSE(dir.Exists("atlas.pdf"));
    ASSERT_TRUE(dir.Exists("atlas.pdf.part.info"));
    const std::string kept = dir.Read("atlas.pdf.part");
    ASSERT_LT(kept.size(), kFileSize);
    EXPECT_EQ(kept, Pattern(kFileSize).substr(0, kept.size()));

    server.SetPace(64 * 1024, 0);
    const Run run = Download();
    EXPECT_EQ(run.outcome, DownloadOutcome::Completed);
    EXPECT_EQ(run.resumedFrom, static_cast<std::int64_t>(kept.size()));
    ExpectOnlyTheWholeFile(Pattern(kFileSize));
}

}  // namespace
