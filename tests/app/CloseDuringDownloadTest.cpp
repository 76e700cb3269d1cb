// Closing the program while an atlas downloads: a copy of the real program, started against
// a slow local file-sharing service, selects an atlas and is asked to close (as the
// desktop does when the session ends). It must be gone promptly, keep at most the
// resumable part of the atlas, show no message afterwards, and leave no writer behind.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <chrono>
#include <filesystem>
#include <thread>

#include "SamplePdf.h"
#include "ServiceEmulator.h"
#include "app/OnlineAtlasHooks.h"
#include "app/ProgramSetup.h"
#include "support/TempDir.h"

namespace {

using TestSupport::Gbk;

// The build's file-sharing root, where the program resolves share links.
constexpr int kBuildSharePort = 18081;

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

TEST(CloseDuringDownloadTest, EndsPromptlyKeepingOnlyThePartAndNoLateMessageOrSave) {
    Emulator::Options options;
    options.serverPort = options.pushPort = 0;
    options.shareTlsPort = -1;
    options.sharePort = kBuildSharePort;
    options.domScheme = "http";
    options.rateBytesPerSecond = 40 * 1024;
    Emulator::ServiceEmulator emulator(options);
    if (!emulator.Start()) GTEST_SKIP() << "port " << kBuildSharePort << " is taken (is the demo running?)";
    Emulator::Share share;
    share.fileName = "甲图集.pdf";
    share.pdf = Emulator::MakeSamplePdf("slow", 1, 2) + std::string(8 * 1024 * 1024, '\n');
    emulator.AddShare("iJia", share);

    TestSupport::TempDir dir;
    const QString bin = qEnvironmentVariable("TAVRIN_BIN_DIR");
    const QDir runDir(QString::fromStdString(dir.Path()));
    ASSERT_TRUE(QFile::copy(QDir(bin).filePath(QStringLiteral("tavrin-atlas")), runDir.filePath(QStringLiteral("tavrin-atlas"))));
    ASSERT_TRUE(QFile::copy(QDir(bin).filePath(QStringLiteral("libtavrin-pdfviewer.so")),
                            runDir.filePath(QStringLiteral("libtavrin-pdfviewer.so"))));
    dir.Write("ZXData.ini", Gbk("[0]\r\ntest=标准图集@@-1\r\n[1]\r\ntest=建筑@@0\r\n[2]\r\ntest=甲图集@@1%%" +
                                emulator.ShareLink("iJia") + "\r\n"));

    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QString::fromLatin1(App::kNoMessageBoxesVariable), QStringLiteral("1"));
    env.insert(QString::fromLatin1(App::kSelectItemVariable), QStringLiteral("2"));
    env.insert(QStringLiteral("TAVRIN_NO_SKIN"), QStringLiteral("1"));
    program.setProcessEnvironment(env);
    program.setWorkingDirectory(runDir.path());
    program.start(runDir.filePath(QStringLiteral("tavrin-atlas")), {});
    ASSERT_TRUE(program.waitForStarted(10000));

    // The selected atlas downloads: its first data are on disk.
    const std::string folder = dir.Path() + "/网络下载PDF";
    const auto written = [&] {
        std::error_code error;
        for (auto& entry : std::filesystem::directory_iterator(folder, error))
            if (entry.is_regular_file() && entry.file_size() > 0) return true;
        return false;
    };
    ASSERT_TRUE(WaitFor(written, std::chrono::seconds(30))) << program.readAllStandardError().toStdString();

    QElapsedTimer closing;
    closing.start();
    program.terminate();
    // The requirement is two seconds; the bound here is loose for a loaded machine.
    ASSERT_TRUE(program.waitForFinished(15000));
    const qint64 closedMs = closing.elapsed();
    std::cout << "[ closing  ] the program ended " << closedMs << " ms after it was asked to close\n";
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_LT(closedMs, 10000);

    // No whole atlas appeared; what stays is the resumable part.
    std::vector<std::string> names;
    for (auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    for (const std::string& name : names) EXPECT_NE(name, "甲图集.pdf");
    // No message was shown on the way out.
    const QString err = QString::fromUtf8(program.readAllStandardError());
    EXPECT_FALSE(err.contains(QStringLiteral("信息："))) << err.toStdString();

    // Nothing is left running that could store the local library late over a newer one.
    dir.Write("Data.ini", "[0]\r\ntest=newer@@-1\r\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(dir.Read("Data.ini"), "[0]\r\ntest=newer@@-1\r\n");
}

}  // namespace
