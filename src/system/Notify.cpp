#include "system/Notify.h"

#include "platform/Bundle.h"
#include "system/EventSound.h"
#include "system/NotificationsProxy.h"

#include <QDBusConnection>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFileInfo>
#include <QObject>

#include <map>

namespace {
QString appIcon() {
    const QString icon = Bundle::main().iconPath(QStringLiteral("pomari"));
    return icon.isEmpty() ? QStringLiteral("org.pomari.Pomari")
                          : QFileInfo(icon).absoluteFilePath();
}

std::function<void(const QString&, const QString&, bool)>& replacement() {
    static std::function<void(const QString&, const QString&, bool)> deliver;
    return deliver;
}

Notify::ActionDelivery& actionReplacement() {
    static Notify::ActionDelivery deliver;
    return deliver;
}

constexpr auto actionKey = "resume";
constexpr auto defaultKey = "default";

// Runs the choice of a notification when its server reports it, and forgets notifications
// once they are closed. One per run: it listens to the server's signals for every notification.
class ActionWatch final : public QObject {
    Q_OBJECT
public:
    static ActionWatch& shared() {
        static ActionWatch watch;
        return watch;
    }

    void expect(const QDBusPendingCall& call, std::function<void()> onAction) {
        listen();
        auto* watcher = new QDBusPendingCallWatcher(call, this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this,
                [this, onAction = std::move(onAction)](QDBusPendingCallWatcher* finished) {
                    finished->deleteLater();
                    const QDBusPendingReply<uint> reply = *finished;
                    if (reply.isValid() && reply.value() != 0)
                        m_waiting[reply.value()] = onAction;
                });
    }

private Q_SLOTS:
    void actionInvoked(uint id, const QString& key) {
        if (key != QLatin1String(actionKey) && key != QLatin1String(defaultKey))
            return;
        const auto found = m_waiting.find(id);
        if (found == m_waiting.end())
            return;
        const std::function<void()> onAction = std::move(found->second);
        m_waiting.erase(found);
        onAction();
    }
    void notificationClosed(uint id, uint /*reason*/) { m_waiting.erase(id); }

private:
    void listen() {
        if (m_listening)
            return;
        QDBusConnection bus = QDBusConnection::sessionBus();
        const QString service = QLatin1String(NotificationsProxy::service);
        const QString path = QLatin1String(NotificationsProxy::path);
        const QString interface = QLatin1String(NotificationsProxy::interface);
        m_listening = bus.connect(service, path, interface, QStringLiteral("ActionInvoked"), this,
                                  SLOT(actionInvoked(uint, QString))) &&
                      bus.connect(service, path, interface, QStringLiteral("NotificationClosed"),
                                  this, SLOT(notificationClosed(uint, uint)));
    }

    bool m_listening = false;
    // The server's notification id and what its choice does.
    std::map<uint, std::function<void()>> m_waiting;
};
} // namespace

void Notify::requestPermission() {
    // Desktops have no permission prompt: the server is asked what it can do, and the answer is
    // not needed (whether it plays sounds, the one thing it could tell, is not to be trusted).
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected())
        NotificationsProxy(bus).getCapabilities();
}

void Notify::setDeliveryForTesting(
    std::function<void(const QString&, const QString&, bool)> deliver) {
    replacement() = std::move(deliver);
}

void Notify::setActionDeliveryForTesting(ActionDelivery deliver) {
    actionReplacement() = std::move(deliver);
}

void Notify::sendWithAction(const QString& title, const QString& body, const QString& actionLabel,
                            std::function<void()> onAction) {
    if (actionReplacement()) {
        actionReplacement()(title, body, actionLabel, std::move(onAction));
        return;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    // The notification itself stands for the choice too: servers without buttons (dunst's
    // default) still let the person take it.
    const QStringList actions{QLatin1String(defaultKey), actionLabel, QLatin1String(actionKey),
                              actionLabel};
    const QVariantMap hints{{QStringLiteral("suppress-sound"), true}};
    ActionWatch::shared().expect(NotificationsProxy(bus).notify(QStringLiteral("Pomari"), 0,
                                                                appIcon(), title, body, actions,
                                                                hints, -1),
                                 std::move(onAction));
}

void Notify::send(const QString& title, const QString& body, bool sound,
                  const EventSound::Sound& which) {
    if (replacement()) {
        replacement()(title, body, sound);
        return;
    }
    // The end of a phase is heard once on every desktop: Pomari plays it and asks the server
    // not to. Some servers list the "sound" capability yet play nothing (GNOME's
    // notification-daemon); one that played a hinted sound as well would be heard twice.
    if (sound)
        EventSound::play(which);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    const QVariantMap hints{{QStringLiteral("suppress-sound"), true}};
    // replaces_id 0: every phase end is a notification of its own.
    NotificationsProxy(bus).notify(QStringLiteral("Pomari"), 0, appIcon(), title, body, {}, hints,
                                   -1);
}

#include "Notify.moc"
