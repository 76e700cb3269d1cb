#include "app/SingleInstance.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QThread>
#include <QWidget>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace App {
namespace {

constexpr char kLockFileName[] = "tavrin-atlas.lock";
constexpr char kShowRequest[] = "show\n";
constexpr char kShown[] = "shown\n";
// A later start that comes while the first is between taking the lock and listening
// tries again for this long.
constexpr int kAskForMs = 5000;
constexpr int kAnswerWithinMs = 3000;

QString CanonicalFolder(const QString& folder) {
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(QFileInfo(folder).absoluteFilePath()) : canonical;
}

}  // namespace

QString SingleInstance::LockFilePath(const QString& dataFolder) {
    return QDir(CanonicalFolder(dataFolder)).filePath(QString::fromLatin1(kLockFileName));
}

namespace {

// Whether `path` is a real folder (no link) of this user's that no one else may enter.
bool IsPrivateFolder(const QString& path) {
    struct stat st{};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

// `path` made a folder of this user's alone (created 0700 when missing, its parents as
// usual); empty when it stands there as something else or someone else's.
QString MakePrivateFolder(const QString& path) {
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) return {};
    if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0 && errno != EEXIST) return {};
    return IsPrivateFolder(path) ? path : QString();
}

// Where the socket may live: only a folder no other user can enter, so no one can put a
// socket of theirs under our name first or listen in. The runtime folder is made for it;
// without one, a folder of the user's own beneath their cache folder, else (a home too
// deep for a socket's path) one in the temporary folder checked to be the user's.
QString SocketFolder() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (QDir::isAbsolutePath(runtime) && IsPrivateFolder(runtime)) return runtime;
    QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
    if (!QDir::isAbsolutePath(cache)) cache = QDir::home().filePath(QStringLiteral(".cache"));
    // sun_path holds 108 bytes; the name takes 38 of them.
    constexpr int kLongestFolder = 108 - 1 - 38 - 1;
    const QString own = QDir(cache).filePath(QStringLiteral("tavrin-atlas"));
    if (QFile::encodeName(own).size() <= kLongestFolder) {
        if (QString folder = MakePrivateFolder(own); !folder.isEmpty()) return folder;
    }
    return MakePrivateFolder(QDir(QDir::tempPath()).filePath(QStringLiteral("tavrin-atlas-") + QString::number(::getuid())));
}

}  // namespace

QString SingleInstance::ServerName(const QString& dataFolder) {
    const QByteArray hash =
        QCryptographicHash::hash(CanonicalFolder(dataFolder).toUtf8(), QCryptographicHash::Sha256).toHex().left(24);
    const QString folder = SocketFolder();
    if (folder.isEmpty()) return {};
    return QDir(folder).filePath(QStringLiteral("tavrin-atlas-") + QString::fromLatin1(hash));
}

SingleInstance::SingleInstance(const QString& dataFolder, QObject* parent)
    : QObject(parent), serverName_(ServerName(dataFolder)), lock_(std::make_unique<QLockFile>(LockFilePath(dataFolder))) {
    // Held for the whole run: never stale by age, only when its process has gone.
    lock_->setStaleLockTime(0);
    if (lock_->tryLock(0)) {
        first_ = true;
    } else if (lock_->error() == QLockFile::LockFailedError) {
        first_ = false;
        return;
    } else {
        // A folder that takes no lock file (read-only): a first that listens still counts.
        if (serverName_.isEmpty()) {
            first_ = true;
            return;
        }
        QLocalSocket probe;
        probe.connectToServer(serverName_);
        first_ = !probe.waitForConnected(200);
        if (!first_) return;
    }
    Listen();
}

SingleInstance::~SingleInstance() {
    if (server_) server_->close();
}

void SingleInstance::Listen() {
    // Without a private place for the socket the program runs alone on its lock: a later
    // start cannot reach it and says so.
    if (serverName_.isEmpty()) return;
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    // What a crashed first left under the name is no server any more: this process holds
    // the lock.
    QLocalServer::removeServer(serverName_);
    if (!server_->listen(serverName_)) return;
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                if (!socket->canReadLine()) return;
                const QByteArray request = socket->readLine();
                if (request != kShowRequest) {
                    socket->disconnectFromServer();
                    return;
                }
                emit ShowRequested();
                socket->write(kShown);
                socket->flush();
            });
        }
    });
}

bool SingleInstance::AskFirstToShow() const {
    if (serverName_.isEmpty()) return false;
    const QDeadlineTimer deadline(kAskForMs);
    for (;;) {
        QLocalSocket socket;
        socket.connectToServer(serverName_);
        if (socket.waitForConnected(500)) {
            socket.write(kShowRequest);
            if (!socket.waitForBytesWritten(kAnswerWithinMs)) return false;
            QByteArray answer;
            const QDeadlineTimer answered(kAnswerWithinMs);
            while (!answer.contains('\n') && socket.waitForReadyRead(int(answered.remainingTime())))
                answer += socket.readAll();
            return answer == kShown;
        }
        if (deadline.hasExpired()) return false;
        QThread::msleep(50);
    }
}

void BringToFront(QWidget* window) {
    if (!window) return;
    window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window->show();
    window->raise();
    window->activateWindow();
}

}  // namespace App
