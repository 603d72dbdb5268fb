/*
 * Maps do-not-disturb onto one boolean D-Bus property, fetched with Get and changed with Set,
 * where the reply alone decides what done receives.
 */
#include "system/dnd/DunstSwitch.h"

#include "system/NotificationsProxy.h"

#include <QDBusVariant>

namespace dnd {
namespace {
constexpr auto dunstInterface = "org.dunstproject.cmd0";
constexpr auto propertiesInterface = "org.freedesktop.DBus.Properties";
} // namespace

void DunstSwitch::read(Read done) {
    QDBusMessage get = notificationsCall(NotificationsProxy::path, propertiesInterface, "Get");
    get << QLatin1String(dunstInterface) << QStringLiteral("paused");
    call(get, [done = std::move(done)](const QDBusMessage& reply) {
        // A reply of another type counts as no answer, just like an error. The second field stays
        // false, as the property is simply on or off.
        const QVariant paused = firstArgument(reply);
        if (isError(reply) || paused.typeId() != QMetaType::Bool)
            done(std::nullopt);
        else
            done(Setting{paused.toBool(), false});
    });
}

void DunstSwitch::write(const Setting& setting, Written done) {
    // Set on the server that also takes our notifications: one posted after the answer arrives
    // after the pause ended.
    QDBusMessage set = notificationsCall(NotificationsProxy::path, propertiesInterface, "Set");
    // Set expects a variant as its third argument; a bare bool would give the message the wrong
    // signature.
    set << QLatin1String(dunstInterface) << QStringLiteral("paused")
        << QVariant::fromValue(QDBusVariant(setting.on));
    call(set, [done = std::move(done)](const QDBusMessage& reply) { done(!isError(reply)); });
}

} // namespace dnd
