/*
 * Checks that a Resumable download from the emulator's file-sharing address keeps its part when
 * cancelled and later continues from it. Each test starts a throttled emulator whose share holds a
 * 600000-byte pattern. It then runs one download that CancelMidway stops after the first Running
 * report, followed by a second download with a fresh downloader that runs to the end. ResumedFrom
 * tells whether that second run appended to the part or began at zero. Replacing the share's
 * contents between the two runs makes the second run start over.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "ServiceEmulator.h"
#include "download/DownloadServer.h"
#include "download/HttpDownloader.h"
#include "download/ReportRecorder.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;
using Download::DownloadOutcome;
using Download::HttpDownloader;
using Download::ProgressState;
using DownloadTest::Pattern;

// The demo's file-sharing service lets a cut-off atlas download resume too.
class EmulatorResumeTest : public ::testing::Test {
protected:
    void SetUp() override {
        Emulator::Options options;
        options.serverPort = options.sharePort = options.pushPort = 0;
        options.shareTlsPort = -1;
        // At 400 KiB per second the 600000-byte file takes about 1.5 s, long enough for
        // CancelMidway to stop it partway.
        options.rateBytesPerSecond = 400 * 1024;
        emulator = std::make_unique<Emulator::ServiceEmulator>(options);
        // Start must succeed before a share is added, so a failed start aborts SetUp here.
        ASSERT_TRUE(emulator->Start());
        Share(Pattern(600000));
    }
    void Share(std::string pdf) {
        Emulator::Share share;
        share.fileName = "atlas.pdf";
        share.pdf = std::move(pdf);
        emulator->AddShare("iAtlas", share);
    }
    // A download that is cancelled once its first progress report has come.
    void CancelMidway() {
        HttpDownloader downloader;
        Download::CompletionEvent completion;
        DownloadTest::ReportRecorder recorder;
        ASSERT_TRUE(downloader.Start(Url(), Target(), recorder.Routine(), 1, completion, Resumable()));
        // Polls up to 2000 times every 5 ms, about 10 s, for a Running report; if none comes it
        // stops anyway and the asserts below decide.
        for (int i = 0; i < 2000 && recorder.Of(ProgressState::Running).empty(); ++i) std::this_thread::sleep_for(5ms);
        downloader.Stop();
        ASSERT_EQ(downloader.Outcome(), DownloadOutcome::Cancelled);
        // In Resumable mode a cancel leaves the received bytes under the .part name and no target
        // file.
        ASSERT_TRUE(dir.Exists("atlas.pdf.part"));
        ASSERT_FALSE(dir.Exists("atlas.pdf"));
    }
    std::int64_t DownloadToTheEnd() {
        HttpDownloader downloader;
        Download::CompletionEvent completion;
        downloader.Start(Url(), Target(), std::nullopt, 1, completion, Resumable());
        EXPECT_TRUE(completion.WaitFor(30s));
        downloader.Stop();
        EXPECT_EQ(downloader.Outcome(), DownloadOutcome::Completed);
        return downloader.ResumedFrom();
    }
    static Download::DownloadOptions Resumable() {
        Download::DownloadOptions options;
        options.writeMode = Download::WriteMode::Resumable;
        return options;
    }
    std::string Url() const { return emulator->ShareRoot() + "dl/iAtlas.pdf?t=0123abcd"; }
    Text Target() const { return dir.AsText() + "/atlas.pdf"; }

    TestSupport::TempDir dir;
    std::unique_ptr<Emulator::ServiceEmulator> emulator;
};

TEST_F(EmulatorResumeTest, CancelledDownloadResumesWhereItStopped) {
    CancelMidway();
    // Whatever length the cancel left is the offset the next download must continue from.
    const std::size_t kept = dir.Read("atlas.pdf.part").size();
    ASSERT_GT(kept, 0u);
    // The second run resumes exactly at the part's length, so ResumedFrom equals the bytes kept,
    // and the .part is gone once the target is whole.
    EXPECT_EQ(DownloadToTheEnd(), static_cast<std::int64_t>(kept));
    EXPECT_EQ(dir.Read("atlas.pdf"), Pattern(600000));
    EXPECT_FALSE(dir.Exists("atlas.pdf.part"));
}

TEST_F(EmulatorResumeTest, ChangedFileIsFetchedWhole) {
    CancelMidway();
    // With different bytes now behind the same address, the kept part no longer belongs to the
    // file, so the second run is expected to start at zero and store only the new pattern.
    Share(Pattern(600000, 3));
    EXPECT_EQ(DownloadToTheEnd(), 0);
    EXPECT_EQ(dir.Read("atlas.pdf"), Pattern(600000, 3));
}

}  // namespace
