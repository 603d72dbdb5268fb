#include "system/dnd/PlasmaSwitch.h"

#include "system/NotificationsProxy.h"

#include <QVariantMap>

#include <utility>

namespace dnd {
namespace {
// Plasma names the application that holds an inhibition from its desktop entry.
constexpr auto desktopEntry = "org.pomari.Pomari";
} // namespace

PlasmaSwitch::PlasmaSwitch(QDBusConnection bus, QObject* context, QString reason)
    : Switch(std::move(bus), context), m_reason(std::move(reason)) {}

void PlasmaSwitch::write(const Setting& setting, Written done) {
    if (!setting.on) {
        QDBusMessage uninhibit =
            notificationsCall(NotificationsProxy::path, NotificationsProxy::interface, "UnInhibit");
        uninhibit << m_cookie;
        m_cookie = 0;
        // An inhibition the person ended from the panel is already gone: nothing to report.
        call(uninhibit, [done = std::move(done)](const QDBusMessage&) { done(true); });
        return;
    }
    QDBusMessage inhibit =
        notificationsCall(NotificationsProxy::path, NotificationsProxy::interface, "Inhibit");
    inhibit << QLatin1String(desktopEntry) << m_reason << QVariantMap();
    call(inhibit, [this, done = std::move(done)](const QDBusMessage& reply) {
        const QVariant cookie = firstArgument(reply);
        if (isError(reply) || cookie.typeId() != QMetaType::UInt || cookie.toUInt() == 0) {
            done(false);
            return;
        }
        m_cookie = cookie.toUInt();
        done(true);
    });
}

} // namespace dnd
