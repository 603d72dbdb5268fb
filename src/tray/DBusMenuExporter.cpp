/*
 * Serves a QMenu over D-Bus as a tree of numbered rows and signals what changed in it. Changes
 * seen by the event filter, and refresh(), set a flag and queue one flush; settle() later turns
 * the flag into a rebuild, where aboutToShow lets the program refill its menu, or into a plain
 * publish. publish() walks the actions into a new node table, compares it with the one published
 * before, swaps it in and emits the signals. The D-Bus methods settle first and then answer from
 * that table. An id belongs to a row's role path rather than to its QAction, so a recreated row
 * keeps its number.
 */
#include "tray/DBusMenuExporter.h"

#include <QAction>
#include <QActionEvent>
#include <QActionGroup>
#include <QBuffer>
#include <QDBusArgument>
#include <QDBusMetaType>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>

#include <algorithm>

// A D-Bus signature cannot contain itself, so the children go out as an array of variants, each
// holding one more structure of this type. Wrapping a child brings its marshalling back to this
// operator, one level deeper.
QDBusArgument& operator<<(QDBusArgument& arg, const DBusMenuLayoutItem& item) {
    arg.beginStructure();
    arg << item.id << item.properties;
    arg.beginArray(qMetaTypeId<QDBusVariant>());
    for (const DBusMenuLayoutItem& child : item.children)
        arg << QDBusVariant(QVariant::fromValue(child));
    arg.endArray();
    arg.endStructure();
    return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, DBusMenuLayoutItem& item) {
    arg.beginStructure();
    arg >> item.id >> item.properties;
    // An item that is read into twice would otherwise keep the children of the first read.
    item.children.clear();
    arg.beginArray();
    while (!arg.atEnd()) {
        QDBusVariant child;
        arg >> child;
        DBusMenuLayoutItem node;
        // The variant's content arrives as a QDBusArgument not yet taken apart, so this operator
        // calls itself on it, down to the rows without children.
        child.variant().value<QDBusArgument>() >> node;
        item.children.append(node);
    }
    arg.endArray();
    arg.endStructure();
    return arg;
}

// The reader below must take the fields in the order they are written here, since a D-Bus
// structure carries no field names.
QDBusArgument& operator<<(QDBusArgument& arg, const DBusMenuItemProperties& item) {
    arg.beginStructure();
    arg << item.id << item.properties;
    arg.endStructure();
    return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, DBusMenuItemProperties& item) {
    arg.beginStructure();
    arg >> item.id >> item.properties;
    arg.endStructure();
    return arg;
}

QDBusArgument& operator<<(QDBusArgument& arg, const DBusMenuItemKeys& item) {
    arg.beginStructure();
    arg << item.id << item.names;
    arg.endStructure();
    return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, DBusMenuItemKeys& item) {
    arg.beginStructure();
    arg >> item.id >> item.names;
    arg.endStructure();
    return arg;
}

QDBusArgument& operator<<(QDBusArgument& arg, const DBusMenuEvent& event) {
    arg.beginStructure();
    arg << event.id << event.eventId << event.data << event.timestamp;
    arg.endStructure();
    return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, DBusMenuEvent& event) {
    arg.beginStructure();
    arg >> event.id >> event.eventId >> event.data >> event.timestamp;
    arg.endStructure();
    return arg;
}

namespace {
// One chord as a list of key names, the modifiers first in a fixed order: Ctrl+Shift+S becomes
// "Control", "Shift", "S".
QStringList shortcutKeys(const QKeyCombination& combination) {
    QStringList keys;
    const Qt::KeyboardModifiers modifiers = combination.keyboardModifiers();
    if (modifiers & Qt::ControlModifier)
        keys << QStringLiteral("Control");
    if (modifiers & Qt::AltModifier)
        keys << QStringLiteral("Alt");
    if (modifiers & Qt::ShiftModifier)
        keys << QStringLiteral("Shift");
    if (modifiers & Qt::MetaModifier)
        keys << QStringLiteral("Super");
    // Made from the key alone, so the modifiers are not named a second time; the portable form
    // does not change with the user's language.
    keys << QKeySequence(combination.key()).toString(QKeySequence::PortableText);
    return keys;
}

// The buffer writes straight into the returned array, which stays empty when the icon yields no
// pixmap.
QByteArray pngOf(const QIcon& icon) {
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    icon.pixmap(16, 16).toImage().save(&buffer, "PNG");
    return png;
}

// An empty list of names asks for all properties. The map is taken by value, so erasing from it
// leaves the published node as it was.
QVariantMap filtered(QVariantMap properties, const QStringList& names) {
    if (names.isEmpty())
        return properties;
    for (auto it = properties.begin(); it != properties.end();) {
        if (names.contains(it.key()))
            ++it;
        else
            it = properties.erase(it);
    }
    return properties;
}

// The root has no action to derive properties from; it is marked as a submenu even while the menu
// is empty.
QVariantMap rootProperties() {
    return {{QStringLiteral("children-display"), QStringLiteral("submenu")}};
}

// What a row's property is when the row leaves it out.
QVariant defaultProperty(const QString& name) {
    // A name missing from this table gives an invalid QVariant, by which GetProperty tells an
    // unknown property from one a row merely left out. It has to agree with what propertiesOf()
    // leaves out.
    static const QVariantMap defaults = {
        {QStringLiteral("type"), QStringLiteral("standard")},
        {QStringLiteral("label"), QString()},
        {QStringLiteral("enabled"), true},
        {QStringLiteral("visible"), true},
        {QStringLiteral("icon-name"), QString()},
        {QStringLiteral("icon-data"), QByteArray()},
        {QStringLiteral("shortcut"), QVariant::fromValue(DBusMenuShortcut())},
        {QStringLiteral("toggle-type"), QString()},
        {QStringLiteral("toggle-state"), -1},
        {QStringLiteral("children-display"), QString()},
        {QStringLiteral("disposition"), QStringLiteral("normal")},
        {QStringLiteral("accessible-desc"), QString()},
    };
    return defaults.value(name);
}

// Names a row by the steadiest thing it has: object name, then data, and its place only as a last
// resort. Separators and unnamed rows are counted apart, so a new separator does not renumber the
// rows: unnamed, separator, unnamed gives "row0", "separator0", "row1".
QString roleOf(const QAction* action, int& separators, int& unnamed) {
    QString role = action->objectName();
    if (!role.isEmpty())
        return role;
    if (action->isSeparator())
        return QStringLiteral("separator%1").arg(separators++);
    const QVariant data = action->data();
    // Data without a text form leaves just "value:", and collect() then tells such rows apart.
    if (data.isValid() && !data.isNull())
        return QStringLiteral("value:") + data.toString();
    return QStringLiteral("row%1").arg(unnamed++);
}
} // namespace

void DBusMenuExporter::registerTypes() {
    // The initializer of a static local runs once per process, however many exporters are made,
    // and is guarded against threads racing to it.
    static const bool done = [] {
        qDBusRegisterMetaType<DBusMenuLayoutItem>();
        qDBusRegisterMetaType<DBusMenuItemProperties>();
        qDBusRegisterMetaType<DBusMenuItemPropertiesList>();
        qDBusRegisterMetaType<DBusMenuItemKeys>();
        qDBusRegisterMetaType<DBusMenuItemKeysList>();
        qDBusRegisterMetaType<DBusMenuEvent>();
        qDBusRegisterMetaType<DBusMenuEventList>();
        qDBusRegisterMetaType<DBusMenuShortcut>();
        // Signals and slots name these lists by their aliases.
        qRegisterMetaType<DBusMenuItemPropertiesList>("DBusMenuItemPropertiesList");
        qRegisterMetaType<DBusMenuItemKeysList>("DBusMenuItemKeysList");
        qRegisterMetaType<DBusMenuEventList>("DBusMenuEventList");
        return true;
    }();
    (void)done;
}

DBusMenuExporter::DBusMenuExporter(QMenu* menu, QDBusConnection connection, QObject* parent)
    : QObject(parent), m_menu(menu), m_connection(std::move(connection)) {
    // Has to come before registerObject: Qt D-Bus works out the signatures of the exported slots
    // and signals from the registered types.
    registerTypes();
    // A panel reads the layout before it first asks for an opening, and some (Xfce) offer the
    // menu only when that layout has items: the first read builds it. Not now: at launch the
    // item is to reach the panel first.
    m_rebuildPending = true;
    if (m_connection.isConnected())
        m_registered = m_connection.registerObject(QString::fromLatin1(objectPath), this,
                                                   QDBusConnection::ExportAllSlots |
                                                       QDBusConnection::ExportAllSignals |
                                                       QDBusConnection::ExportAllProperties);
}

DBusMenuExporter::~DBusMenuExporter() {
    // When registration failed, the path may belong to another object, and unregistering would
    // take that one off the bus.
    if (m_registered)
        m_connection.unregisterObject(QString::fromLatin1(objectPath));
}

QString DBusMenuExporter::textDirection() const {
    return QGuiApplication::layoutDirection() == Qt::RightToLeft ? QStringLiteral("rtl")
                                                                 : QStringLiteral("ltr");
}

// Turns Qt's mnemonic marking into that of the menu protocol, where "_" is the marker and a
// literal one is doubled: "&Save_as && quit" becomes "Save__as & quit".
QString DBusMenuExporter::labelOf(const QString& qtText) {
    QString label;
    label.reserve(qtText.size() + 4);
    const qsizetype n = qtText.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = qtText.at(i);
        if (c == u'&') {
            // "&&" is a literal ampersand; a lone "&" marks a mnemonic, which the panel must
            // not see (and a trailing one stays as written).
            if (i + 1 < n && qtText.at(i + 1) == u'&')
                ++i;
            else if (i + 1 < n)
                continue;
            label += u'&';
        } else if (c == u'_') {
            label += QStringLiteral("__");
        } else {
            label += c;
        }
    }
    return label;
}

// Apart from the label and the toggle state, values equal to the default are left out, which keeps
// the messages small; GetProperty fills them in from defaultProperty().
QVariantMap DBusMenuExporter::propertiesOf(const QAction* action) {
    QVariantMap p;
    if (!action->isVisible())
        p.insert(QStringLiteral("visible"), false);
    if (action->isSeparator()) {
        p.insert(QStringLiteral("type"), QStringLiteral("separator"));
        return p;
    }
    p.insert(QStringLiteral("label"), labelOf(action->text()));
    if (!action->isEnabled())
        p.insert(QStringLiteral("enabled"), false);
    if (action->menu())
        p.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
    if (action->isCheckable()) {
        const QActionGroup* group = action->actionGroup();
        // Any exclusive group counts, including one that allows no row to be checked.
        const bool radio = group && group->exclusionPolicy() != QActionGroup::ExclusionPolicy::None;
        p.insert(QStringLiteral("toggle-type"),
                 radio ? QStringLiteral("radio") : QStringLiteral("checkmark"));
        p.insert(QStringLiteral("toggle-state"), action->isChecked() ? 1 : 0);
    }
    const QKeySequence shortcut = action->shortcut();
    if (!shortcut.isEmpty()) {
        DBusMenuShortcut keys;
        // One inner list for each chord: Ctrl+K, Ctrl+C becomes [[Control, K], [Control, C]].
        for (int i = 0; i < shortcut.count(); ++i)
            keys << shortcutKeys(shortcut[i]);
        p.insert(QStringLiteral("shortcut"), QVariant::fromValue(keys));
    }
    const QIcon icon = action->icon();
    if (!icon.isNull()) {
        // A named icon travels as its name alone. One without a name is rendered to PNG again at
        // each publish, since nothing here keeps the bytes.
        if (!icon.name().isEmpty())
            p.insert(QStringLiteral("icon-name"), icon.name());
        else
            p.insert(QStringLiteral("icon-data"), pngOf(icon));
    }
    return p;
}

// Calls made before the event loop runs again share one flush, and so one rebuild.
void DBusMenuExporter::refresh() {
    m_rebuildPending = true;
    scheduleFlush();
}

void DBusMenuExporter::rebuild() {
    // Cleared first, so that a refresh() called from a slot of aboutToShow stays pending for the
    // next flush.
    m_rebuildPending = false;
    // A menu the program draws itself stays as it is while open: its rows are under the pointer.
    if (m_menu && !m_menu->isVisible()) {
        // While this is set, eventFilter() ignores the changes those slots make. The publish()
        // below picks them up anyway, and without the flag each rebuild would queue another flush.
        m_rebuilding = true;
        Q_EMIT m_menu->aboutToShow();
        m_rebuilding = false;
    }
    publish();
}

// Walks the menu depth first, enters each action in nodes and appends its id to the parent's
// children, whose order is the order of the rows. The parent's entry must already be there.
void DBusMenuExporter::collect(QMenu* menu, int parentId, const QString& parentKey,
                               QHash<int, Node>& nodes) {
    // Installing again moves the filter to the front; it is never installed twice.
    menu->installEventFilter(this);
    int separators = 0;
    int unnamed = 0;
    const QList<QAction*> actions = menu->actions();
    for (QAction* action : actions) {
        // The key is the path of roles from the root: "quit" in the top menu is "/quit", and "a"
        // inside the submenu "more" is "/more/a".
        QString key = parentKey + u'/' + roleOf(action, separators, unnamed);
        int id = m_idOfRole.value(key);
        // Two rows of one role in one menu: the second is told apart by its place.
        while (id != 0 && nodes.contains(id)) {
            // Two rows named "a" become "/a" and "/a+", a third "/a++". The longer key is also
            // handed to the row's submenu, which keeps the keys below it apart too.
            key += u'+';
            id = m_idOfRole.value(key);
        }
        if (id == 0) {
            // An id of 0 means "not numbered yet" here and is the root's own number, so m_nextId
            // must start above it. Keys of vanished rows stay in m_idOfRole: a row that returns
            // gets its old id, and no other row inherits it.
            id = m_nextId++;
            m_idOfRole.insert(key, id);
        }
        nodes.insert(id, {action, propertiesOf(action), {}});
        // The parent is looked up anew for each row, because an insertion can rehash the table and
        // leave a kept reference dangling.
        nodes[parentId].children.append(id);
        if (QMenu* submenu = action->menu())
            collect(submenu, id, key, nodes);
    }
}

void DBusMenuExporter::publish() {
    m_dirty = false;
    QHash<int, Node> nodes;
    nodes.insert(0, {nullptr, rootProperties(), {}});
    if (m_menu)
        collect(m_menu, 0, QString(), nodes);

    const bool first = m_nodes.size() <= 1;
    DBusMenuItemPropertiesList updated;
    DBusMenuItemKeysList removed;
    QList<int> reshaped;
    for (auto it = nodes.cbegin(); it != nodes.cend(); ++it) {
        const auto before = m_nodes.constFind(it.key());
        if (before == m_nodes.cend())
            continue; // a new row: the layout brings it
        // The children are compared as lists of ids, so a row added, removed or moved reshapes its
        // parent, while a new label does not.
        if (before->children != it->children)
            reshaped << it.key();
        QVariantMap changed;
        for (auto p = it->properties.cbegin(); p != it->properties.cend(); ++p) {
            const auto old = before->properties.constFind(p.key());
            if (old == before->properties.cend() || *old != *p)
                changed.insert(p.key(), *p);
        }
        // A property that went back to its default is missing from the new map, and the panel must
        // be told to drop its old value: a row enabled again reports "enabled" here.
        QStringList gone;
        for (auto p = before->properties.cbegin(); p != before->properties.cend(); ++p)
            if (!it->properties.contains(p.key()))
                gone << p.key();
        if (!changed.isEmpty())
            updated.append({it.key(), changed});
        if (!gone.isEmpty())
            removed.append({it.key(), gone});
    }
    // In place before the signals go out, so that whoever asks back on hearing them is answered
    // from the state they announce.
    m_nodes = std::move(nodes);
    if (first)
        return;
    if (!updated.isEmpty() || !removed.isEmpty())
        Q_EMIT ItemsPropertiesUpdated(updated, removed);
    if (reshaped.isEmpty())
        return;
    ++m_revision;
    // A single reshaped menu is named itself, so the panel can reread just that part. With
    // several, the root stands for them all in one signal.
    Q_EMIT LayoutUpdated(m_revision, reshaped.size() == 1 ? reshaped.first() : 0);
}

// A rebuild ends in publish(), which clears m_dirty too, so the second branch is needed only when
// no rebuild is due.
void DBusMenuExporter::settle() {
    if (m_rebuildPending)
        rebuild();
    else if (m_dirty)
        publish();
}

// Each unknown id once, in the order asked: with only 5 known, [5, 99, 5, 99] gives [99].
QList<int> DBusMenuExporter::unknownOf(const QList<int>& ids) const {
    QList<int> unknown;
    QSet<int> seen;
    for (int id : ids)
        if (!known(id) && !seen.contains(id)) {
            seen.insert(id);
            unknown << id;
        }
    return unknown;
}

// Returns false so that a bool method can refuse and return in one statement. Once the error reply
// is sent, Qt discards the method's own return value. A direct call from within the program has no
// message to reply to.
bool DBusMenuExporter::refuse(const QString& message) {
    if (calledFromDBus())
        sendErrorReply(QDBusError::InvalidArgs, message);
    return false;
}

// The depth counts the levels still to add below the item: 0 adds none, 1 its children, and a
// negative one the whole tree, as it is passed down unchanged and never reaches 0. The item's id
// must be known.
void DBusMenuExporter::fill(DBusMenuLayoutItem& item, int depth, const QStringList& names) const {
    if (depth == 0)
        return;
    const Node& parent = node(item.id);
    item.children.reserve(parent.children.size());
    for (int childId : parent.children) {
        DBusMenuLayoutItem child;
        child.id = childId;
        child.properties = filtered(node(childId).properties, names);
        fill(child, depth < 0 ? depth : depth - 1, names);
        item.children.append(std::move(child));
    }
}

uint DBusMenuExporter::GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames,
                                 DBusMenuLayoutItem& layout) {
    settle();
    layout = {};
    layout.id = parentId;
    if (!known(parentId)) {
        refuse(QStringLiteral("no menu item %1").arg(parentId));
        return m_revision;
    }
    layout.properties = filtered(node(parentId).properties, propertyNames);
    fill(layout, recursionDepth, propertyNames);
    // A negative depth has sent the whole tree, so no submenu is out of reach.
    if (recursionDepth >= 0 && calledFromDBus())
        offerSubmenusBelow(parentId, recursionDepth);
    return m_revision;
}

void DBusMenuExporter::offerSubmenusBelow(int parentId, int depth) {
    // A panel that reads one level at a time (Plasma's) fills a submenu only once it is on
    // screen, sized and placed while still empty: at the screen's edge it then grows off it.
    // Told, after this answer, that the submenus just out of reach changed, it reads them
    // before anyone opens them. Clients that read the whole tree never get here, and each
    // submenu is offered once per layout: some panels (LXQt's) read every level at each opening.
    if (m_offeredRevision != m_revision) {
        m_offered.clear();
        m_offeredRevision = m_revision;
    }
    QList<int> edge{parentId};
    // Leaves in edge the rows that were sent without their children. For parent 0 and depth 1,
    // that is the rows of the top menu; for depth 0 the loop does not run and it is the parent
    // itself.
    for (int level = 0; level < depth && !edge.isEmpty(); ++level) {
        QList<int> next;
        for (int id : std::as_const(edge)) {
            m_offered.insert(id); // its rows went out with this answer
            next << node(id).children;
        }
        edge = next;
    }
    QList<int> submenus;
    for (int id : std::as_const(edge))
        if (!node(id).children.isEmpty() && !m_offered.contains(id)) {
            m_offered.insert(id);
            submenus << id;
        }
    if (submenus.isEmpty())
        return;
    // Queued to run after the reply has gone. The revision is not raised: a new one would empty
    // m_offered, and the read that follows would offer the same submenus again.
    QMetaObject::invokeMethod(
        this,
        [this, submenus, revision = m_revision] {
            if (revision != m_revision)
                return; // a new layout went out meanwhile
            for (int id : submenus)
                Q_EMIT LayoutUpdated(m_revision, id);
        },
        Qt::QueuedConnection);
}

DBusMenuItemPropertiesList DBusMenuExporter::GetGroupProperties(const QList<int>& ids,
                                                                const QStringList& propertyNames) {
    settle();
    QList<int> wanted = ids;
    if (wanted.isEmpty()) {
        // No ids means every row. They are sorted because the hash gives its keys in no fixed
        // order.
        wanted = m_nodes.keys();
        std::sort(wanted.begin(), wanted.end());
    }
    DBusMenuItemPropertiesList result;
    result.reserve(wanted.size());
    QSet<int> seen;
    for (int id : std::as_const(wanted)) {
        // Unknown and repeated ids are passed over without an error; the caller sees which rows
        // exist by the ids in the result.
        if (!known(id) || seen.contains(id))
            continue;
        seen.insert(id);
        result.append({id, filtered(node(id).properties, propertyNames)});
    }
    return result;
}

QDBusVariant DBusMenuExporter::GetProperty(int id, const QString& name) {
    settle();
    if (!known(id)) {
        refuse(QStringLiteral("no menu item %1").arg(id));
        return QDBusVariant(QString());
    }
    const QVariantMap& properties = node(id).properties;
    const auto it = properties.constFind(name);
    if (it != properties.cend())
        return QDBusVariant(*it);
    // The row left the property out, so its default is the true answer: "enabled" on an enabled
    // row gives true.
    const QVariant fallback = defaultProperty(name);
    if (!fallback.isValid()) {
        refuse(QStringLiteral("no property %1").arg(name));
        return QDBusVariant(QString());
    }
    return QDBusVariant(fallback);
}

void DBusMenuExporter::click(int id) {
    // Null for the root, which has no action, and for an action destroyed since the last publish.
    // The checks below read the live action, not the published properties, which may lag behind
    // it.
    QAction* action = node(id).action.data();
    if (!action || !action->isEnabled() || action->menu() || action->isSeparator())
        return;
    // After the reply: a command may open a modal dialog or end the program, and the panel
    // must not wait for either. Whatever it changed is published once it ran.
    QMetaObject::invokeMethod(
        action,
        [guard = QPointer<QAction>(action), self = QPointer<DBusMenuExporter>(this)] {
            if (guard)
                guard->trigger();
            // The command may have destroyed the exporter, so it is reached through a guarded
            // pointer.
            if (self)
                self->refresh();
        },
        Qt::QueuedConnection);
}

// Acts on "clicked" and "closed"; other events on a known row are accepted without effect.
void DBusMenuExporter::Event(int id, const QString& eventId, const QDBusVariant& data,
                             uint timestamp) {
    Q_UNUSED(data)
    Q_UNUSED(timestamp)
    settle();
    if (!known(id)) {
        refuse(QStringLiteral("no menu item %1").arg(id));
        return;
    }
    if (eventId == QLatin1String("clicked")) {
        click(id);
    } else if (eventId == QLatin1String("closed")) {
        // Lets the program's own aboutToHide slots run as if the menu had closed on its screen. Id
        // 0 is the whole menu; a row without a submenu gives null and nothing is sent.
        QMenu* menu =
            id == 0 ? m_menu.data() : (node(id).action ? node(id).action->menu() : nullptr);
        if (menu)
            Q_EMIT menu->aboutToHide();
    }
}

QList<int> DBusMenuExporter::EventGroup(const DBusMenuEventList& events) {
    settle();
    QList<int> ids;
    ids.reserve(events.size());
    for (const DBusMenuEvent& event : events)
        ids << event.id;
    const QList<int> idErrors = unknownOf(ids);
    // Refused only when no id is known; both sides count distinct ids. For [7, 7, 8] with neither
    // known, 2 equals 2 and the call fails; with 8 known, 1 differs from 2, the events for 8 run
    // and [7] is returned.
    if (!events.isEmpty() && idErrors.size() == QSet<int>(ids.cbegin(), ids.cend()).size()) {
        refuse(QStringLiteral("none of the menu items exists"));
        return idErrors;
    }
    // Unknown ids are skipped here because Event() would refuse them, and its error would become
    // the reply to the whole group.
    for (const DBusMenuEvent& event : events)
        if (known(event.id))
            Event(event.id, event.eventId, event.data, event.timestamp);
    return idErrors;
}

bool DBusMenuExporter::AboutToShow(int id) {
    // Taken before settle(), so that a layout change still pending when the call came in counts as
    // well.
    const uint before = m_revision;
    settle();
    if (!known(id))
        return refuse(QStringLiteral("no menu item %1").arg(id));
    // The whole menu is built at once; the signals of what changed go out before this answer.
    rebuild();
    // True when the shape of the tree changed; new property values alone do not raise the
    // revision.
    return m_revision != before;
}

QList<int> DBusMenuExporter::AboutToShowGroup(const QList<int>& ids, QList<int>& idErrors) {
    const uint before = m_revision;
    settle();
    idErrors = unknownOf(ids);
    QList<int> wanted;
    QSet<int> seen;
    for (int id : ids)
        if (known(id) && !seen.contains(id)) {
            seen.insert(id);
            wanted << id;
        }
    // An empty request is not an error: it still rebuilds and returns an empty list.
    if (!ids.isEmpty() && wanted.isEmpty()) {
        refuse(QStringLiteral("none of the menu items exists"));
        return {};
    }
    // Each id once: a flood of copies costs one rebuild.
    rebuild();
    // The revision covers the whole tree, so after a layout change anywhere all the known ids
    // asked for are reported.
    return m_revision != before ? wanted : QList<int>();
}

bool DBusMenuExporter::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::ActionAdded:
    case QEvent::ActionRemoved:
    case QEvent::ActionChanged:
        // Marks the table as stale without asking for a rebuild: the actions already hold their
        // new state, and emitting aboutToShow here could change them again.
        if (!m_rebuilding) {
            m_dirty = true;
            scheduleFlush();
        }
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

// At most one flush is queued at a time, so filling a menu with fifty actions leads to one
// comparison and one set of signals.
void DBusMenuExporter::scheduleFlush() {
    if (m_flushPending)
        return;
    m_flushPending = true;
    QMetaObject::invokeMethod(this, &DBusMenuExporter::flush, Qt::QueuedConnection);
}

void DBusMenuExporter::flush() {
    // Cleared before the work, so that a change made during it can queue the next flush.
    m_flushPending = false;
    // Nobody has read the menu yet, so nobody is to hear of changes: the first read builds it.
    if (m_nodes.isEmpty())
        return;
    // Does nothing when a D-Bus call has settled the changes in the meantime, as both flags are
    // then clear.
    settle();
}
