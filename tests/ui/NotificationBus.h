#pragma once
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QObject>
#include <QProcess>
#include <QStringList>
#include <QVariantMap>
#include <memory>
#include <vector>

namespace TestSupport {

// A session bus of the test's own: a dbus-daemon started for the fixture and stopped with
// it. Start() points DBUS_SESSION_BUS_ADDRESS at it before anything connects.
class PrivateSessionBus {
public:
    PrivateSessionBus() = default;
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    // False (with the reason in Failure()) when the daemon could not be started.
    bool Start();
    const QString& Address() const { return address_; }
    const QString& Failure() const { return failure_; }

private:
    QProcess daemon_;
    QString address_;
    QString failure_;
    QByteArray savedAddress_;
    bool hadAddress_ = false;
};

// What a notification service was asked to show.
struct NotifyCall {
    QString appName;
    QString summary;
    QString body;
    QStringList actions;
    QVariantMap hints;
    uint id = 0;
};

// A small org.freedesktop.Notifications service on its own connection to a bus: it records
// every Notify call, answers with a new id (or holds the answers back until Release), and
// emits ActionInvoked on request, as a notification daemon does when the user clicks.
class NotificationService : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    explicit NotificationService(const QString& address);
    ~NotificationService() override;

    bool Registered() const { return registered_; }
    const std::vector<NotifyCall>& Calls() const { return calls_; }
    // While held, Notify calls are recorded but answered only by Release().
    void Hold() { holding_ = true; }
    void Release();
    void Click(uint id, const QString& action = QStringLiteral("default"));

public slots:
    uint Notify(const QString& appName, uint replacesId, const QString& appIcon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int timeout);
    QStringList GetCapabilities();

private:
    QString name_;
    QDBusConnection connection_;
    bool registered_ = false;
    bool holding_ = false;
    std::vector<NotifyCall> calls_;
    std::vector<QDBusMessage> held_;
    uint nextId_ = 1;
};

}  // namespace TestSupport
