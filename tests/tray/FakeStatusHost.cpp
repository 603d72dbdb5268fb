/*
 * Plays the desktop's side of the tray protocol on a private session bus, so tests can watch a
 * tray item from outside. It claims the watcher name, takes an item's registration, subscribes to
 * that item's signals and its menu's, and logs what arrives. Calls go to the bus name stored by
 * the latest registration, so a test should wait for an item before it calls or syncs.
 */
#include "FakeStatusHost.h"

#include "WireTypes.h"

#include "support/PrivateSessionBus.h"
#include "support/Spin.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>

#include <utility>

namespace {
const QString watcherName = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString itemInterface = QStringLiteral("org.kde.StatusNotifierItem");
const QString menuInterface = QStringLiteral("com.canonical.dbusmenu");
} // namespace

FakeStatusHost::FakeStatusHost(const QString& connectionName)
    : m_name(connectionName),
      m_bus(QDBusConnection::connectToBus(PrivateSessionBus::address(), connectionName)) {
    registerWireTypes();
    // Exported before the name is claimed, so a client reacting to the name's appearance already
    // finds the object there.
    m_bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), this,
                         QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals |
                             QDBusConnection::ExportAllProperties);
    m_owns = m_bus.registerService(watcherName);
}

FakeStatusHost::~FakeStatusHost() {
    m_bus.unregisterObject(QStringLiteral("/StatusNotifierWatcher"));
    QDBusConnection::disconnectFromBus(m_name);
}

void FakeStatusHost::RegisterStatusNotifierItem(const QString& service) {
    // With acceptsNames off, a bus name gets an error reply and leaves no trace in the stored
    // state.
    if (!acceptsNames && !service.startsWith(u'/')) {
        sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("paths only"));
        return;
    }
    const QString sender = message().service();
    // The argument may be a path or a bus name. "/Foo" sent by ":1.5" is stored as ":1.5/Foo",
    // while "org.example.App" becomes "org.example.App/StatusNotifierItem".
    const QString path = service.startsWith(u'/') ? service : QStringLiteral("/StatusNotifierItem");
    const QString busName = service.startsWith(u'/') ? sender : service;
    m_itemService = busName;
    m_items << busName + path;
    for (const char* name : {"NewTitle", "NewIcon", "NewToolTip", "NewStatus", "NewAttentionIcon",
                             "NewOverlayIcon", "XAyatanaNewLabel"})
        m_bus.connect(busName, path, itemInterface, QString::fromLatin1(name), this,
                      SLOT(onItemSignal(QDBusMessage)));
    m_bus.connect(busName, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                  QStringLiteral("PropertiesChanged"), this, SLOT(onItemSignal(QDBusMessage)));
    for (const char* name : {"LayoutUpdated", "ItemsPropertiesUpdated", "ItemActivationRequested"})
        m_bus.connect(busName, QStringLiteral("/MenuBar"), menuInterface, QString::fromLatin1(name),
                      this, SLOT(onItemSignal(QDBusMessage)));
    Q_EMIT StatusNotifierItemRegistered(busName + path);
}

void FakeStatusHost::drop() {
    // The list is emptied before the signals go out, so a slot reacting to one already sees no
    // items.
    const QStringList items = std::exchange(m_items, {});
    m_itemService.clear();
    for (const QString& item : items)
        Q_EMIT StatusNotifierItemUnregistered(item);
}

void FakeStatusHost::RegisterStatusNotifierHost(const QString& service) {
    Q_UNUSED(service)
}

void FakeStatusHost::onItemSignal(const QDBusMessage& message) {
    // Both lists grow together, so the same index in each refers to the same signal.
    heard << message.member();
    heardMessages << message;
}

bool FakeStatusHost::waitForItem() {
    return spinUntil([this] { return !m_itemService.isEmpty(); });
}

QDBusMessage FakeStatusHost::call(const QString& path, const QString& interface,
                                  const QString& method, const QVariantList& arguments) {
    QDBusMessage message = QDBusMessage::createMethodCall(m_itemService, path, interface, method);
    message.setArguments(arguments);
    // Sent asynchronously and polled, because a blocking call would stop an item living on this
    // thread from answering.
    QDBusPendingCallWatcher watcher(m_bus.asyncCall(message));
    spinUntil([&watcher] { return watcher.isFinished(); });
    QCoreApplication::processEvents();
    return watcher.reply();
}

QVariant FakeStatusHost::itemProperty(const QString& name) {
    const QDBusMessage reply = call(QStringLiteral("/StatusNotifierItem"),
                                    QStringLiteral("org.freedesktop.DBus.Properties"),
                                    QStringLiteral("Get"), {itemInterface, name});
    // An error or empty reply yields an invalid QVariant. Properties.Get wraps its value in a
    // D-Bus variant, hence the extra unwrapping below.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return reply.arguments().first().value<QDBusVariant>().variant();
}

void FakeStatusHost::sync() {
    // Answered on the item's thread after anything it queued before, so its signals are out.
    QCoreApplication::processEvents();
    // The value is discarded, as only the round trip matters.
    itemProperty(QStringLiteral("Id"));
    QCoreApplication::processEvents();
}
