#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusVariant>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QVariantMap>

class QAction;
class QMenu;

// One node of a com.canonical.dbusmenu layout, (ia{sv}av): the children travel as variants.
struct DBusMenuLayoutItem {
    int id = 0;
    QVariantMap properties;
    QList<DBusMenuLayoutItem> children;
};
Q_DECLARE_METATYPE(DBusMenuLayoutItem)

// (ia{sv}): the properties of one item, as GetGroupProperties and ItemsPropertiesUpdated carry.
struct DBusMenuItemProperties {
    int id = 0;
    QVariantMap properties;
};
Q_DECLARE_METATYPE(DBusMenuItemProperties)

// (ias): the names of the properties an item lost.
struct DBusMenuItemKeys {
    int id = 0;
    QStringList names;
};
Q_DECLARE_METATYPE(DBusMenuItemKeys)

// (isvu): one event of EventGroup.
struct DBusMenuEvent {
    int id = 0;
    QString eventId;
    QDBusVariant data;
    uint timestamp = 0;
};
Q_DECLARE_METATYPE(DBusMenuEvent)

using DBusMenuLayoutItemList = QList<DBusMenuLayoutItem>;
using DBusMenuItemPropertiesList = QList<DBusMenuItemProperties>;
using DBusMenuItemKeysList = QList<DBusMenuItemKeys>;
using DBusMenuEventList = QList<DBusMenuEvent>;
using DBusMenuShortcut = QList<QStringList>;

class QDBusArgument;
QDBusArgument& operator<<(QDBusArgument& arg, const DBusMenuLayoutItem& item);
const QDBusArgument& operator>>(const QDBusArgument& arg, DBusMenuLayoutItem& item);
QDBusArgument& operator<<(QDBusArgument& arg, const DBusMenuItemProperties& item);
const QDBusArgument& operator>>(const QDBusArgument& arg, DBusMenuItemProperties& item);
QDBusArgument& operator<<(QDBusArgument& arg, const DBusMenuItemKeys& item);
const QDBusArgument& operator>>(const QDBusArgument& arg, DBusMenuItemKeys& item);
QDBusArgument& operator<<(QDBusArgument& arg, const DBusMenuEvent& event);
const QDBusArgument& operator>>(const QDBusArgument& arg, DBusMenuEvent& event);

// Publishes a QMenu as com.canonical.dbusmenu, so that the panel draws it. The panel's
// AboutToShow makes the menu emit aboutToShow, whose handler rebuilds it; item ids come from a
// counter of our own and are never given twice in a run.
class DBusMenuExporter final : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
    Q_PROPERTY(uint Version READ version)
    Q_PROPERTY(QString TextDirection READ textDirection)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(QStringList IconThemePath READ iconThemePath)
public:
    static constexpr char objectPath[] = "/MenuBar";

    DBusMenuExporter(QMenu* menu, QDBusConnection connection, QObject* parent = nullptr);
    ~DBusMenuExporter() override;

    bool isRegistered() const { return m_registered; }
    uint revision() const { return m_revision; }

    uint version() const { return 3; }
    QString textDirection() const;
    QString status() const { return QStringLiteral("normal"); }
    QStringList iconThemePath() const { return {}; }

    // The properties of one action as the panel sees them; defaults are left out.
    static QVariantMap propertiesOf(const QAction* action);
    // A menu text without Qt's "&" marks, with "_" doubled for the panel.
    static QString labelOf(const QString& qtText);

public Q_SLOTS:
    uint GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames,
                   DBusMenuLayoutItem& layout);
    DBusMenuItemPropertiesList GetGroupProperties(const QList<int>& ids,
                                                  const QStringList& propertyNames);
    QDBusVariant GetProperty(int id, const QString& name);
    void Event(int id, const QString& eventId, const QDBusVariant& data, uint timestamp);
    QList<int> EventGroup(const DBusMenuEventList& events);
    bool AboutToShow(int id);
    QList<int> AboutToShowGroup(const QList<int>& ids, QList<int>& idErrors);

Q_SIGNALS:
    void ItemsPropertiesUpdated(const DBusMenuItemPropertiesList& updatedProps,
                                const DBusMenuItemKeysList& removedProps);
    void LayoutUpdated(uint revision, int parent);
    void ItemActivationRequested(int id, uint timestamp);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Entry {
        QPointer<QAction> action;
        const QAction* key = nullptr;
    };

    static void registerTypes();
    // Forgets the ids of actions that no longer exist, before their addresses can be reused.
    void dropDeadIds();
    int idOf(QAction* action);
    QAction* actionOf(int id);
    // The menu an id opens: the root for 0, a submenu for its action, or none.
    QMenu* menuOf(int id);
    void fill(DBusMenuLayoutItem& item, QMenu* menu, int depth, const QStringList& names);
    void scheduleFlush();
    void flush();
    void watch(QMenu* menu);

    QPointer<QMenu> m_menu;
    QDBusConnection m_connection;
    bool m_registered = false;
    uint m_revision = 1;
    int m_nextId = 1;
    QHash<const QAction*, int> m_ids;
    QHash<int, Entry> m_entries;
    // Changes seen outside a rebuild the panel asked for, sent once per turn of the run loop.
    bool m_layoutDirty = false;
    QSet<int> m_changed;
    bool m_flushPending = false;
    bool m_rebuilding = false;
};
