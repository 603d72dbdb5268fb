#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QMap>
#include <QObject>
#include <QStringList>
#include <QVariant>

// A panel's side of the status area on its own connection to the test's bus: it owns
// org.kde.StatusNotifierWatcher, records registrations, listens to the registered item's
// signals and reads the item over the bus as a panel does.
class FakeStatusHost final : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredItems)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
public:
    // connectionName tells two hosts of one test apart.
    explicit FakeStatusHost(const QString& connectionName);
    ~FakeStatusHost() override;

    bool ownsWatcherName() const { return m_owns; }
    // A watcher that takes object paths only, as some do.
    bool acceptsNames = true;
    QStringList registeredItems() const { return m_items; }
    bool hostRegistered() const { return true; }
    int protocolVersion() const { return 0; }

    // Runs the event loop until the item registered (false after a few seconds).
    bool waitForItem();
    QString itemService() const { return m_itemService; }
    // Lets go of the registered items, as a panel that failed to read one does, and says so.
    void drop();

    // A blocking call that keeps the event loop running, so the item in this thread answers.
    QDBusMessage call(const QString& path, const QString& interface, const QString& method,
                      const QVariantList& arguments = {});
    QVariant itemProperty(const QString& name);
    // One round trip to the item: everything it sent before has arrived.
    void sync();

    // Signals heard from the item and its menu, by name, in order.
    QStringList heard;
    QList<QDBusMessage> heardMessages;
    int count(const QString& signalName) const { return int(heard.count(signalName)); }
    void forget() {
        heard.clear();
        heardMessages.clear();
    }

public Q_SLOTS:
    void RegisterStatusNotifierItem(const QString& service);
    void RegisterStatusNotifierHost(const QString& service);

Q_SIGNALS:
    void StatusNotifierItemRegistered(const QString& item);
    void StatusNotifierItemUnregistered(const QString& item);

private Q_SLOTS:
    void onItemSignal(const QDBusMessage& message);

private:
    QString m_name;
    QDBusConnection m_bus;
    bool m_owns = false;
    QStringList m_items;
    QString m_itemService;
};
