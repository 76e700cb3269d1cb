#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>

#include "app/ProgramSetup.h"
#include "support/TempDir.h"

namespace {

// Runs a copy of the program from a folder of its own, on the offscreen platform.
class ProgramCopy : public ::testing::Test {
protected:
    void SetUp() override {
        const QString bin = qEnvironmentVariable("TAVRIN_BIN_DIR");
        program = QDir(QString::fromStdString(dir.Path())).filePath(QStringLiteral("tavrin-atlas"));
        ASSERT_TRUE(QFile::copy(QDir(bin).filePath(QStringLiteral("tavrin-atlas")), program));
        viewerInBuild = QDir(bin).filePath(QStringLiteral("libtavrin-pdfviewer.so"));
        dir.Write("ZXData.ini", "");  // no fetch at start
    }
    void Start(QProcess& process) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QString::fromLatin1(App::kNoMessageBoxesVariable), QStringLiteral("1"));
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(QString::fromStdString(dir.Path()));
        process.start(program, {});
        ASSERT_TRUE(process.waitForStarted(10000));
    }

    TestSupport::TempDir dir;
    QString program;
    QString viewerInBuild;
};

TEST_F(ProgramCopy, WithoutItsViewerStopsWithAMessageNamingTheFile) {
    QProcess process;
    Start(process);
    ASSERT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_NE(process.exitCode(), 0);
    const QString err = QString::fromUtf8(process.readAllStandardError());
    EXPECT_TRUE(err.contains(QStringLiteral("信息："))) << err.toStdString();
    EXPECT_TRUE(err.contains(QDir(QString::fromStdString(dir.Path())).filePath(QStringLiteral("libtavrin-pdfviewer.so"))))
        << err.toStdString();
}

TEST_F(ProgramCopy, WithItsViewerBesideItKeepsRunning) {
    ASSERT_TRUE(QFile::copy(viewerInBuild, QDir(QString::fromStdString(dir.Path())).filePath(QStringLiteral("libtavrin-pdfviewer.so"))));
    QProcess process;
    Start(process);
    EXPECT_FALSE(process.waitForFinished(3000)) << process.readAllStandardError().toStdString();
    process.kill();
    process.waitForFinished(10000);
}

}  // namespace
