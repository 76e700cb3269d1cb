// What the downloader keeps: only a body that holds every byte announced, never through a
// link planted beside the target, never written by two downloads at once, and never one
// that the caller's check refuses. Every write mode is held to the same rule.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "download/DownloadServer.h"
#include "download/HttpDownloader.h"
#include "download/ReportRecorder.h"
#include "download/ResumeServer.h"
#include "support/LocalServer.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;
using Download::DownloadOptions;
using Download::DownloadOutcome;
using Download::HttpDownloader;
using Download::ProgressState;
using Download::WriteMode;
using DownloadTest::Pattern;
using DownloadTest::ReportRecorder;
using DownloadTest::RequestHeader;

constexpr auto kDownloadLimit = 30s;
constexpr std::size_t kFileSize = 300000;
constexpr std::size_t kSlice = 100000;
const std::string kOldContent = "the file that was here before";
const std::string kVictim = "a file of the user's";

const char* ModeName(WriteMode mode) {
    switch (mode) {
    case WriteMode::InPlace: return "InPlace";
    case WriteMode::ReplaceWhenComplete: return "ReplaceWhenComplete";
    case WriteMode::Resumable: return "Resumable";
    }
    return "?";
}

const WriteMode kModes[] = {WriteMode::InPlace, WriteMode::ReplaceWhenComplete, WriteMode::Resumable};

// How the server answers one request for the file.
enum class Answer {
    Slice,        // 206 of at most kSlice bytes from where the request asks
    Whole,        // 200 with the whole file
    StartBefore,  // 206 that starts 1000 bytes before where the request asks
    StartAfter,   // 206 that starts 1000 bytes after it
    OtherLength,  // 206 from where asked, of a file 1000 bytes longer
    ServerError,  // 500 with an error page
    CutWhole,     // 200 announcing the whole file, closed after kSlice / 2 bytes
    Html,         // 200 with an error page where the file should be
    Nothing,      // 200 with an empty body
    SliceAs200,   // 200 with a Content-Range and only a slice, as Slice holds
};

// Serves one file with ETag and Last-Modified; the n-th request gets the n-th answer of
// the script (the last one from then on).
class ScriptedServer {
public:
    explicit ScriptedServer(std::string body = Pattern(kFileSize))
        : body_(std::move(body)),
          raw_([this](const std::string& request) { return Respond(request); }) {}

    void SetScript(std::vector<Answer> script) {
        std::lock_guard guard(mutex_);
        script_ = std::move(script);
        next_ = 0;
    }
    void SetPace(std::size_t piece, int delayMs) {
        std::lock_guard guard(mutex_);
        piece_ = piece;
        delayMs_ = delayMs;
    }
    std::string Url() const { return raw_.Url("/atlas.pdf"); }
    std::vector<std::string> Requests() const { return raw_.Requests(); }
    std::vector<std::string> Ranges() const {
        std::vector<std::string> ranges;
        for (const std::string& request : Requests()) ranges.push_back(RequestHeader(request, "Range"));
        return ranges;
    }
    const std::string& Body() const { return body_; }

private:
    std::vector<TestSupport::RawChunk> Respond(const std::string& request) {
        std::lock_guard guard(mutex_);
        const Answer answer = script_.empty() ? Answer::Whole : script_[std::min(next_, script_.size() - 1)];
        ++next_;
        std::string range = RequestHeader(request, "Range");
        std::size_t from = 0;
        if (range.rfind("bytes=", 0) == 0) from = std::stoull(range.substr(6));
        const std::vector<std::string> validators = {"ETag: \"v1\"", "Last-Modified: Mon, 01 Jan 2024 00:00:00 GMT"};
        auto partial = [&](std::size_t first, std::size_t length, std::size_t total,
                           const char* status = "HTTP/1.1 206 Partial Content") {
            std::vector<std::string> headers = validators;
            headers.push_back("Content-Range: bytes " + std::to_string(first) + "-" +
                              std::to_string(first + length - 1) + "/" + std::to_string(total));
            std::string file = body_;
            if (total > file.size()) file += std::string(total - file.size(), 'z');
            return TestSupport::RawHttpServer::Response(status, headers, file.substr(first, length));
        };
        std::string whole;
        std::size_t cut = std::string::npos;
        switch (answer) {
        case Answer::Slice: whole = partial(from, std::min(kSlice, body_.size() - from), body_.size()); break;
        case Answer::Whole: whole = TestSupport::RawHttpServer::Response("HTTP/1.1 200 OK", validators, body_); break;
        case Answer::StartBefore: whole = partial(from - 1000, kSlice, body_.size()); break;
        case Answer::StartAfter: whole = partial(from + 1000, kSlice, body_.size()); break;
        case Answer::OtherLength: whole = partial(from, kSlice, body_.size() + 1000); break;
        case Answer::ServerError:
            whole = TestSupport::RawHttpServer::Response("HTTP/1.1 500 Internal Server Error", {}, "<html>oops</html>");
            break;
        case Answer::CutWhole:
            whole = TestSupport::RawHttpServer::Response("HTTP/1.1 200 OK", validators, body_);
            cut = kSlice / 2;
            break;
        case Answer::Nothing: whole = TestSupport::RawHttpServer::Response("HTTP/1.1 200 OK", validators, ""); break;
        case Answer::SliceAs200:
            whole = partial(from, std::min(kSlice, body_.size() - from), body_.size(), "HTTP/1.1 200 OK");
            break;
        case Answer::Html:
            whole = TestSupport::RawHttpServer::Response("HTTP/1.1 200 OK", {"Content-Type: text/html"},
                                                         "<html><body>file not found</body></html>");
            break;
        }
        const std::size_t head = whole.find("\r\n\r\n") + 4;
        const std::size_t end = cut == std::string::npos ? whole.size() : head + cut;
        std::vector<TestSupport::RawChunk> chunks{{whole.substr(0, head), 0}};
        for (std::size_t at = head; at < end; at += piece_)
            chunks.push_back({whole.substr(at, std::min(piece_, end - at)), at == head ? 0 : delayMs_});
        return chunks;
    }

    std::string body_;
    mutable std::mutex mutex_;
    std::vector<Answer> script_;
    std::size_t next_ = 0;
    std::size_t piece_ = 64 * 1024;
    int delayMs_ = 0;
    TestSupport::RawHttpServer raw_;  // last: stops before the state it reads
};

class WholeBodyTest : public ::testing::Test {
protected:
    struct Run {
        DownloadOutcome outcome = DownloadOutcome::Pending;
        std::vector<ProgressState> states;
    };
    Run Download(WriteMode mode, std::function<bool(const Text&)> verify = {}) {
        HttpDownloader downloader;
        Download::CompletionEvent completion;
        ReportRecorder recorder;
        DownloadOptions options;
        options.writeMode = mode;
        options.verify = std::move(verify);
        downloader.Start(server.Url(), Target(), recorder.Routine(), 1, completion, options);
        EXPECT_TRUE(completion.WaitFor(kDownloadLimit));
        downloader.Stop();
        return {downloader.Outcome(), recorder.States()};
    }
    Text Target() const { return dir.AsText() + "/atlas.pdf"; }
    std::vector<std::string> Files() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // What a failed download may leave: the file that was there before (ReplaceWhenComplete),
    // or a resumable part that holds only true bytes of the file from its first one.
    void ExpectNothingShortInPlace(WriteMode mode, bool hadOld) {
        if (mode == WriteMode::ReplaceWhenComplete && hadOld) {
            EXPECT_EQ(dir.Read("atlas.pdf"), kOldContent);
        } else {
            EXPECT_FALSE(dir.Exists("atlas.pdf"));
        }
        if (mode == WriteMode::Resumable && dir.Exists("atlas.pdf.part")) {
            const std::string part = dir.Read("atlas.pdf.part");
            EXPECT_LT(part.size(), kFileSize);
            EXPECT_EQ(part, server.Body().substr(0, part.size())) << "bytes from elsewhere were appended";
        } else {
            EXPECT_FALSE(dir.Exists("atlas.pdf.part"));
        }
    }

    TestSupport::TempDir dir;
    ScriptedServer server;
};

// A 206 that holds less than the file it announces, in every mode: the rest is asked for
// and must continue the file exactly, or the download fails and nothing short is kept.
struct ShortCase {
    const char* name;
    std::vector<Answer> script;
    bool completes;
    std::vector<std::string> ranges;  // the Range of every request made
};

class ShortPartialContentTest : public WholeBodyTest,
                                public ::testing::WithParamInterface<std::tuple<ShortCase, WriteMode>> {};

TEST_P(ShortPartialContentTest, IsContinuedOrFailsAndIsNeverKeptShort) {
    const auto& [c, mode] = GetParam();
    const bool hadOld = mode == WriteMode::ReplaceWhenComplete;
    if (hadOld) dir.Write("atlas.pdf", kOldContent);
    server.SetScript(c.script);
    const Run run = Download(mode);
    EXPECT_EQ(server.Ranges(), c.ranges);
    if (c.completes) {
        EXPECT_EQ(run.outcome, DownloadOutcome::Completed);
        const std::string got = dir.Read("atlas.pdf");
        EXPECT_EQ(got.size(), kFileSize);
        EXPECT_EQ(got, server.Body());
        EXPECT_EQ(Files(), std::vector<std::string>{"atlas.pdf"});
        // Each request for the rest names the file it continues.
        for (std::size_t i = 1; i < server.Requests().size(); ++i)
            EXPECT_EQ(RequestHeader(server.Requests()[i], "If-Range"), "\"v1\"");
        return;
    }
    EXPECT_EQ(run.outcome, DownloadOutcome::Failed);
    // Once a file was opened the display learns of the failure.
    if (!run.states.empty()) {
        EXPECT_NE(std::find(run.states.begin(), run.states.end(), ProgressState::Failed), run.states.end());
    }
    ExpectNothingShortInPlace(mode, hadOld);
}

const ShortCase kShortCases[] = {
    {"RestComesInSlices", {Answer::Slice}, true, {"bytes=0-", "bytes=100000-", "bytes=200000-"}},
    {"RestAnsweredWithTheWholeFile", {Answer::Slice, Answer::Whole}, false, {"bytes=0-", "bytes=100000-"}},
    {"RestStartsBeforeTheEnd", {Answer::Slice, Answer::StartBefore}, false, {"bytes=0-", "bytes=100000-"}},
    {"RestStartsAfterTheEnd", {Answer::Slice, Answer::StartAfter}, false, {"bytes=0-", "bytes=100000-"}},
    {"RestOfAnotherFileLength", {Answer::Slice, Answer::OtherLength}, false, {"bytes=0-", "bytes=100000-"}},
    {"RestRefused", {Answer::Slice, Answer::ServerError}, false, {"bytes=0-", "bytes=100000-"}},
    {"RestAnsweredWithNothing", {Answer::Slice, Answer::Nothing}, false, {"bytes=0-", "bytes=100000-"}},
    {"FirstAnswerStartsAfterTheFirstByte", {Answer::StartAfter}, false, {"bytes=0-"}},
    // Whole by its own Content-Length, yet its Content-Range says it is a third of the file.
    {"FirstAnswerIsASliceMarked200", {Answer::SliceAs200}, false, {"bytes=0-"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, ShortPartialContentTest,
                         ::testing::Combine(::testing::ValuesIn(kShortCases), ::testing::ValuesIn(kModes)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    ModeName(std::get<1>(info.param));
                         });

// A kept part is continued only by a 206 that starts exactly at its end; one that starts
// before or after is not appended, and the file is fetched whole instead.
struct ResumeStartCase {
    const char* name;
    Answer resumeAnswer;
};

class ResumeStartTest : public WholeBodyTest, public ::testing::WithParamInterface<ResumeStartCase> {};

TEST_P(ResumeStartTest, APartIsContinuedOnlyWhereItEnds) {
    server.SetScript({Answer::CutWhole});
    ASSERT_EQ(Download(WriteMode::Resumable).outcome, DownloadOutcome::Failed);
    ASSERT_EQ(dir.Read("atlas.pdf.part"), server.Body().substr(0, kSlice / 2));

    server.SetScript({GetParam().resumeAnswer, Answer::Whole});
    const std::size_t before = server.Requests().size();
    EXPECT_EQ(Download(WriteMode::Resumable).outcome, DownloadOutcome::Completed);
    EXPECT_EQ(dir.Read("atlas.pdf"), server.Body());
    EXPECT_EQ(Files(), std::vector<std::string>{"atlas.pdf"});
    const std::vector<std::string> ranges = server.Ranges();
    EXPECT_EQ(std::vector<std::string>(ranges.begin() + static_cast<std::ptrdiff_t>(before), ranges.end()),
              (std::vector<std::string>{"bytes=50000-", "bytes=0-"}));
}

INSTANTIATE_TEST_SUITE_P(Cases, ResumeStartTest,
                         ::testing::Values(ResumeStartCase{"StartsBeforeThePartsEnd", Answer::StartBefore},
                                           ResumeStartCase{"StartsAfterThePartsEnd", Answer::StartAfter}),
                         [](const auto& info) { return std::string(info.param.name); });

class ModeTest : public WholeBodyTest, public ::testing::WithParamInterface<WriteMode> {};

// An error page sent with status 200 where a PDF was asked for: the caller's check refuses
// it, and nothing of it stays, not even a part to resume.
TEST_P(ModeTest, ABodyTheCheckRefusesIsNotKept) {
    const WriteMode mode = GetParam();
    const bool hadOld = mode == WriteMode::ReplaceWhenComplete;
    if (hadOld) dir.Write("atlas.pdf", kOldContent);
    server.SetScript({Answer::Html});
    std::vector<std::string> looked;
    const Run run = Download(mode, [&](const Text& path) {
        const std::string bytes = dir.Read(std::filesystem::path(path).filename().string());
        looked.push_back(bytes);
        return bytes.rfind("%PDF-", 0) == 0;
    });
    EXPECT_EQ(run.outcome, DownloadOutcome::Rejected);
    EXPECT_EQ(looked, std::vector<std::string>{"<html><body>file not found</body></html>"});
    EXPECT_EQ(Files(), hadOld ? std::vector<std::string>{"atlas.pdf"} : std::vector<std::string>{});
    if (hadOld) {
        EXPECT_EQ(dir.Read("atlas.pdf"), kOldContent);
    }
    const std::vector<ProgressState> expected = {ProgressState::Started, ProgressState::Failed,
                                                 ProgressState::Finished};
    EXPECT_EQ(run.states, expected);
}

// "Cancel" clicked after the last byte, before the download has told anyone: the whole
// file stays and the download completes.
TEST_P(ModeTest, ACancelAfterTheLastByteKeepsTheWholeFile) {
    server.SetScript({Answer::Whole});
    HttpDownloader downloader;
    Download::CompletionEvent completion;
    DownloadOptions options;
    options.writeMode = GetParam();
    options.verify = [&downloader](const Text&) {
        downloader.Cancel();
        return true;
    };
    ASSERT_TRUE(downloader.Start(server.Url(), Target(), std::nullopt, 1, completion, options));
    ASSERT_TRUE(completion.WaitFor(kDownloadLimit));
    downloader.Stop();
    EXPECT_EQ(downloader.Outcome(), DownloadOutcome::Completed);
    EXPECT_EQ(dir.Read("atlas.pdf"), server.Body());
    EXPECT_EQ(Files(), std::vector<std::string>{"atlas.pdf"});
}

// A second download of a target that one is writing does not write it too: it fails at
// once, and the first one's file holds exactly the body.
TEST_P(ModeTest, ASecondDownloadOfATargetBeingWrittenDoesNotWriteIt) {
    server.SetScript({Answer::Whole});
    server.SetPace(20000, 20);
    HttpDownloader first, second;
    Download::CompletionEvent firstDone, secondDone;
    DownloadOptions options;
    options.writeMode = GetParam();
    ASSERT_TRUE(first.Start(server.Url(), Target(), std::nullopt, 1, firstDone, options));
    EXPECT_FALSE(second.Start(server.Url(), Target(), std::nullopt, 2, secondDone, options));
    EXPECT_TRUE(secondDone.WaitFor(0ms));
    EXPECT_EQ(second.Outcome(), DownloadOutcome::Failed);
    ASSERT_TRUE(firstDone.WaitFor(kDownloadLimit));
    first.Stop();
    EXPECT_EQ(first.Outcome(), DownloadOutcome::Completed);
    const std::string got = dir.Read("atlas.pdf");
    EXPECT_EQ(got.size(), kFileSize);
    EXPECT_EQ(got, server.Body());
    EXPECT_EQ(server.Requests().size(), 1u);

    // The name is free again once the first has ended.
    HttpDownloader third;
    Download::CompletionEvent thirdDone;
    ASSERT_TRUE(third.Start(server.Url(), Target(), std::nullopt, 3, thirdDone, options));
    ASSERT_TRUE(thirdDone.WaitFor(kDownloadLimit));
    third.Stop();
    EXPECT_EQ(third.Outcome(), DownloadOutcome::Completed);
}

INSTANTIATE_TEST_SUITE_P(Modes, ModeTest, ::testing::ValuesIn(kModes),
                         [](const auto& info) { return std::string(ModeName(info.param)); });

// Something planted where the download writes: a link to a file of the user's, a link to
// where one would be made, or a second name of one. It is never written through.
struct PlantedCase {
    const char* name;
    WriteMode mode;
    const char* at;       // the name planted in the download folder
    bool hardLink;        // else a symbolic link
    bool victimExists;    // a dangling link must not bring the file into being
    bool withRecord;      // a record beside it invites a resume
    bool completes;
};

class PlantedLinkTest : public WholeBodyTest, public ::testing::WithParamInterface<PlantedCase> {};

TEST_P(PlantedLinkTest, IsNeverWrittenThrough) {
    const PlantedCase& c = GetParam();
    TestSupport::TempDir elsewhere;
    const std::string victim = (c.hardLink ? dir.Path() + "/../" : elsewhere.Path() + "/") + "victim-" +
                               std::to_string(::getpid()) + "-" + c.name;
    if (c.victimExists) {
        std::FILE* f = std::fopen(victim.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(kVictim.data(), 1, kVictim.size(), f);
        std::fclose(f);
    }
    const std::string planted = dir.Path() + "/" + c.at;
    ASSERT_EQ(c.hardLink ? ::link(victim.c_str(), planted.c_str()) : ::symlink(victim.c_str(), planted.c_str()), 0);
    if (c.withRecord) {
        dir.Write("atlas.pdf.part.info",
                  "tavrin-part 1\nurl x\nlength 300000\netag \"v1\"\nlast-modified Mon, 01 Jan 2024 00:00:00 GMT\n");
    }
    // Answered in slices from wherever a request starts, so that a resume from the planted
    // file's end would be taken.
    server.SetScript({Answer::Slice});
    const Run run = Download(c.mode);
    // Not even asked to be continued: what stands there was never a part of ours.
    ASSERT_FALSE(server.Ranges().empty());
    EXPECT_EQ(server.Ranges().front(), "bytes=0-");
    if (c.victimExists) {
        std::FILE* f = std::fopen(victim.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        char buffer[256] = {};
        const std::size_t n = std::fread(buffer, 1, sizeof buffer, f);
        std::fclose(f);
        EXPECT_EQ(std::string(buffer, n), kVictim);
        ::unlink(victim.c_str());
    } else {
        EXPECT_FALSE(std::filesystem::exists(victim));
    }
    if (c.completes) {
        EXPECT_EQ(run.outcome, DownloadOutcome::Completed);
        EXPECT_EQ(dir.Read("atlas.pdf"), server.Body());
        struct stat info {};
        ASSERT_EQ(::lstat((dir.Path() + "/atlas.pdf").c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(info.st_nlink, 1u);
    } else {
        EXPECT_EQ(run.outcome, DownloadOutcome::Failed);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlantedLinkTest,
    ::testing::Values(
        PlantedCase{"LinkAtThePart", WriteMode::ReplaceWhenComplete, "atlas.pdf.part", false, true, false, true},
        PlantedCase{"DanglingLinkAtThePart", WriteMode::ReplaceWhenComplete, "atlas.pdf.part", false, false, false,
                    true},
        PlantedCase{"SecondNameAtThePart", WriteMode::ReplaceWhenComplete, "atlas.pdf.part", true, true, false, true},
        PlantedCase{"LinkAtAResumablePart", WriteMode::Resumable, "atlas.pdf.part", false, true, true, true},
        PlantedCase{"SecondNameAtAResumablePart", WriteMode::Resumable, "atlas.pdf.part", true, true, true, true},
        // Written in place, the target's own name is the file: a link there fails the download.
        PlantedCase{"LinkAtAnInPlaceTarget", WriteMode::InPlace, "atlas.pdf", false, true, false, false},
        PlantedCase{"DanglingLinkAtAnInPlaceTarget", WriteMode::InPlace, "atlas.pdf", false, false, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
