/*
 * Starts a copy of the built program from its own temporary folder and checks what it does at
 * start. SetUp copies the executable, notes where the viewer library lies in the build folder, and
 * writes an empty ZXData.ini; each test then copies the viewer beside the copy or not, and calls
 * Start. Without the viewer, the program must end with a non-zero code and a message naming the
 * expected library path. With the viewer, it must keep running. A start must delete only the
 * temporaries its own writes left.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <QDeadlineTimer>

#include "app/ProgramSetup.h"
#include "support/TempDir.h"

namespace {

// Runs a copy of the program from a folder of its own, on the offscreen platform.
class ProgramCopy : public ::testing::Test {
protected:
    void SetUp() override {
        const QString bin = qEnvironmentVariable("TAVRIN_BIN_DIR");
        // The copy lives in the temporary folder, so the program looks for its viewer beside this
        // copy and not in the build folder.
        program = QDir(QString::fromStdString(dir.Path())).filePath(QStringLiteral("tavrin-atlas"));
        ASSERT_TRUE(QFile::copy(QDir(bin).filePath(QStringLiteral("tavrin-atlas")), program));
        // Only the path is kept here; each test decides whether to copy the viewer, so the first
        // test can run without it.
        viewerInBuild = QDir(bin).filePath(QStringLiteral("libtavrin-pdfviewer.so"));
        dir.Write("ZXData.ini", "");  // no fetch at start
    }
    void Start(QProcess& process) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // With this set, the first test expects the program's message on standard error, where it
        // can be read.
        env.insert(QString::fromLatin1(App::kNoMessageBoxesVariable), QStringLiteral("1"));
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(QString::fromStdString(dir.Path()));
        process.start(program, {});
        // Up to 10 seconds to start; the ASSERT stops the test before it waits on a process that
        // never ran.
        ASSERT_TRUE(process.waitForStarted(10000));
    }

    TestSupport::TempDir dir;
    QString program;
    QString viewerInBuild;
};

TEST_F(ProgramCopy, WithoutItsViewerStopsWithAMessageNamingTheFile) {
    QProcess process;
    Start(process);
    // Up to 30 seconds; if the program is still running, the test fails here rather than reading
    // partial output.
    ASSERT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_NE(process.exitCode(), 0);
    const QString err = QString::fromUtf8(process.readAllStandardError());
    EXPECT_TRUE(err.contains(QStringLiteral("信息："))) << err.toStdString();
    // The message must name the full path inside the copy's own folder, where the library was
    // looked for.
    EXPECT_TRUE(err.contains(QDir(QString::fromStdString(dir.Path())).filePath(QStringLiteral("libtavrin-pdfviewer.so"))))
        << err.toStdString();
}

TEST_F(ProgramCopy, WithItsViewerBesideItKeepsRunning) {
    ASSERT_TRUE(QFile::copy(viewerInBuild, QDir(QString::fromStdString(dir.Path())).filePath(QStringLiteral("libtavrin-pdfviewer.so"))));
    QProcess process;
    Start(process);
    // A false result means it was still running after 3 seconds; if it ended, its standard error
    // is printed.
    EXPECT_FALSE(process.waitForFinished(3000)) << process.readAllStandardError().toStdString();
    // The program never ends on its own, so it is killed and reaped.
    process.kill();
    process.waitForFinished(10000);
}

// A start clears what its own writes left half-made when an earlier run died, and nothing
// that only looks like it: files of the user's or another program's named *.tmp.XXXXXX stay.
TEST_F(ProgramCopy, AStartRemovesOnlyItsOwnLeftTemporaries) {
    ASSERT_TRUE(QFile::copy(viewerInBuild, QDir(QString::fromStdString(dir.Path())).filePath(QStringLiteral("libtavrin-pdfviewer.so"))));
    // Our names are a file's name plus ".tmp." and six characters, one of them in a subfolder.
    const char* const ours[] = {"Data.ini.tmp.Ab3xZ9", "DownloadQueue.txt.tmp.x0Y1z2", "ZXData.ini.prev.tmp.QWErty",
                                "网络下载PDF/甲图集.pdf.part.info.tmp.AbCdEf"};
    // Lookalikes: "Data.ini.tmp.ABC" has three characters where ours have six, and the PDF one
    // lacks ".part.info".
    const char* const others[] = {"thesis.tmp.backup", "photo.tmp.123456", "report.docx.tmp.ABCDEF",
                                  "Data.ini.tmp.ABC", "网络下载PDF/乙图集.pdf.tmp.ABCDEF"};
    for (const char* name : ours) dir.Write(name, "left");
    for (const char* name : others) dir.Write(name, "the user's");

    QProcess process;
    Start(process);
    // The loop below polls every 50 ms until none of ours remain, 20 seconds pass, or the process
    // ends.
    const QDeadlineTimer deadline(20000);
    const auto oursLeft = [&] {
        for (const char* name : ours)
            if (dir.Exists(name)) return true;
        return false;
    };
    while (oursLeft() && !deadline.hasExpired() && process.state() == QProcess::Running) QThread::msleep(50);
    process.kill();
    process.waitForFinished(10000);
    for (const char* name : ours) EXPECT_FALSE(dir.Exists(name)) << name;
    for (const char* name : others) {
        // The file must still exist and keep its content; a rewrite would count as touching it.
        ASSERT_TRUE(dir.Exists(name)) << name;
        EXPECT_EQ(dir.Read(name), "the user's") << name;
    }
}

}  // namespace
