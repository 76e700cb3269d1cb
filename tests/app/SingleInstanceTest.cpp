// One program per data folder: copies of the real program started on a folder that
// another start holds.
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

#include "app/ProgramSetup.h"
#include "app/SingleInstance.h"
#include "support/TempDir.h"

namespace {

// Processes events until `done` holds, for at most `ms` milliseconds.
bool WaitUntil(const std::function<bool()>& done, int ms = 20000) {
    const QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QTest::qWait(20);
    }
    return true;
}

// A copy of the program with its viewer in a folder of its own, which is then its data
// folder.
class ProgramOnAFolder : public ::testing::Test {
protected:
    void SetUp() override {
        const QString bin = qEnvironmentVariable("TAVRIN_BIN_DIR");
        folder = QString::fromStdString(dir.Path());
        for (const char* file : {"tavrin-atlas", "libtavrin-pdfviewer.so"})
            ASSERT_TRUE(QFile::copy(QDir(bin).filePath(QString::fromLatin1(file)), QDir(folder).filePath(QString::fromLatin1(file))));
        dir.Write("ZXData.ini", "");  // no fetch at start
    }
    void Start(QProcess& process) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QString::fromLatin1(App::kNoMessageBoxesVariable), QStringLiteral("1"));
        env.insert(QStringLiteral("TAVRIN_NO_SKIN"), QStringLiteral("1"));
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(folder);
        process.start(QDir(folder).filePath(QStringLiteral("tavrin-atlas")), {});
        ASSERT_TRUE(process.waitForStarted(10000));
    }
    // Whether a start that holds the folder answers under its name.
    bool Listening() const {
        QLocalSocket socket;
        socket.connectToServer(App::SingleInstance::ServerName(folder));
        return socket.waitForConnected(200);
    }
    static void Stop(QProcess& process) {
        process.kill();
        process.waitForFinished(10000);
    }

    TestSupport::TempDir dir;
    QString folder;
};

TEST_F(ProgramOnAFolder, ASecondStartBringsTheFirstWindowToTheFrontAndEnds) {
    const App::SingleInstance first(folder);
    ASSERT_TRUE(first.IsFirst());
    QWidget window;
    QObject::connect(&first, &App::SingleInstance::ShowRequested, &window, [&window] { App::BringToFront(&window); });
    QSignalSpy asked(&first, &App::SingleInstance::ShowRequested);
    window.showMinimized();
    QApplication::processEvents();
    // The first has run for an hour: a lock is never too old while its process runs.
    const std::filesystem::path lock = App::SingleInstance::LockFilePath(folder).toStdString();
    std::filesystem::last_write_time(lock, std::filesystem::last_write_time(lock) - std::chrono::hours(1));

    QProcess second;
    Start(second);
    ASSERT_TRUE(WaitUntil([&] { return second.state() == QProcess::NotRunning; }))
        << second.readAllStandardError().toStdString();
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
    EXPECT_EQ(asked.count(), 1);
    EXPECT_FALSE(window.isMinimized());
    EXPECT_TRUE(window.isVisible());
}

TEST_F(ProgramOnAFolder, TheLockOfAStartThatCrashedDoesNotBlock) {
    QProcess crashed;
    Start(crashed);
    ASSERT_TRUE(WaitUntil([&] { return Listening(); })) << crashed.readAllStandardError().toStdString();
    Stop(crashed);  // killed: its lock file stays behind
    ASSERT_TRUE(QFile::exists(App::SingleInstance::LockFilePath(folder)));
    ASSERT_FALSE(Listening());

    QProcess next;
    Start(next);
    ASSERT_TRUE(WaitUntil([&] { return Listening() || next.state() == QProcess::NotRunning; }));
    EXPECT_EQ(next.state(), QProcess::Running) << next.readAllStandardError().toStdString();
    // It holds the folder now: a later start is shown its window.
    const App::SingleInstance later(folder);
    EXPECT_FALSE(later.IsFirst());
    EXPECT_TRUE(later.AskFirstToShow());
    Stop(next);
}

TEST(SingleInstance, StartsOnOtherFoldersDoNotMeet) {
    TestSupport::TempDir a, b;
    const App::SingleInstance onA(QString::fromStdString(a.Path()));
    const App::SingleInstance onB(QString::fromStdString(b.Path()));
    EXPECT_TRUE(onA.IsFirst());
    EXPECT_TRUE(onB.IsFirst());
    EXPECT_NE(App::SingleInstance::ServerName(QString::fromStdString(a.Path())),
              App::SingleInstance::ServerName(QString::fromStdString(b.Path())));
}

// Sets an environment variable for the test's time (unset: a null value).
class ScopedVariable {
public:
    ScopedVariable(const char* name, const char* value) : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name)) {
        if (value) qputenv(name, value);
        else qunsetenv(name);
    }
    ~ScopedVariable() {
        if (had_) qputenv(name_, old_);
        else qunsetenv(name_);
    }

private:
    const char* name_;
    bool had_;
    QByteArray old_;
};

// The folder of the socket's path, and whether no other user may enter it.
struct SocketPlace {
    std::string folder;
    bool privateToUser;
};
SocketPlace PlaceOf(const QString& serverName) {
    const std::string folder = QFileInfo(serverName).absolutePath().toStdString();
    struct stat st{};
    const bool ok = ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
    return {folder, ok};
}

// Another local user must not be able to take the name first: the socket lives in the
// runtime folder, else in a folder of the user's own that only they may enter, never in
// the shared temporary folder under a name anyone can guess.
TEST(SingleInstanceSocket, LivesOnlyWhereNoOtherUserCanEnter) {
    TestSupport::TempDir data, runtime, cache, shared;
    std::filesystem::permissions(runtime.Path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    std::filesystem::permissions(shared.Path(), std::filesystem::perms::all, std::filesystem::perm_options::replace);
    const QString folder = QString::fromStdString(data.Path());
    const std::string ownFolder = cache.Path() + "/tavrin-atlas";
    {
        const ScopedVariable run("XDG_RUNTIME_DIR", runtime.Path().c_str());
        const ScopedVariable home("XDG_CACHE_HOME", cache.Path().c_str());
        const SocketPlace place = PlaceOf(App::SingleInstance::ServerName(folder));
        EXPECT_EQ(place.folder, runtime.Path());
    }
    {
        const ScopedVariable run("XDG_RUNTIME_DIR", nullptr);
        const ScopedVariable home("XDG_CACHE_HOME", cache.Path().c_str());
        const SocketPlace place = PlaceOf(App::SingleInstance::ServerName(folder));
        EXPECT_EQ(place.folder, ownFolder);
        EXPECT_TRUE(place.privateToUser);
    }
    {
        // A runtime folder others may enter is no place for it.
        const ScopedVariable run("XDG_RUNTIME_DIR", shared.Path().c_str());
        const ScopedVariable home("XDG_CACHE_HOME", cache.Path().c_str());
        const SocketPlace place = PlaceOf(App::SingleInstance::ServerName(folder));
        EXPECT_EQ(place.folder, ownFolder);
        EXPECT_TRUE(place.privateToUser);
    }
    {
        // Whatever stands under the own folder's name and is not a private folder (here a
        // link to a shared one) is passed over, not followed.
        TestSupport::TempDir otherCache;
        const std::string planted = otherCache.Path() + "/tavrin-atlas";
        ASSERT_EQ(::symlink(shared.Path().c_str(), planted.c_str()), 0);
        const ScopedVariable run("XDG_RUNTIME_DIR", nullptr);
        const ScopedVariable home("XDG_CACHE_HOME", otherCache.Path().c_str());
        const QString name = App::SingleInstance::ServerName(folder);
        if (!name.isEmpty()) {
            const SocketPlace place = PlaceOf(name);
            EXPECT_NE(place.folder, planted);
            EXPECT_NE(place.folder, shared.Path());
            EXPECT_TRUE(place.privateToUser) << place.folder;
        }
    }
    // And the program still finds itself there: a second start reaches the first.
    const ScopedVariable run("XDG_RUNTIME_DIR", nullptr);
    const ScopedVariable home("XDG_CACHE_HOME", cache.Path().c_str());
    TestSupport::TempDir other;
    const App::SingleInstance first(QString::fromStdString(other.Path()));
    ASSERT_TRUE(first.IsFirst());
    QSignalSpy asked(&first, &App::SingleInstance::ShowRequested);
    bool answered = false;
    std::thread later([&] { answered = App::SingleInstance(QString::fromStdString(other.Path())).AskFirstToShow(); });
    EXPECT_TRUE(WaitUntil([&] { return asked.count() == 1; }, 10000));
    later.join();
    EXPECT_TRUE(answered);
}

}  // namespace
