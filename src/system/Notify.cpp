#include "system/Notify.h"

#include "platform/Bundle.h"
#include "system/EventSound.h"
#include "system/NotificationsProxy.h"

#include <QCoreApplication>
#include <QDBusPendingCallWatcher>
#include <QFileInfo>

namespace {
QString appIcon() {
    const QString icon = Bundle::main().iconPath(QStringLiteral("pomari"));
    return icon.isEmpty() ? QStringLiteral("pomari") : QFileInfo(icon).absoluteFilePath();
}

std::function<void(const QString&, const QString&, bool)>& replacement() {
    static std::function<void(const QString&, const QString&, bool)> deliver;
    return deliver;
}

NotificationsProxy proxy() {
    return NotificationsProxy(QDBusConnection::sessionBus());
}
} // namespace

void Notify::requestPermission() {
    // The answer only tells what the server can show; nothing here depends on it.
    proxy().getCapabilities();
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
    QVariantMap hints;
    if (sound)
        hints.insert(QStringLiteral("sound-name"), QStringLiteral("complete"));
    else
        hints.insert(QStringLiteral("suppress-sound"), true);
    // replaces_id 0: every phase end is a notification of its own.
    const QDBusPendingCall call =
        proxy().notify(QStringLiteral("Pomari"), 0, appIcon(), title, body, {}, hints, -1);
    if (!sound)
        return;
    auto* app = QCoreApplication::instance();
    if (!app)
        return;
    // Lives until its answer arrives; the app owns it should the answer never come.
    auto* watcher = new QDBusPendingCallWatcher(call, app);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, app,
                     [](QDBusPendingCallWatcher* finished) {
                         finished->deleteLater();
                         // The user still hears the end of a phase when no notification
                         // could be shown.
                         if (finished->isError())
                             EventSound::play();
                     });
}
