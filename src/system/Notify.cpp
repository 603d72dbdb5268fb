#include "system/Notify.h"

#include "platform/Bundle.h"
#include "system/EventSound.h"
#include "system/NotificationsProxy.h"

#include <QDBusConnection>
#include <QFileInfo>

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

void Notify::send(const QString& title, const QString& body, bool sound) {
    if (replacement()) {
        replacement()(title, body, sound);
        return;
    }
    // The end of a phase is heard once on every desktop: Pomari plays it and asks the server
    // not to. Some servers list the "sound" capability yet play nothing (GNOME's
    // notification-daemon); one that played a hinted sound as well would be heard twice.
    if (sound)
        EventSound::play();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    const QVariantMap hints{{QStringLiteral("suppress-sound"), true}};
    // replaces_id 0: every phase end is a notification of its own.
    NotificationsProxy(bus).notify(QStringLiteral("Pomari"), 0, appIcon(), title, body, {}, hints,
                                   -1);
}
