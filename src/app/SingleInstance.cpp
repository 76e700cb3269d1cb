#include "app/SingleInstance.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QThread>
#include <QWidget>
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

QString SingleInstance::ServerName(const QString& dataFolder) {
    const QByteArray hash =
        QCryptographicHash::hash(CanonicalFolder(dataFolder).toUtf8(), QCryptographicHash::Sha256).toHex().left(24);
    const QString name = QStringLiteral("tavrin-atlas-") + QString::fromLatin1(hash);
    // The user's runtime folder is theirs alone; the shared temporary folder, where the
    // name lands otherwise, gets the user's id so that users do not meet.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && QFileInfo(runtime).isDir())
        return QDir(runtime).filePath(name);
    return name + QLatin1Char('-') + QString::number(::getuid());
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
