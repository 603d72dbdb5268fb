#pragma once

#include <QHash>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QVariantMap>

#include <systemd/sd-bus.h>

class ItemBus;
class QAction;
class QMenu;
struct sd_bus_slot;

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

using DBusMenuItemPropertiesList = QList<DBusMenuItemProperties>;
using DBusMenuItemKeysList = QList<DBusMenuItemKeys>;

// Publishes a QMenu as com.canonical.dbusmenu, so that the panel draws it. The menu is rebuilt
// by its aboutToShow handler, yet panels cache what they were given: a row keeps its id across
// rebuilds as long as its role stays (the action's objectName, else its data, else its place
// among the unnamed rows of its menu), and every rebuild is compared with what was published
// before, so that a changed row goes out as ItemsPropertiesUpdated and rows that came or went
// as LayoutUpdated, before the answer to the call that caused them.
class DBusMenuExporter final : public QObject {
    Q_OBJECT
public:
    static constexpr char objectPath[] = "/MenuBar";
    static constexpr char interfaceName[] = "com.canonical.dbusmenu";

    // bus may be null: the menu is then read through the methods below only.
    DBusMenuExporter(QMenu* menu, ItemBus* bus, QObject* parent = nullptr);
    ~DBusMenuExporter() override;

    bool isRegistered() const { return m_slot != nullptr; }
    uint revision() const { return m_revision; }

    uint version() const { return 3; }
    QString textDirection() const;
    QString status() const { return QStringLiteral("normal"); }
    QStringList iconThemePath() const { return {}; }

    // The state behind the menu changed: rebuild it at the next turn of the run loop and tell
    // the panels, so that a cached menu is current before anyone opens it.
    void refresh();

    // For a panel that takes in what changed in a closed menu only as it next opens, and then
    // builds every row anew under the keyboard (GNOME Shell's extension): changes wait while the
    // menu is closed and go out once the panel says it opened it.
    void setHoldChangesWhileClosed(bool on) { m_holdWhileClosed = on; }

    // The properties of one action as the panel sees them; defaults are left out.
    static QVariantMap propertiesOf(const QAction* action);
    // A menu text without Qt's "&" marks, with "_" doubled for the panel.
    static QString labelOf(const QString& qtText);

    // The methods of the interface, called here as the bus calls them.
    uint GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames,
                   DBusMenuLayoutItem& layout);
    DBusMenuItemPropertiesList GetGroupProperties(const QList<int>& ids,
                                                  const QStringList& propertyNames);
    QVariant GetProperty(int id, const QString& name);
    void Event(int id, const QString& eventId);
    // Each event as (id, event id).
    QList<int> EventGroup(const QList<std::pair<int, QString>>& events);
    bool AboutToShow(int id);
    QList<int> AboutToShowGroup(const QList<int>& ids, QList<int>& idErrors);

Q_SIGNALS:
    // Sent on the bus as well.
    void ItemsPropertiesUpdated(const DBusMenuItemPropertiesList& updatedProps,
                                const DBusMenuItemKeysList& removedProps);
    void LayoutUpdated(uint revision, int parent);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend struct DBusMenuCalls;

    // One published row: id 0 is the root.
    struct Node {
        QPointer<QAction> action;
        QVariantMap properties;
        QList<int> children;
    };

    // Rebuilds the whole menu through its aboutToShow handler, then publishes it.
    void rebuild();
    // The rebuild an opening asks for, once per turn of the run loop.
    void rebuildForShowing();
    // Reads the menu as it stands, gives each row its id and tells the panels what differs from
    // what they were told before.
    void publish();
    void collect(QMenu* menu, int parentId, const QString& parentKey, QHash<int, Node>& nodes);
    // Ids a call names that are not rows of the menu of this moment, each once.
    QList<int> unknownOf(const QList<int>& ids) const;
    bool known(int id) const { return m_nodes.contains(id); }
    // A row that is known.
    const Node& node(int id) const { return *m_nodes.constFind(id); }
    void fill(DBusMenuLayoutItem& item, int depth, const QStringList& names) const;
    void offerSubmenusBelow(int parentId, int depth);
    // Publishes changes seen outside a rebuild, before any call is answered.
    void settle();
    void scheduleFlush();
    void flush();
    void click(int id);
    bool refuse(const QString& message);

    void sendLayoutUpdated(uint revision, int parent);
    void sendItemsPropertiesUpdated(const DBusMenuItemPropertiesList& updated,
                                    const DBusMenuItemKeysList& removed);

    QPointer<QMenu> m_menu;
    ItemBus* m_bus;
    sd_bus_slot* m_slot = nullptr;
    // Where a call from the bus being answered takes its error; null outside such calls.
    sd_bus_error* m_callError = nullptr;
    uint m_revision = 1;
    int m_nextId = 1;
    bool m_holdWhileClosed = false;
    // Between a panel's "opened" event for the whole menu and its "closed".
    bool m_open = false;
    // The id of every role ever published, so that a row that comes back gets its old id.
    QHash<QString, int> m_idOfRole;
    QHash<int, Node> m_nodes;
    // Submenus a client reading one level at a time has read or been told of, in this layout.
    QSet<int> m_offered;
    uint m_offeredRevision = 0;
    bool m_dirty = false;
    bool m_flushPending = false;
    bool m_rebuildPending = false;
    bool m_rebuilding = false;
    bool m_shownThisTurn = false;
};
