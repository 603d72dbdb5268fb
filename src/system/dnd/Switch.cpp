/*
 * Holds what the do-not-disturb switches share for talking over D-Bus: sending a call without
 * blocking, and reading its reply. A reply goes to the callback given to call(), which then tests
 * it with isError and takes its value with firstArgument.
 */
#include "system/dnd/Switch.h"

#include "system/NotificationsProxy.h"

#include <QDBusPendingCallWatcher>
#include <QDBusVariant>

#include <utility>

namespace dnd {

Switch::Switch(QDBusConnection bus, QObject* context) : m_bus(std::move(bus)), m_context(context) {}

Switch::~Switch() = default;

void Switch::call(const QDBusMessage& message, std::function<void(const QDBusMessage&)> done) {
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(message, callTimeoutMs), m_context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, m_context,
                     [watcher, done = std::move(done)] {
                         // The watcher is still emitting finished here, so it is deleted later and
                         // its reply can still be read on the next line.
                         watcher->deleteLater();
                         done(watcher->reply());
                     });
}

QDBusMessage notificationsCall(const char* path, const char* interface, const char* method) {
    return QDBusMessage::createMethodCall(QLatin1String(NotificationsProxy::service),
                                          QLatin1String(path), QLatin1String(interface),
                                          QLatin1String(method));
}

bool isError(const QDBusMessage& reply) {
    // An invalid message counts as an error too, not only an error reply.
    return reply.type() != QDBusMessage::ReplyMessage;
}

QVariant firstArgument(const QDBusMessage& reply) {
    if (reply.arguments().isEmpty())
        return {};
    const QVariant arg = reply.arguments().constFirst();
    if (arg.canConvert<QDBusVariant>())
        return arg.value<QDBusVariant>().variant();
    return arg;
}

} // namespace dnd
