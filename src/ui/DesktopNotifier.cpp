/*
 * Sends desktop notifications over the session bus without making the caller wait. Notify queues
 * requests while a privately named connection is opened on a worker thread, and the worker posts
 * the outcome back to this object's thread. There, OnConnected joins the worker and either sends
 * the queue or drops it for good. Each request goes out as an asynchronous Notify call, and the id
 * in its reply keys the click handler in clickHandlers_; ActionInvoked runs that handler once and
 * NotificationClosed discards it. The bus state only moves forward, so a failed connection is
 * never tried again.
 */
#include "ui/DesktopNotifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFileInfo>
#include <QUuid>
#include <QVariantMap>

namespace Ui {
namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
const QString kDefaultAction = QStringLiteral("default");
constexpr char kDesktopEntry[] = "io.github.tavrin.AtlasManager";

}  // namespace

// The name carries a fresh UUID, so each notifier registers a connection of its own rather than
// sharing a name with another one.
DesktopNotifier::DesktopNotifier(QObject* parent)
    : QObject(parent), connectionName_(QStringLiteral("tavrin-notifier-") + QUuid::createUuid().toString(QUuid::Id128)) {}

// Joining first means the worker has stopped using the connection name before it is released; only
// a made connection is released here, since OnConnected already released a failed one.
DesktopNotifier::~DesktopNotifier() {
    if (connector_.joinable()) connector_.join();
    if (bus_ == Bus::Connected) QDBusConnection::disconnectFromBus(connectionName_);
}

// The environment variable wins even when its address cannot be reached; the fallback yields a
// unix: address only if the socket file is present.
QString DesktopNotifier::SessionBusAddress() {
    const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    if (!address.isEmpty()) return address;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty()) return {};
    const QString socket = runtime + QStringLiteral("/bus");
    return QFileInfo::exists(socket) ? QStringLiteral("unix:path=") + socket : QString();
}

// The request is built up front so each state can move it on; in Unavailable it is simply
// destroyed along with its handler.
void DesktopNotifier::Notify(const QString& summary, const QString& body, std::function<void()> clicked) {
    Request request{summary, body, std::move(clicked)};
    switch (bus_) {
    case Bus::Connected:
        Send(std::move(request));
        return;
    case Bus::Unavailable:
        return;
    case Bus::NotTried:
        waiting_.push_back(std::move(request));
        StartConnecting();
        return;
    case Bus::Connecting:
        waiting_.push_back(std::move(request));
        return;
    }
}

void DesktopNotifier::StartConnecting() {
    const QString address = SessionBusAddress();
    // Without an address no thread is started and the state goes straight to Unavailable, dropping
    // the request just queued.
    if (address.isEmpty()) {
        OnConnected(false);
        return;
    }
    bus_ = Bus::Connecting;
    // Connecting talks to the bus and waits for its answers; that wait belongs on a thread
    // of its own. The destructor joins it, so `this` outlives it.
    connector_ = std::thread([this, address, name = connectionName_] {
        QDBusConnection bus = QDBusConnection::connectToBus(address, name);
        const bool connected = bus.isConnected();
        if (connected) {
            // Without a sender: asking the bus who owns the service name would wait for
            // its answer. Our ids tell our notifications apart.
            bus.connect(QString(), kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                        SLOT(OnActionInvoked(uint, QString)));
            bus.connect(QString(), kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                        SLOT(OnClosed(uint, uint)));
        }
        // Queued, so OnConnected runs on this object's thread after the worker is done with the
        // connection; the join there then only waits for the thread to return.
        QMetaObject::invokeMethod(this, [this, connected] { OnConnected(connected); }, Qt::QueuedConnection);
    });
}

// The join must come before connector_ is destroyed; it does nothing when StartConnecting called
// in directly without starting a thread.
void DesktopNotifier::OnConnected(bool connected) {
    if (connector_.joinable()) connector_.join();
    bus_ = connected ? Bus::Connected : Bus::Unavailable;
    if (!connected) QDBusConnection::disconnectFromBus(connectionName_);
    // A moved-from vector is left valid but unspecified, hence the clear that follows.
    std::vector<Request> waiting = std::move(waiting_);
    waiting_.clear();
    if (!connected) return;
    for (Request& request : waiting) Send(std::move(request));
}

void DesktopNotifier::Send(Request request) {
    // The arguments follow the notification specification's Notify method: application name,
    // replaced id 0 for a new notification, icon, summary, body, action id and label pairs, hints,
    // and an expiry of -1 for the server's default.
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QString::fromUtf8(kDesktopEntry));
    call << QStringLiteral("Tavrin图集管理系统") << uint(0) << QString::fromUtf8(kDesktopEntry) << request.summary
         << request.body << QStringList{kDefaultAction, QStringLiteral("打开")} << hints << int(-1);
    const QDBusPendingCall pending = QDBusConnection(connectionName_).asyncCall(call);
    // The watcher is parented to this, so a reply still outstanding when the notifier goes is
    // never handled; finished deletes it later.
    auto* watcher = new QDBusPendingCallWatcher(pending, this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, clicked = std::move(request.clicked)](QDBusPendingCallWatcher* finished) {
                finished->deleteLater();
                const QDBusPendingReply<uint> reply = *finished;
                // No service on the bus, or it refused: the notification is simply not shown.
                if (reply.isError()) return;
                const uint id = reply.value();
                // A handler is kept only for a request that has one, under the id that
                // ActionInvoked and NotificationClosed report.
                if (clicked) clickHandlers_[id] = clicked;
                emit Shown(id);
            });
}

// The handler is moved out and erased before it runs, so it runs at most once and may itself
// change clickHandlers_.
void DesktopNotifier::OnActionInvoked(uint id, const QString& action) {
    if (action != kDefaultAction) return;
    const auto handler = clickHandlers_.find(id);
    if (handler == clickHandlers_.end()) return;
    const std::function<void()> clicked = std::move(handler->second);
    clickHandlers_.erase(handler);
    clicked();
}

// Closing, for any reason, drops the handler, so the map holds only notifications still open;
// unknown ids are ignored.
void DesktopNotifier::OnClosed(uint id, uint) { clickHandlers_.erase(id); }

}  // namespace Ui
