/*
 * Publishes a QMenu on the session's bus as a menu that a panel draws itself. Actions get numeric
 * ids as layouts are read; the panel then names those ids in its property requests and events, and
 * 0 means the menu itself. An event filter on the menus notes changes, and a queued flush() turns
 * them into one signal. AboutToShow() lets the menu rebuild itself first and reports the change in
 * its reply instead. Requests drop the ids of deleted actions before looking any up.
 */
#include "platform/DBusMenuExporter.h"

#include <QAction>
#include <QActionEvent>
#include <QActionGroup>
#include <QBuffer>
#include <QDBusArgument>
#include <QDBusMetaType>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>

QDBusArgument& operator<<(QDBusArgument& arg, const DBusMenuLayoutItem& item) {
    arg.beginStructure();
    arg << item.id << item.properties;
    // Children travel as an array of variants, because a D-Bus signature cannot describe a
    // structure that contains itself.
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
    // The target may hold children from an earlier read, and the loop below only appends.
    item.children.clear();
    arg.beginArray();
    while (!arg.atEnd()) {
        QDBusVariant child;
        arg >> child;
        DBusMenuLayoutItem node;
        // The variant holds the child still encoded, so it is unpacked with this same operator,
        // one level deeper at each step.
        child.variant().value<QDBusArgument>() >> node;
        item.children.append(node);
    }
    arg.endArray();
    arg.endStructure();
    return arg;
}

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

// Fields are written in the order in which the matching reader takes them; changing one side alone
// breaks the decoding.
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
// Lists the modifiers in a fixed order and the key last: Ctrl+S becomes "Control", "S".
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
    // Made from the bare key, as the modifiers are already in the list; the portable form does not
    // vary with the interface language.
    keys << QKeySequence(combination.key()).toString(QKeySequence::PortableText);
    return keys;
}

QByteArray pngOf(const QIcon& icon) {
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    icon.pixmap(16, 16).toImage().save(&buffer, "PNG");
    return png;
}

// An empty list of names asks for all properties. The map is taken by value, so erasing from it
// leaves the caller's copy intact.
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

// The root has no QAction to read from, so its one property is written out here.
QVariantMap rootProperties() {
    return {{QStringLiteral("children-display"), QStringLiteral("submenu")}};
}
} // namespace

void DBusMenuExporter::registerTypes() {
    // The static's initialiser runs once per process, however many exporters are created.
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
    registerTypes();
    if (m_menu) {
        // Installed before the first build, so the rows added by it are noticed.
        m_menu->installEventFilter(this);
        // A panel reads the layout before it first asks for an opening, and some (Xfce) offer
        // the menu only when that layout has items: build it once now.
        m_rebuilding = true;
        // Emitted by hand because the QMenu itself is not popped up here: whoever fills the menu
        // on this signal does so now. The flag keeps the additions from scheduling a
        // LayoutUpdated.
        Q_EMIT m_menu->aboutToShow();
        m_rebuilding = false;
        m_layoutDirty = false;
    }
    if (m_connection.isConnected())
        m_registered = m_connection.registerObject(QString::fromLatin1(objectPath), this,
                                                   QDBusConnection::ExportAllSlots |
                                                       QDBusConnection::ExportAllSignals |
                                                       QDBusConnection::ExportAllProperties);
}

DBusMenuExporter::~DBusMenuExporter() {
    // Unregisters only what this object managed to register; the path may belong to something else
    // if registration failed.
    if (m_registered)
        m_connection.unregisterObject(QString::fromLatin1(objectPath));
}

QString DBusMenuExporter::textDirection() const {
    return QGuiApplication::layoutDirection() == Qt::RightToLeft ? QStringLiteral("rtl")
                                                                 : QStringLiteral("ltr");
}

// Converts Qt's mnemonic notation to the menu protocol's, where an underscore is the special
// character and is doubled to be shown. "&Open" becomes "Open", "A && B" becomes "A & B", and
// "a_b" becomes "a__b".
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

// Writes mostly what differs from the protocol's defaults: a visible, enabled item has neither
// key, and a reader takes their absence as true.
QVariantMap DBusMenuExporter::propertiesOf(const QAction* action) {
    QVariantMap p;
    if (!action->isVisible())
        p.insert(QStringLiteral("visible"), false);
    // A separator needs just its type, plus the visibility set above, so the rest is skipped.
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
        // Belonging to a group is not enough: a group whose policy is None lets several items be
        // ticked, which is a checkmark's behaviour.
        const bool radio = group && group->exclusionPolicy() != QActionGroup::ExclusionPolicy::None;
        p.insert(QStringLiteral("toggle-type"),
                 radio ? QStringLiteral("radio") : QStringLiteral("checkmark"));
        p.insert(QStringLiteral("toggle-state"), action->isChecked() ? 1 : 0);
    }
    const QKeySequence shortcut = action->shortcut();
    if (!shortcut.isEmpty()) {
        DBusMenuShortcut keys;
        // A key sequence may hold several chords, and each becomes its own list of keys.
        for (int i = 0; i < shortcut.count(); ++i)
            keys << shortcutKeys(shortcut[i]);
        p.insert(QStringLiteral("shortcut"), QVariant::fromValue(keys));
    }
    const QIcon icon = action->icon();
    if (!icon.isNull()) {
        // A named icon is sent by name, leaving the drawing to the panel's theme; one without a
        // name is sent as PNG data.
        if (!icon.name().isEmpty())
            p.insert(QStringLiteral("icon-name"), icon.name());
        else
            p.insert(QStringLiteral("icon-data"), pngOf(icon));
    }
    return p;
}

// Forgets the entries whose action has been deleted. The stored key still holds the old address,
// which is needed to clear m_ids: a new action allocated at that address would otherwise inherit
// the old id.
void DBusMenuExporter::dropDeadIds() {
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (it->action) {
            ++it;
            continue;
        }
        m_ids.remove(it->key);
        it = m_entries.erase(it);
    }
}

// Gives an action the same id for as long as it lives. New ids come from a counter, so a number
// held by the panel for a deleted row does not come to mean another row.
int DBusMenuExporter::idOf(QAction* action) {
    auto it = m_ids.constFind(action);
    if (it != m_ids.constEnd())
        return *it;
    const int id = m_nextId++;
    m_ids.insert(action, id);
    m_entries.insert(id, {action, action});
    return id;
}

QAction* DBusMenuExporter::actionOf(int id) {
    auto it = m_entries.constFind(id);
    return it == m_entries.constEnd() ? nullptr : it->action.data();
}

// Null has two causes here: an unknown id, or an item that has no submenu.
QMenu* DBusMenuExporter::menuOf(int id) {
    if (id == 0)
        return m_menu;
    const QAction* action = actionOf(id);
    return action ? action->menu() : nullptr;
}

void DBusMenuExporter::watch(QMenu* menu) {
    // Installing again moves the filter to the front; it is never installed twice.
    menu->installEventFilter(this);
}

void DBusMenuExporter::fill(DBusMenuLayoutItem& item, QMenu* menu, int depth,
                            const QStringList& names) {
    // Depth counts the levels still wanted: 0 stops, 1 gives the direct children, and a negative
    // value passes down unchanged and so has no limit.
    if (!menu || depth == 0)
        return;
    // Watched from the moment its items are read, so later changes in a submenu are noticed too.
    watch(menu);
    const QList<QAction*> actions = menu->actions();
    item.children.reserve(actions.size());
    for (QAction* action : actions) {
        DBusMenuLayoutItem child;
        child.id = idOf(action);
        child.properties = filtered(propertiesOf(action), names);
        fill(child, action->menu(), depth < 0 ? depth : depth - 1, names);
        item.children.append(std::move(child));
    }
}

// Answers with the revision as the return value and the tree in the output argument. The root and
// ordinary items differ just in where their own properties come from; fill() adds the children for
// both.
uint DBusMenuExporter::GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames,
                                 DBusMenuLayoutItem& layout) {
    dropDeadIds();
    layout = {};
    layout.id = parentId;
    if (parentId == 0) {
        layout.properties = filtered(rootProperties(), propertyNames);
    } else if (QAction* action = actionOf(parentId)) {
        layout.properties = filtered(propertiesOf(action), propertyNames);
    } else {
        // An error reply can be sent only while answering a bus call. A direct caller gets a
        // layout with the id and nothing else.
        if (calledFromDBus())
            sendErrorReply(QDBusError::InvalidArgs,
                           QStringLiteral("no menu item %1").arg(parentId));
        return m_revision;
    }
    fill(layout, menuOf(parentId), recursionDepth, propertyNames);
    return m_revision;
}

DBusMenuItemPropertiesList DBusMenuExporter::GetGroupProperties(const QList<int>& ids,
                                                                const QStringList& propertyNames) {
    dropDeadIds();
    DBusMenuItemPropertiesList result;
    result.reserve(ids.size());
    // Unknown ids are left out without an error, so the result may be shorter than the request.
    for (int id : ids) {
        if (id == 0) {
            result.append({0, filtered(rootProperties(), propertyNames)});
        } else if (const QAction* action = actionOf(id)) {
            result.append({id, filtered(propertiesOf(action), propertyNames)});
        }
    }
    return result;
}

QDBusVariant DBusMenuExporter::GetProperty(int id, const QString& name) {
    dropDeadIds();
    QVariantMap properties;
    if (id == 0)
        properties = rootProperties();
    else if (const QAction* action = actionOf(id))
        properties = propertiesOf(action);
    else if (calledFromDBus())
        sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("no menu item %1").arg(id));
    // An absent property is returned as empty text, since an invalid variant cannot be sent over
    // D-Bus.
    return QDBusVariant(properties.value(name, QString()));
}

void DBusMenuExporter::Event(int id, const QString& eventId, const QDBusVariant& data,
                             uint timestamp) {
    Q_UNUSED(data)
    Q_UNUSED(timestamp)
    dropDeadIds();
    // Passes the closing on as the signal a QMenu would send itself, for the root or a submenu.
    if (eventId == QLatin1String("closed")) {
        if (QMenu* menu = menuOf(id))
            Q_EMIT menu->aboutToHide();
        return;
    }
    // Other kinds of event, such as hovering, are accepted and have no effect.
    if (eventId != QLatin1String("clicked"))
        return;
    QAction* action = actionOf(id);
    // Checked again here because the panel may be acting on an older layout, in which the item was
    // still enabled.
    if (!action || !action->isEnabled() || action->menu() || action->isSeparator())
        return;
    // After the reply: a command may open a modal dialog or end the program, and the panel
    // must not wait for either.
    QMetaObject::invokeMethod(
        action,
        [guard = QPointer<QAction>(action)] {
            // The action may be deleted between the click and this queued call, for instance by a
            // rebuild of the menu.
            if (guard)
                guard->trigger();
        },
        Qt::QueuedConnection);
}

QList<int> DBusMenuExporter::EventGroup(const DBusMenuEventList& events) {
    dropDeadIds();
    QList<int> idErrors;
    for (const DBusMenuEvent& event : events) {
        // The root has no action but is a valid target, so 0 is let through; an unknown id is
        // reported and the remaining events are still handled.
        if (event.id != 0 && !actionOf(event.id)) {
            idErrors << event.id;
            continue;
        }
        Event(event.id, event.eventId, event.data, event.timestamp);
    }
    return idErrors;
}

// Runs the menu's rebuild synchronously, so the answer already describes the new content. The
// event filter marks the layout as dirty when actions come or go, and that mark decides the reply.
bool DBusMenuExporter::AboutToShow(int id) {
    dropDeadIds();
    QMenu* menu = menuOf(id);
    if (!menu)
        return false;
    // Kept to catch a revision that moves while the slots run, in addition to the dirty mark.
    const uint before = m_revision;
    m_rebuilding = true;
    Q_EMIT menu->aboutToShow();
    m_rebuilding = false;
    // The panel reads the new layout because of this answer; no signal is needed for it.
    const bool changed = m_layoutDirty || m_revision != before;
    if (changed) {
        ++m_revision;
        // Clearing both records leaves a flush queued earlier with nothing to send, so the panel
        // is not told twice.
        m_layoutDirty = false;
        m_changed.clear();
    }
    return changed;
}

// Sorts the ids in two: unknown ones go to idErrors, and those whose menu changed are returned. An
// id whose menu stayed the same appears in neither list.
QList<int> DBusMenuExporter::AboutToShowGroup(const QList<int>& ids, QList<int>& idErrors) {
    QList<int> updatesNeeded;
    for (int id : ids) {
        if (id != 0 && !actionOf(id)) {
            idErrors << id;
            continue;
        }
        if (AboutToShow(id))
            updatesNeeded << id;
    }
    return updatesNeeded;
}

bool DBusMenuExporter::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::ActionAdded:
    case QEvent::ActionRemoved:
        // Set even during a rebuild, when scheduleFlush() does nothing; AboutToShow() reads it
        // afterwards.
        m_layoutDirty = true;
        scheduleFlush();
        break;
    case QEvent::ActionChanged: {
        const QAction* action = static_cast<QActionEvent*>(event)->action();
        // An action without an id has not been handed out in a layout, so there is nothing to
        // update for it.
        auto it = m_ids.constFind(action);
        if (it != m_ids.constEnd()) {
            m_changed.insert(*it);
            scheduleFlush();
        }
        break;
    }
    default:
        break;
    }
    // The events are observed and not consumed, so the menus still process them.
    return QObject::eventFilter(watched, event);
}

void DBusMenuExporter::scheduleFlush() {
    // One queued flush covers all changes made before the event loop runs it: ten edited labels
    // lead to one signal.
    if (m_rebuilding || m_flushPending)
        return;
    m_flushPending = true;
    QMetaObject::invokeMethod(this, &DBusMenuExporter::flush, Qt::QueuedConnection);
}

void DBusMenuExporter::flush() {
    // Reset first, so that a change made by a slot of the signals below can schedule the next
    // flush.
    m_flushPending = false;
    if (m_layoutDirty) {
        m_layoutDirty = false;
        // The panel reads the layout again together with its properties, so separate property
        // updates would be redundant.
        m_changed.clear();
        ++m_revision;
        // Parent 0 declares the whole tree changed, whichever submenu the change was in.
        Q_EMIT LayoutUpdated(m_revision, 0);
        return;
    }
    if (m_changed.isEmpty())
        return;
    // Items may have been deleted since they were marked; their ids no longer resolve and are
    // skipped below.
    dropDeadIds();
    DBusMenuItemPropertiesList updated;
    for (int id : std::as_const(m_changed))
        if (const QAction* action = actionOf(id))
            updated.append({id, propertiesOf(action)});
    m_changed.clear();
    // The signal's second list is for removed properties, and it is sent empty.
    if (!updated.isEmpty())
        Q_EMIT ItemsPropertiesUpdated(updated, {});
}
