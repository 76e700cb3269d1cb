#include "NotificationBus.h"

#include <QDBusConnectionInterface>
#include <QUuid>

namespace TestSupport {
namespace {
constexpr int kStartMs = 10000;
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
}  // namespace

PrivateSessionBus::~PrivateSessionBus() {
    if (daemon_.state() != QProcess::NotRunning) {
        daemon_.kill();
        daemon_.waitForFinished(kStartMs);
    }
    // hadAddress_ tells an unset variable from one set to empty, which qgetenv alone cannot.
    if (hadAddress_) {
        qputenv("DBUS_SESSION_BUS_ADDRESS", savedAddress_);
    } else {
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
}

bool PrivateSessionBus::Start() {
    hadAddress_ = qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS");
    savedAddress_ = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    daemon_.start(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--session"), QStringLiteral("--print-address"), QStringLiteral("--nofork")});
    if (!daemon_.waitForStarted(kStartMs)) {
        failure_ = QStringLiteral("dbus-daemon did not start: ") + daemon_.errorString();
        return false;
    }
    // A read may bring only part of the line, so this waits until a whole address line is there.
    while (!daemon_.canReadLine()) {
        if (!daemon_.waitForReadyRead(kStartMs)) {
            failure_ = QStringLiteral("dbus-daemon printed no address: ") + QString::fromLocal8Bit(daemon_.readAllStandardError());
            return false;
        }
    }
    address_ = QString::fromLocal8Bit(daemon_.readLine()).trimmed();
    qputenv("DBUS_SESSION_BUS_ADDRESS", address_.toLocal8Bit());
    return !address_.isEmpty();
}

NotificationService::NotificationService(const QString& address)
    : name_(QStringLiteral("test-notification-service-") + QUuid::createUuid().toString(QUuid::Id128)),
      connection_(QDBusConnection::connectToBus(address, name_)) {
    registered_ = connection_.isConnected() &&
                  connection_.registerObject(kPath, this, QDBusConnection::ExportAllSlots) &&
                  connection_.registerService(QStringLiteral("org.freedesktop.Notifications"));
}

NotificationService::~NotificationService() {
    connection_.unregisterObject(kPath);
    QDBusConnection::disconnectFromBus(name_);
}

uint NotificationService::Notify(const QString& appName, uint, const QString&, const QString& summary,
                                 const QString& body, const QStringList& actions, const QVariantMap& hints, int) {
    // Ids start at 1 and rise by one per call, held or not.
    const uint id = nextId_++;
    calls_.push_back(NotifyCall{appName, summary, body, actions, hints, id});
    if (holding_) {
        // With a delayed reply Qt does not send the return value; the stored reply carries the
        // same id.
        setDelayedReply(true);
        held_.push_back(message().createReply(QVariant::fromValue(id)));
    }
    return id;
}

QStringList NotificationService::GetCapabilities() { return {QStringLiteral("actions"), QStringLiteral("body")}; }

void NotificationService::Release() {
    holding_ = false;
    for (const QDBusMessage& reply : held_) connection_.send(reply);
    held_.clear();
}

void NotificationService::Click(uint id, const QString& action) {
    QDBusMessage signal = QDBusMessage::createSignal(kPath, kInterface, QStringLiteral("ActionInvoked"));
    signal << id << action;
    connection_.send(signal);
}

}  // namespace TestSupport
