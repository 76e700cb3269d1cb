#pragma once
#include <QObject>
#include <QString>
#include <functional>
#include <map>
#include <thread>
#include <vector>

namespace Ui {

// Desktop notifications through the org.freedesktop.Notifications service on the session
// bus. Nothing here waits on the calling thread: the bus is connected to on a thread of
// its own the first time a notification is asked for, every call is sent without waiting
// for its answer, and the answer (the notification's id) and a click (the service's
// ActionInvoked signal for the action "default") come back as events of this object's
// thread. Without a session bus, or without a notification service on it, notifications
// are dropped and nothing is reported: they are a courtesy, never the only news.
class DesktopNotifier : public QObject {
    Q_OBJECT
public:
    explicit DesktopNotifier(QObject* parent = nullptr);
    // Waits for a connection attempt still under way (the bus library bounds it).
    ~DesktopNotifier() override;
    DesktopNotifier(const DesktopNotifier&) = delete;
    DesktopNotifier& operator=(const DesktopNotifier&) = delete;

    // Shows `summary` with `body`; `clicked` runs on this object's thread when the user
    // clicks the notification. Returns at once.
    void Notify(const QString& summary, const QString& body, std::function<void()> clicked);

    // The session bus: DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus when that socket
    // exists; empty when there is none (no bus is ever started for the program).
    static QString SessionBusAddress();

signals:
    // The service took a notification and gave it this id.
    void Shown(uint id);

private slots:
    void OnActionInvoked(uint id, const QString& action);
    void OnClosed(uint id, uint reason);

private:
    struct Request {
        QString summary;
        QString body;
        std::function<void()> clicked;
    };
    enum class Bus { NotTried, Connecting, Connected, Unavailable };

    void StartConnecting();
    void OnConnected(bool connected);
    void Send(Request request);

    Bus bus_ = Bus::NotTried;
    QString connectionName_;
    std::thread connector_;
    std::vector<Request> waiting_;  // asked for while the bus is being connected to
    std::map<uint, std::function<void()>> clickHandlers_;
};

}  // namespace Ui
