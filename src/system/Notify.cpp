#include "system/Notify.h"

#include "platform/Bundle.h"
#include "system/EventSound.h"
#include "system/NotificationsProxy.h"

#include <QCoreApplication>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QFileInfo>
#include <QPointer>

#include <optional>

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

// What Pomari knows of the notification server on the session bus: whether it plays the
// sounds it is hinted. Forgotten and asked again whenever the name changes hands.
class ServerState final : public QObject {
public:
    explicit ServerState(QObject* parent)
        : QObject(parent), m_bus(QDBusConnection::sessionBus()),
          m_watcher(QLatin1String(NotificationsProxy::service), m_bus,
                    QDBusServiceWatcher::WatchForOwnerChange) {
        connect(&m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
                [this](const QString&, const QString&, const QString& newOwner) {
                    ++m_generation;
                    m_playsSound.reset();
                    m_asking = false;
                    if (!newOwner.isEmpty())
                        askCapabilities();
                });
    }

    bool connected() const { return m_bus.isConnected(); }
    NotificationsProxy proxy() const { return NotificationsProxy(m_bus); }
    // Unknown until the server has answered.
    std::optional<bool> playsSound() const { return m_playsSound; }

    void askCapabilities() {
        if (m_asking || m_playsSound || !connected())
            return;
        m_asking = true;
        auto* call = new QDBusPendingCallWatcher(proxy().getCapabilities(), this);
        connect(call, &QDBusPendingCallWatcher::finished, this,
                [this, generation = m_generation](QDBusPendingCallWatcher* finished) {
                    finished->deleteLater();
                    // An answer from a server that has since gone tells nothing of the new one.
                    if (generation != m_generation)
                        return;
                    m_asking = false;
                    const QDBusPendingReply<QStringList> reply = *finished;
                    if (!reply.isError())
                        m_playsSound = reply.value().contains(QStringLiteral("sound"));
                });
    }

private:
    QDBusConnection m_bus;
    QDBusServiceWatcher m_watcher;
    std::optional<bool> m_playsSound;
    bool m_asking = false;
    quint64 m_generation = 0;
};

// Created on first use and owned by the application; none without one.
ServerState* server() {
    static QPointer<ServerState> state;
    if (!state) {
        if (QCoreApplication* app = QCoreApplication::instance())
            state = new ServerState(app);
    }
    return state;
}
} // namespace

void Notify::requestPermission() {
    if (ServerState* s = server())
        s->askCapabilities();
}

void Notify::setDeliveryForTesting(
    std::function<void(const QString&, const QString&, bool)> deliver) {
    replacement() = std::move(deliver);
}

void Notify::send(const QString& title, const QString& body, bool sound) {
    if (replacement()) {
        replacement()(title, body, sound);
        return;
    }
    ServerState* s = server();
    if (!s || !s->connected()) {
        // No session bus: a call would never be answered, so the failure is known now.
        if (sound)
            EventSound::play();
        return;
    }
    s->askCapabilities();
    QVariantMap hints;
    if (sound)
        hints.insert(QStringLiteral("sound-name"), QString::fromLatin1(EventSound::complete));
    else
        hints.insert(QStringLiteral("suppress-sound"), true);
    // replaces_id 0: every phase end is a notification of its own.
    const QDBusPendingCall call =
        s->proxy().notify(QStringLiteral("Pomari"), 0, appIcon(), title, body, {}, hints, -1);
    if (!sound)
        return;
    // A server known to play no sounds gets its sound from us, together with the notification.
    const bool playedHere = s->playsSound() == false;
    if (playedHere)
        EventSound::play();
    auto* watcher = new QDBusPendingCallWatcher(call, s);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, s,
                     [s, playedHere](QDBusPendingCallWatcher* finished) {
                         finished->deleteLater();
                         if (playedHere)
                             return;
                         // No notification shown, or shown by a server that stays silent (or
                         // never said whether it plays sounds): the user still hears the end.
                         if (finished->isError() || s->playsSound() != true)
                             EventSound::play();
                     });
}
