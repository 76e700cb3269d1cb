// The download engine against servers that misbehave and file systems that refuse: every
// download ends by itself in bounded time, a failure is reported as one, and nothing is
// left under the target's name unless the whole body is in it (a catalogue or archive that
// was there before stays as it was).
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "download/HttpDownloader.h"
#include "faults/FaultServer.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;
using Download::DownloadOptions;
using Download::DownloadOutcome;
using Download::HttpDownloader;
using Download::ProgressReport;
using Download::ProgressState;
using Download::WriteMode;
using Faults::Fault;
using Faults::FaultServer;

// Far beyond the stall limit below, and far below the test's own time-out.
constexpr auto kEndLimit = 20s;
constexpr auto kStallLimit = 2s;
const std::string kOldContent = "%PDF-1.4 the catalogue that was here before\n";

struct Outcome {
    bool ended = false;
    DownloadOutcome outcome = DownloadOutcome::Pending;
    std::vector<ProgressState> states;
};

Outcome RunDownload(const std::string& url, const Text& target, WriteMode mode) {
    Outcome result;
    std::mutex lock;
    HttpDownloader downloader;
    Download::CompletionEvent completion;
    DownloadOptions options;
    options.writeMode = mode;
    options.stallLimit = kStallLimit;
    Download::ProgressRoutine routine = [&](const ProgressReport& report) {
        std::lock_guard guard(lock);
        result.states.push_back(report.state);
    };
    downloader.Start(url, target, routine, Download::kAtlasTaskId, completion, options);
    result.ended = completion.WaitFor(kEndLimit);
    downloader.Stop();
    result.outcome = downloader.Outcome();
    return result;
}

std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        names.push_back(entry.path().filename().string());
    return names;
}

bool Contains(const std::vector<ProgressState>& states, ProgressState state) {
    return std::find(states.begin(), states.end(), state) != states.end();
}

struct NetworkCase {
    Fault fault;
    WriteMode mode;
    bool https;
};

std::string CaseName(const ::testing::TestParamInfo<NetworkCase>& info) {
    return std::string(Faults::FaultName(info.param.fault)) +
           (info.param.mode == WriteMode::InPlace ? "_InPlace" : "_ReplaceWhenComplete");
}

class NetworkFaultTest : public ::testing::TestWithParam<NetworkCase> {
protected:
    Text Target() const { return dir.AsText() + "/atlas.pdf"; }
    TestSupport::TempDir dir;
};

TEST_P(NetworkFaultTest, DownloadEndsInTimeAndLeavesNoFileThatLooksComplete) {
    const NetworkCase& c = GetParam();
    FaultServer server(c.fault);
    // A catalogue or archive download replaces an earlier file; it must survive the fault.
    const bool hadOld = c.mode == WriteMode::ReplaceWhenComplete;
    if (hadOld) dir.Write("atlas.pdf", kOldContent);

    const auto started = std::chrono::steady_clock::now();
    const Outcome result = RunDownload(server.Url("/dl/atlas.pdf", c.https), Target(), c.mode);
    const auto took = std::chrono::steady_clock::now() - started;

    ASSERT_TRUE(result.ended) << "the download never ended";
    EXPECT_LT(took, kEndLimit);
    if (c.fault == Fault::LongBody) {
        // Bytes past the announced length are not part of the file: it holds exactly the body.
        EXPECT_EQ(result.outcome, DownloadOutcome::Completed);
        EXPECT_EQ(dir.Read("atlas.pdf"), server.Body());
        EXPECT_EQ(FilesIn(dir.Path()), std::vector<std::string>{"atlas.pdf"});
        return;
    }
    EXPECT_EQ(result.outcome, DownloadOutcome::Failed);
    // Once a file was opened the display learns of the failure.
    if (Contains(result.states, ProgressState::Started)) {
        EXPECT_TRUE(Contains(result.states, ProgressState::Failed));
        EXPECT_EQ(result.states.back(), ProgressState::Finished);
    }
    if (hadOld) {
        EXPECT_EQ(dir.Read("atlas.pdf"), kOldContent);
        EXPECT_EQ(FilesIn(dir.Path()), std::vector<std::string>{"atlas.pdf"});
    } else {
        EXPECT_TRUE(FilesIn(dir.Path()).empty());
    }
}

std::vector<NetworkCase> NetworkCases() {
    std::vector<NetworkCase> cases;
    for (WriteMode mode : {WriteMode::InPlace, WriteMode::ReplaceWhenComplete}) {
        for (Fault fault : {Fault::Silent, Fault::HalfHeader, Fault::LongBody, Fault::ShortBody,
                            Fault::ResetMidBody, Fault::TlsFailure, Fault::RedirectLoop}) {
            cases.push_back({fault, mode, fault == Fault::TlsFailure});
        }
    }
    return cases;
}
INSTANTIATE_TEST_SUITE_P(Faults, NetworkFaultTest, ::testing::ValuesIn(NetworkCases()), CaseName);

// Found under AddressSanitizer, whose slower thread starts let it show: Started goes out on
// a thread of its own, and a transfer that broke off at once sent Failed before it. A
// routine that takes its time over Started shows the order every time.
TEST(ReportOrderTest, FailedNeverOvertakesStarted) {
    TestSupport::TempDir dir;
    FaultServer server(Fault::ShortBody);
    std::mutex lock;
    std::vector<ProgressState> states;
    HttpDownloader downloader;
    Download::CompletionEvent completion;
    Download::ProgressRoutine routine = [&](const ProgressReport& report) {
        if (report.state == ProgressState::Started) std::this_thread::sleep_for(300ms);
        std::lock_guard guard(lock);
        states.push_back(report.state);
    };
    downloader.Start(server.Url("/dl/atlas.pdf"), dir.AsText() + "/atlas.pdf", routine, 1, completion);
    ASSERT_TRUE(completion.WaitFor(kEndLimit));
    downloader.Stop();
    const std::vector<ProgressState> expected = {ProgressState::Started, ProgressState::Failed, ProgressState::Finished};
    EXPECT_EQ(states, expected);
}

// A good server for the file-system cases: the whole body, announced.
class GoodServer {
public:
    explicit GoodServer(std::string body) : server_(Fault::LongBody, std::move(body)) {}
    std::string Url() const { return server_.Url("/dl/atlas.pdf"); }

private:
    FaultServer server_;  // LongBody: the announced body arrives whole (the excess is dropped)
};

struct FolderCase {
    const char* name;
    WriteMode mode;
};

class FileSystemFaultTest : public ::testing::TestWithParam<FolderCase> {
protected:
    TestSupport::TempDir dir;
};

TEST_P(FileSystemFaultTest, MissingFolderFailsWithoutAFile) {
    GoodServer server(FaultServer::DefaultBody());
    const Outcome result = RunDownload(server.Url(), dir.AsText() + "/gone/atlas.pdf", GetParam().mode);
    ASSERT_TRUE(result.ended);
    EXPECT_EQ(result.outcome, DownloadOutcome::Failed);
    EXPECT_TRUE(FilesIn(dir.Path()).empty());
}

TEST_P(FileSystemFaultTest, TargetThatCannotBeCreatedFailsAndKeepsWhatIsThere) {
    // A folder stands where the file should go: neither open nor rename can put it there.
    GoodServer server(FaultServer::DefaultBody());
    ASSERT_EQ(::mkdir((dir.Path() + "/atlas.pdf").c_str(), 0755), 0);
    const Outcome result = RunDownload(server.Url(), dir.AsText() + "/atlas.pdf", GetParam().mode);
    ASSERT_TRUE(result.ended);
    EXPECT_EQ(result.outcome, DownloadOutcome::Failed);
    EXPECT_TRUE(std::filesystem::is_directory(dir.Path() + "/atlas.pdf"));
    EXPECT_EQ(FilesIn(dir.Path()), std::vector<std::string>{"atlas.pdf"});
}

// A read-only folder (a read-only mount when we are root, since root writes through
// permissions) and a small file system that fills during the download.
class MountedFolder {
public:
    MountedFolder(const std::string& path, const std::string& options) : path_(path) {
        ::mkdir(path.c_str(), 0755);
        mounted_ = ::mount("tavrin-faults", path.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~MountedFolder() {
        if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    }
    bool Mounted() const { return mounted_; }

private:
    std::string path_;
    bool mounted_ = false;
};

TEST_P(FileSystemFaultTest, ReadOnlyFolderFailsWithoutAFile) {
    GoodServer server(FaultServer::DefaultBody());
    const std::string folder = dir.Path() + "/ro";
    std::optional<MountedFolder> mount;
    if (::geteuid() == 0) {
        mount.emplace(folder, "size=1m");
        if (!mount->Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
        ASSERT_EQ(::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, "size=1m"), 0);
    } else {
        ASSERT_EQ(::mkdir(folder.c_str(), 0555), 0);
    }
    const Outcome result = RunDownload(server.Url(), TestSupport::Gbk(folder) + "/atlas.pdf", GetParam().mode);
    ASSERT_TRUE(result.ended);
    EXPECT_EQ(result.outcome, DownloadOutcome::Failed);
    EXPECT_TRUE(FilesIn(folder).empty());
    if (!mount) ::chmod(folder.c_str(), 0755);
}

TEST_P(FileSystemFaultTest, DiskThatFillsDuringTheDownloadFailsAndFreesTheSpace) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
    const std::string folder = dir.Path() + "/small";
    MountedFolder mount(folder, "size=128k");
    if (!mount.Mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
    const bool hadOld = GetParam().mode == WriteMode::ReplaceWhenComplete;
    if (hadOld) dir.Write("small/atlas.pdf", kOldContent);

    // 1 MiB into 128 KiB: the disk fills part of the way through.
    std::string body = FaultServer::DefaultBody();
    while (body.size() < 1024 * 1024) body += body;
    GoodServer server(body);
    const Outcome result = RunDownload(server.Url(), TestSupport::Gbk(folder) + "/atlas.pdf", GetParam().mode);
    ASSERT_TRUE(result.ended);
    EXPECT_EQ(result.outcome, DownloadOutcome::Failed);
    EXPECT_TRUE(Contains(result.states, ProgressState::Failed));
    if (hadOld) {
        EXPECT_EQ(dir.Read("small/atlas.pdf"), kOldContent);
        EXPECT_EQ(FilesIn(folder), std::vector<std::string>{"atlas.pdf"});
    } else {
        EXPECT_TRUE(FilesIn(folder).empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, FileSystemFaultTest,
                         ::testing::Values(FolderCase{"InPlace", WriteMode::InPlace},
                                           FolderCase{"ReplaceWhenComplete", WriteMode::ReplaceWhenComplete}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
