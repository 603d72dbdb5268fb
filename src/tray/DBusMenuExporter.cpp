/*
 * Offers a QMenu to panels over D-Bus as a tree of numbered rows, and keeps that tree in step with
 * the menu. Calls arrive through the sd-bus table, are decoded by the static handlers, and run
 * against a snapshot of the rows in m_nodes. Each of them settles first, so that waiting changes
 * are in the snapshot before it is read. Changes to the menu mark the snapshot stale and queue one
 * flush; publish() then compares old rows with new and emits signals, which the two send functions
 * put on the bus.
 */
#include "tray/DBusMenuExporter.h"

#include "tray/ItemBus.h"

#include <QAction>
#include <QActionEvent>
#include <QActionGroup>
#include <QBuffer>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>

#include <systemd/sd-bus.h>

#include <algorithm>
#include <cerrno>
#include <functional>

namespace {
// An icon that yields no pixmap leaves the array empty, since saving a null image writes nothing.
QByteArray pngOf(const QIcon& icon) {
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    icon.pixmap(16, 16).toImage().save(&buffer, "PNG");
    return png;
}

// An empty list of names asks for every property. The map is taken by value, so erasing from it
// leaves the stored row as it was.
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

// The root stands for the menu itself and has no QAction to take properties from, so its one
// property is fixed: it has children.
QVariantMap rootProperties() {
    return {{QStringLiteral("children-display"), QStringLiteral("submenu")}};
}

// What a row's property is when the row leaves it out.
QVariant defaultProperty(const QString& name) {
    // A name missing from this map gives an invalid QVariant, which GetProperty takes as a
    // property that does not exist. A default changed here must agree with what propertiesOf
    // leaves out.
    static const QVariantMap defaults = {
        {QStringLiteral("type"), QStringLiteral("standard")},
        {QStringLiteral("label"), QString()},
        {QStringLiteral("enabled"), true},
        {QStringLiteral("visible"), true},
        {QStringLiteral("icon-name"), QString()},
        {QStringLiteral("icon-data"), QByteArray()},
        {QStringLiteral("toggle-type"), QString()},
        {QStringLiteral("toggle-state"), -1},
        {QStringLiteral("children-display"), QString()},
        {QStringLiteral("disposition"), QStringLiteral("normal")},
        {QStringLiteral("accessible-desc"), QString()},
    };
    return defaults.value(name);
}

// Names a row by what stays the same when the menu is filled again: its object name, else its
// place among the separators, else its data, else its place among the remaining rows. A row
// holding 30 becomes "value:30", and the third row with nothing to tell it by becomes "row2". Each
// counter moves only when it is used, so adding a named row does not rename the others.
QString roleOf(const QAction* action, int& separators, int& unnamed) {
    QString role = action->objectName();
    if (!role.isEmpty())
        return role;
    if (action->isSeparator())
        return QStringLiteral("separator%1").arg(separators++);
    const QVariant data = action->data();
    if (data.isValid() && !data.isNull())
        return QStringLiteral("value:") + data.toString();
    return QStringLiteral("row%1").arg(unnamed++);
}
} // namespace

namespace {
// Each step of writing or reading a message; its first failure ends the call.
#define POMARI_TRY(step)                                                                           \
    do {                                                                                           \
        if (const int r_ = (step); r_ < 0)                                                         \
            return r_;                                                                             \
    } while (false)

// The type held by the QVariant picks the D-Bus type. What is not a bool, a number or bytes goes
// out as a string, so a property of a new type needs its own case here.
int appendVariant(sd_bus_message* m, const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Bool:
        // sd-bus reads a boolean from the argument list as an int.
        return sd_bus_message_append(m, "v", "b", int(value.toBool()));
    case QMetaType::Int:
        return sd_bus_message_append(m, "v", "i", value.toInt());
    case QMetaType::UInt:
        return sd_bus_message_append(m, "v", "u", value.toUInt());
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        // Bytes go out as one array, so that PNG data with zero bytes in it arrives whole; as a
        // string it would end at the first zero.
        POMARI_TRY(sd_bus_message_open_container(m, 'v', "ay"));
        POMARI_TRY(sd_bus_message_append_array(m, 'y', bytes.constData(), size_t(bytes.size())));
        return sd_bus_message_close_container(m);
    }
    default:
        break;
    }
    return sd_bus_message_append(m, "v", "s", value.toString().toUtf8().constData());
}

// Each entry must be closed before the next opens, and the array last: sd-bus refuses containers
// closed out of order.
int appendProperties(sd_bus_message* m, const QVariantMap& properties) {
    POMARI_TRY(sd_bus_message_open_container(m, 'a', "{sv}"));
    for (auto it = properties.cbegin(); it != properties.cend(); ++it) {
        POMARI_TRY(sd_bus_message_open_container(m, 'e', "sv"));
        POMARI_TRY(sd_bus_message_append_basic(m, 's', it.key().toUtf8().constData()));
        POMARI_TRY(appendVariant(m, it.value()));
        POMARI_TRY(sd_bus_message_close_container(m));
    }
    return sd_bus_message_close_container(m);
}

// Writes a row and, by calling itself, all rows under it. A D-Bus signature cannot contain itself,
// so each child is wrapped in a variant that names the row's signature again.
int appendLayout(sd_bus_message* m, const DBusMenuLayoutItem& item) {
    POMARI_TRY(sd_bus_message_open_container(m, 'r', "ia{sv}av"));
    POMARI_TRY(sd_bus_message_append_basic(m, 'i', &item.id));
    POMARI_TRY(appendProperties(m, item.properties));
    // The array is opened and closed even for a row without children, because the signature
    // requires it.
    POMARI_TRY(sd_bus_message_open_container(m, 'a', "v"));
    for (const DBusMenuLayoutItem& child : item.children) {
        POMARI_TRY(sd_bus_message_open_container(m, 'v', "(ia{sv}av)"));
        POMARI_TRY(appendLayout(m, child));
        POMARI_TRY(sd_bus_message_close_container(m));
    }
    POMARI_TRY(sd_bus_message_close_container(m));
    return sd_bus_message_close_container(m);
}

int appendIds(sd_bus_message* m, const QList<int>& ids) {
    // The size is in bytes, not in elements. The list can be copied in one piece because an int
    // here has the 32 bits of the D-Bus type.
    return sd_bus_message_append_array(m, 'i', ids.constData(), size_t(ids.size()) * sizeof(int));
}

// The menu has a few dozen rows and a row a dozen properties: longer lists than these come from
// no panel, and answering them would hold the run loop for seconds.
constexpr qsizetype maxIds = 1024;
constexpr qsizetype maxNames = 256;

// Returns the negative errno that matches the error, so a reader can return it directly and end
// the call.
int tooMany(sd_bus_error* error, const char* what, qsizetype limit) {
    return sd_bus_error_setf(error, SD_BUS_ERROR_LIMITS_EXCEEDED, "more than %d %s", int(limit),
                             what);
}

int readIds(sd_bus_message* m, QList<int>& ids, sd_bus_error* error) {
    const void* data = nullptr;
    size_t size = 0;
    POMARI_TRY(sd_bus_message_read_array(m, 'i', &data, &size));
    // Tested before anything is copied: 4096 bytes are 1024 ids and pass, 4100 bytes are 1025 and
    // are refused.
    if (size / sizeof(int) > size_t(maxIds))
        return tooMany(error, "menu item ids", maxIds);
    const auto* first = static_cast<const int*>(data);
    // The array read points into the message, so the ids are copied to outlast it.
    ids = QList<int>(first, first + size / sizeof(int));
    return 0;
}

// Read one at a time, so that a list past the limit costs no more than the limit.
int readNames(sd_bus_message* m, QStringList& names, sd_bus_error* error) {
    POMARI_TRY(sd_bus_message_enter_container(m, 'a', "s"));
    const char* name = nullptr;
    int r = 0;
    while ((r = sd_bus_message_read_basic(m, 's', &name)) > 0) {
        // Tested before the name is added: 256 names pass, and the 257th ends the call.
        if (names.size() == maxNames)
            return tooMany(error, "property names", maxNames);
        names << QString::fromUtf8(name);
    }
    // The loop ends with 0 at the end of the array and with a negative value on a failed read;
    // only the second returns here.
    POMARI_TRY(r);
    return sd_bus_message_exit_container(m);
}

// The pointer is the one the constructor registers with the table, so both must keep the type
// DBusMenuExporter.
DBusMenuExporter* exporterOf(void* userdata) {
    return static_cast<DBusMenuExporter*>(userdata);
}
} // namespace

// The interface's calls, read off the bus and answered there.
struct DBusMenuCalls {
    // Refusals of the call being answered go to its error.
    class Answering {
    public:
        // Lends the call's error to the exporter for the length of a scope, so that refuse() can
        // fill it. Outside such a scope m_callError is null, and a refusal only shows in the
        // return value.
        Answering(DBusMenuExporter* exporter, sd_bus_error* error) : m_exporter(exporter) {
            m_exporter->m_callError = error;
        }
        // The error belongs to the one call being answered, so the pointer must not be left behind
        // for later work.
        ~Answering() { m_exporter->m_callError = nullptr; }
        Answering(const Answering&) = delete;
        Answering& operator=(const Answering&) = delete;

    private:
        DBusMenuExporter* m_exporter;
    };

    using Writer = std::function<int(sd_bus_message*)>;
    // The reply, or the error a refusal left.
    static int answer(DBusMenuExporter* exporter, sd_bus_message* call, sd_bus_error* error,
                      const Writer& write) {
        // A refusal is reported by the return value: sd-bus sends the error that was filled in,
        // and no reply is built.
        if (sd_bus_error_is_set(error))
            return -sd_bus_error_get_errno(error);
        sd_bus_message* reply = nullptr;
        POMARI_TRY(sd_bus_message_new_method_return(call, &reply));
        const int r = write(reply);
        // A reply that was only partly written is not sent. The reference is dropped on both
        // paths, and 1 tells sd-bus that the call has been answered.
        const bool sent = r >= 0 && exporter->m_bus->send(reply);
        sd_bus_message_unref(reply);
        return r < 0 ? r : (sent ? 1 : -ENOTCONN);
    }

    // Like the other handlers, reads the arguments in the order of the signature in the table,
    // runs the method while its error is lent out, then writes the reply in the order of the
    // result signature. Changing a signature means changing the reads or writes with it.
    static int getLayout(sd_bus_message* call, void* userdata, sd_bus_error* error) {
        DBusMenuExporter* self = exporterOf(userdata);
        int parentId = 0;
        int depth = 0;
        QStringList names;
        POMARI_TRY(sd_bus_message_read(call, "ii", &parentId, &depth));
        POMARI_TRY(readNames(call, names, error));
        DBusMenuLayoutItem layout;
        uint revision = 0;
        {
            // The scope ends before the reply is written, so only the method itself can refuse the
            // call.
            const Answering answering(self, error);
            revision = self->GetLayout(parentId, depth, names, layout);
        }
        return answer(self, call, error, [&](sd_bus_message* reply) {
            POMARI_TRY(sd_bus_message_append_basic(reply, 'u', &revision));
            return appendLayout(reply, layout);
        });
    }

    static int getGroupProperties(sd_bus_message* call, void* userdata, sd_bus_error* error) {
        DBusMenuExporter* self = exporterOf(userdata);
        QList<int> ids;
        QStringList names;
        // The ids come before the names in the message, and sd-bus reads only forward.
        POMARI_TRY(readIds(call, ids, error));
        POMARI_TRY(readNames(call, names, error));
        DBusMenuItemPropertiesList rows;
        {
            const Answering answering(self, error);
            rows = self->GetGroupProperties(ids, names);
        }
        return answer(self, call, error,
                      [&](sd_bus_message* reply) { return appendRows(reply, rows); });
    }

    static int getProperty(sd_bus_message* call, void* userdata, sd_bus_error* error) {
        DBusMenuExporter* self = exporterOf(userdata);
        int id = 0;
        const char* name = nullptr;
        POMARI_TRY(sd_bus_message_read(call, "is", &id, &name));
        QVariant value;
        {
            const Answering answering(self, error);
            value = self->GetProperty(id, QString::fromUtf8(name));
        }
        return answer(self, call, error,
                      [&](sd_bus_message* reply) { return appendVariant(reply, value); });
    }

    static int event(sd_bus_message* call, void* userdata, sd_bus_error* error) {
        DBusMenuExporter* self = exporterOf(userdata);
        int id = 0;
        const char* eventId = nullptr;
        // The two arguments that follow, a variant and a number, are left unread: Event works from
        // the id and the name alone.
        POMARI_TRY(sd_bus_message_read(call, "is", &id, &eventId));
        {
            const Answering answering(self, error);
            self->Event(id, QString::fromUtf8(eventId));
        }
        return answer(self, call, error, [](sd_bus_message*) { return 0; });
    }

    // Collects the whole list before acting on any of it, so a malformed or overlong list is
    // turned down without a single event having run.
    static int eventGroup(sd_bus_message* call, void* userdata, sd_bus_error* error) {
        DBusMenuExporter* self = exporterOf(userdata);
        QList<std::pair<int, QString>> events;
        POMARI_TRY(sd_bus_message_enter_container(call, 'a', "(isvu)"));
        int r = 0;
        while ((r = sd_bus_message_enter_container(call, 'r', "isvu")) > 0) {
            if (events.size() == maxIds)
                return tooMany(error, "events", maxIds);
            int id = 0;
            const char* eventId = nullptr;
            POMARI_TRY(sd_bus_message_read(call, "is", &id, &eventId));
            // The rest of the struct has to be skipped, because sd-bus does not leave a container
            // that still has unread content.
            POMARI_TRY(sd_bus_message_skip(call, "vu"));
            POMARI_TRY(sd_bus_message_exit_container(call));
            // The name is copied into a QString, as the pointer read from the message belongs to
            // the message.
            events.append({id, QString::fromUtf8(eventId)});
        }
        POMARI_TRY(r);
        POMARI_TRY(sd_bus_message_exit_container(call));
        QList<int> idErrors;
        {
            const Answering answering(self, error);
            idErrors = self->EventGroup(events);
        }
        return answer(self, call, error,
                      [&](sd_bus_message* reply) { return appendIds(reply, idErrors); });
    }

    static int aboutToShow(sd_bus_message* call, void* userdata, sd_bus_error* error) {
        DBusMenuExporter* self = exporterOf(userdata);
        int id = 0;
        POMARI_TRY(sd_bus_message_read(call, "i", &id));
        // An int rather than a bool, because sd-bus reads a whole int through the pointer when it
        // appends a boolean.
        int needUpdate = 0;
        {
            const Answering answering(self, error);
            needUpdate = self->AboutToShow(id);
        }
        return answer(self, call, error, [&](sd_bus_message* reply) {
            return sd_bus_message_append_basic(reply, 'b', &needUpdate);
        });
    }

    static int aboutToShowGroup(sd_bus_message* call, void* userdata, sd_bus_error* error) {
        DBusMenuExporter* self = exporterOf(userdata);
        QList<int> ids;
        POMARI_TRY(readIds(call, ids, error));
        QList<int> updatesNeeded;
        QList<int> idErrors;
        {
            const Answering answering(self, error);
            updatesNeeded = self->AboutToShowGroup(ids, idErrors);
        }
        return answer(self, call, error, [&](sd_bus_message* reply) {
            // The ids needing an update come first and the unknown ones second. Both are integer
            // arrays, so swapping them would still match the signature.
            POMARI_TRY(appendIds(reply, updatesNeeded));
            return appendIds(reply, idErrors);
        });
    }

    // Shared by the reply to GetGroupProperties and the first half of the ItemsPropertiesUpdated
    // signal, which have the same signature.
    static int appendRows(sd_bus_message* m, const DBusMenuItemPropertiesList& rows) {
        POMARI_TRY(sd_bus_message_open_container(m, 'a', "(ia{sv})"));
        for (const DBusMenuItemProperties& row : rows) {
            POMARI_TRY(sd_bus_message_open_container(m, 'r', "ia{sv}"));
            POMARI_TRY(sd_bus_message_append_basic(m, 'i', &row.id));
            POMARI_TRY(appendProperties(m, row.properties));
            POMARI_TRY(sd_bus_message_close_container(m));
        }
        return sd_bus_message_close_container(m);
    }

    // The second half of that signal: for each row, the names of properties it no longer has,
    // which the panel sets back to their defaults.
    static int appendRemoved(sd_bus_message* m, const DBusMenuItemKeysList& rows) {
        POMARI_TRY(sd_bus_message_open_container(m, 'a', "(ias)"));
        for (const DBusMenuItemKeys& row : rows) {
            POMARI_TRY(sd_bus_message_open_container(m, 'r', "ias"));
            POMARI_TRY(sd_bus_message_append_basic(m, 'i', &row.id));
            POMARI_TRY(sd_bus_message_open_container(m, 'a', "s"));
            for (const QString& name : row.names)
                POMARI_TRY(sd_bus_message_append_basic(m, 's', name.toUtf8().constData()));
            POMARI_TRY(sd_bus_message_close_container(m));
            POMARI_TRY(sd_bus_message_close_container(m));
        }
        return sd_bus_message_close_container(m);
    }

    static int text(sd_bus_message* reply, const QString& value) {
        return sd_bus_message_append_basic(reply, 's', value.toUtf8().constData());
    }

    static const sd_bus_vtable vtable[];
};

// sd-bus keeps using this table while the object is registered, so it has static storage. The
// signatures here are what sd-bus checks an incoming call against before a handler runs.
const sd_bus_vtable DBusMenuCalls::vtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY(
        "Version", "u",
        +[](sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
            sd_bus_error*) -> int {
            const uint version = exporterOf(userdata)->version();
            return sd_bus_message_append_basic(reply, 'u', &version);
        },
        0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY(
        "TextDirection", "s",
        +[](sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
            sd_bus_error*) -> int { return text(reply, exporterOf(userdata)->textDirection()); },
        0, 0),
    SD_BUS_PROPERTY(
        "Status", "s",
        +[](sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
            sd_bus_error*) -> int { return text(reply, exporterOf(userdata)->status()); },
        0, 0),
    SD_BUS_PROPERTY(
        "IconThemePath", "as",
        +[](sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
            sd_bus_error*) -> int { return sd_bus_message_append_strv(reply, nullptr); },
        0, 0),
    SD_BUS_METHOD("GetLayout", "iias", "u(ia{sv}av)", &getLayout, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetGroupProperties", "aias", "a(ia{sv})", &getGroupProperties,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetProperty", "is", "v", &getProperty, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Event", "isvu", "", &event, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("EventGroup", "a(isvu)", "ai", &eventGroup, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("AboutToShow", "i", "b", &aboutToShow, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("AboutToShowGroup", "ai", "aiai", &aboutToShowGroup, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("ItemsPropertiesUpdated", "a(ia{sv})a(ias)", 0),
    SD_BUS_SIGNAL("LayoutUpdated", "ui", 0),
    SD_BUS_SIGNAL("ItemActivationRequested", "iu", 0),
    SD_BUS_VTABLE_END,
};

DBusMenuExporter::DBusMenuExporter(QMenu* menu, ItemBus* bus, QObject* parent)
    : QObject(parent), m_menu(menu), m_bus(bus) {
    // A panel reads the layout before it first asks for an opening, and some (Xfce) offer the
    // menu only when that layout has items: the first read builds it. Not now: at launch the
    // item is to reach the panel first.
    m_rebuildPending = true;
    // Without a bus, or when registering fails, m_slot stays null. The menu can then still be
    // built, and the send functions do nothing.
    if (m_bus && sd_bus_add_object_vtable(m_bus->bus(), &m_slot, objectPath, interfaceName,
                                          DBusMenuCalls::vtable, this) < 0)
        m_slot = nullptr;
    // The exporter's own signals lead to the bus. Within one thread these connections run at once,
    // so a change found while a call is being answered is sent before its reply.
    connect(this, &DBusMenuExporter::LayoutUpdated, this, &DBusMenuExporter::sendLayoutUpdated);
    connect(this, &DBusMenuExporter::ItemsPropertiesUpdated, this,
            &DBusMenuExporter::sendItemsPropertiesUpdated);
}

DBusMenuExporter::~DBusMenuExporter() {
    // Dropping the slot takes the object off the bus, so no later call reaches a handler with a
    // pointer to this exporter.
    if (m_slot)
        sd_bus_slot_unref(m_slot);
}

QString DBusMenuExporter::textDirection() const {
    return QGuiApplication::layoutDirection() == Qt::RightToLeft ? QStringLiteral("rtl")
                                                                 : QStringLiteral("ltr");
}

// Turns Qt's mnemonic markup into a plain label in which underscores are doubled, since a single
// one marks a mnemonic in this protocol. "A && &B_c" becomes "A & B__c": the pair gives one
// ampersand, the lone one goes, and the underscore is doubled.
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

// Lists mostly what differs from the defaults, which keeps the layout small; defaultProperty
// answers for what is left out. A checkable row gives its state even when unchecked, as leaving it
// out would mean -1, neither on nor off.
QVariantMap DBusMenuExporter::propertiesOf(const QAction* action) {
    QVariantMap p;
    if (!action->isVisible())
        p.insert(QStringLiteral("visible"), false);
    // A separator has no label, state or icon to tell, but it can be hidden, so visibility is read
    // before this.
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
        // A group that allows several checked rows at once has the policy None, and its rows are
        // shown as check marks.
        const bool radio = group && group->exclusionPolicy() != QActionGroup::ExclusionPolicy::None;
        p.insert(QStringLiteral("toggle-type"),
                 radio ? QStringLiteral("radio") : QStringLiteral("checkmark"));
        p.insert(QStringLiteral("toggle-state"), action->isChecked() ? 1 : 0);
    }
    // No "shortcut": the keys go to the panel, and no panel hands them on, so a key drawn
    // beside a row (and read out by a screen reader) would do nothing.
    const QIcon icon = action->icon();
    if (!icon.isNull()) {
        // A named icon is left to the panel to look up in its own theme; the picture is sent only
        // when there is no name.
        if (!icon.name().isEmpty())
            p.insert(QStringLiteral("icon-name"), icon.name());
        else
            p.insert(QStringLiteral("icon-data"), pngOf(icon));
    }
    return p;
}

// Leaves the work to the queued flush, so several requests in a row cost one rebuild. If the flush
// holds back, the mark stays set for the next read.
void DBusMenuExporter::refresh() {
    m_rebuildPending = true;
    scheduleFlush();
}

void DBusMenuExporter::rebuild() {
    m_rebuildPending = false;
    // A menu the program draws itself stays as it is while open: its rows are under the pointer.
    if (m_menu && !m_menu->isVisible()) {
        // The receivers of aboutToShow add, remove and change rows. While this is set, eventFilter
        // ignores those events, since the publish() below takes in all of them together.
        m_rebuilding = true;
        Q_EMIT m_menu->aboutToShow();
        m_rebuilding = false;
    }
    publish();
}

void DBusMenuExporter::rebuildForShowing() {
    // Openings asked within one turn of the run loop see one state: nothing else ran between
    // them. A client asking again and again costs one rebuild per turn.
    if (m_shownThisTurn)
        return;
    // Set before the rebuild, so an opening asked for during it returns at once. The queued call
    // clears it when control is back in the event loop.
    m_shownThisTurn = true;
    const auto nextTurn = [this] { m_shownThisTurn = false; };
    QMetaObject::invokeMethod(this, nextTurn, Qt::QueuedConnection);
    rebuild();
}

// Walks the menu and its submenus and gives every row its id. The key is the path of roles from
// the root, such as "/tools/value:30", and m_idOfRole remembers its number, so a row that is
// deleted and made again keeps the id the panel knows. The parent must be in nodes before its
// children are collected.
void DBusMenuExporter::collect(QMenu* menu, int parentId, const QString& parentKey,
                               QHash<int, Node>& nodes) {
    // Installing again moves the filter to the front; it is never installed twice.
    menu->installEventFilter(this);
    int separators = 0;
    int unnamed = 0;
    const QList<QAction*> actions = menu->actions();
    for (QAction* action : actions) {
        QString key = parentKey + u'/' + roleOf(action, separators, unnamed);
        // An unknown key gives 0, the root's own id, so 0 can stand for "no number yet".
        int id = m_idOfRole.value(key);
        // Two rows of one role in one menu: the second is told apart by its place.
        while (id != 0 && nodes.contains(id)) {
            key += u'+';
            id = m_idOfRole.value(key);
        }
        if (id == 0) {
            id = m_nextId++;
            m_idOfRole.insert(key, id);
        }
        nodes.insert(id, {action, propertiesOf(action), {}});
        // The entry is looked up afresh for each row, because inserting into the hash can move its
        // contents and would invalidate a reference kept across the loop.
        nodes[parentId].children.append(id);
        if (QMenu* submenu = action->menu())
            collect(submenu, id, key, nodes);
    }
}

// Takes a new snapshot, compares it with the last one by id, and signals the differences. Changed
// properties and changed structure are reported apart, so a new label does not make the panel read
// the layout again.
void DBusMenuExporter::publish() {
    m_dirty = false;
    QHash<int, Node> nodes;
    nodes.insert(0, {nullptr, rootProperties(), {}});
    if (m_menu)
        collect(m_menu, 0, QString(), nodes);

    // With nothing but the root known so far, no panel has rows to correct, so the new snapshot is
    // stored without signals.
    const bool first = m_nodes.size() <= 1;
    DBusMenuItemPropertiesList updated;
    DBusMenuItemKeysList removed;
    QList<int> reshaped;
    for (auto it = nodes.cbegin(); it != nodes.cend(); ++it) {
        const auto before = m_nodes.constFind(it.key());
        if (before == m_nodes.cend())
            continue; // a new row: the layout brings it
        // Order counts here, so moved rows are reported like added or removed ones. A row that is
        // gone needs no step of its own: the list of its former parent differs.
        if (before->children != it->children)
            reshaped << it.key();
        QVariantMap changed;
        for (auto p = it->properties.cbegin(); p != it->properties.cend(); ++p) {
            const auto old = before->properties.constFind(p.key());
            if (old == before->properties.cend() || *old != *p)
                changed.insert(p.key(), *p);
        }
        QStringList gone;
        for (auto p = before->properties.cbegin(); p != before->properties.cend(); ++p)
            if (!it->properties.contains(p.key()))
                gone << p.key();
        if (!changed.isEmpty())
            updated.append({it.key(), changed});
        if (!gone.isEmpty())
            removed.append({it.key(), gone});
    }
    // Stored before the signals go out, so whoever reads the menu in answer to them finds the new
    // rows.
    m_nodes = std::move(nodes);
    if (first)
        return;
    if (!updated.isEmpty() || !removed.isEmpty())
        Q_EMIT ItemsPropertiesUpdated(updated, removed);
    // Property changes alone leave the revision as it is; it counts layouts only.
    if (reshaped.isEmpty())
        return;
    ++m_revision;
    // The signal names one parent. If only the rows under 7 changed, it says 7; if those under 0
    // and 7 changed, it says 0, and the panel reads the whole tree again.
    Q_EMIT LayoutUpdated(m_revision, reshaped.size() == 1 ? reshaped.first() : 0);
}

// Brings the snapshot up to date before it is read. A rebuild ends in publish(), which clears
// m_dirty as well, so one of the two is enough; with nothing waiting this costs nothing.
void DBusMenuExporter::settle() {
    if (m_rebuildPending)
        rebuild();
    else if (m_dirty)
        publish();
}

// Gives each unknown id once, in the order of first appearance: 5, 9, 5 with neither known gives
// 5, 9. EventGroup relies on this when it compares counts.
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

bool DBusMenuExporter::refuse(const QString& message) {
    // The first refusal of a call stands, and later ones do not overwrite it. The function returns
    // false so that a caller can refuse and return in one statement.
    if (m_callError && !sd_bus_error_is_set(m_callError))
        sd_bus_error_set(m_callError, SD_BUS_ERROR_INVALID_ARGS, message.toUtf8().constData());
    return false;
}

// Adds the rows under item down to the given depth. With 1 the children come without their own
// children, with 0 nothing is added, and a negative depth is passed on unchanged, so the whole
// tree is read. The item's id must be known.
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
    // This may emit signals and raise the revision, so it comes before the id is checked and
    // before the revision is returned: the answer then describes one state.
    settle();
    layout = {};
    layout.id = parentId;
    if (!known(parentId)) {
        refuse(QStringLiteral("no menu item %1").arg(parentId));
        return m_revision;
    }
    layout.properties = filtered(node(parentId).properties, propertyNames);
    fill(layout, recursionDepth, propertyNames);
    // A negative depth has already brought everything. The error pointer is set only while a bus
    // call is answered, so a direct call of this method offers nothing.
    if (recursionDepth >= 0 && m_callError)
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
        // The ids in the set count for one revision. A new layout may have changed any submenu, so
        // all may be offered again.
        m_offered.clear();
        m_offeredRevision = m_revision;
    }
    // Moves down one level per step to the rows whose children were left out of the answer. For
    // parent 0 and depth 1, the edge ends as the rows of the main menu, and those with children
    // are offered.
    QList<int> edge{parentId};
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
    // Queued, so the signals follow the answer that is still being made. They repeat the current
    // revision instead of raising it, so the reads they cause find these submenus already in
    // m_offered and do not set off another round.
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
        // An empty list asks for every row, the root included. The hash has no fixed order, so the
        // ids are sorted to give the same answer each time.
        wanted = m_nodes.keys();
        std::sort(wanted.begin(), wanted.end());
    }
    DBusMenuItemPropertiesList result;
    result.reserve(wanted.size());
    QSet<int> seen;
    for (int id : std::as_const(wanted)) {
        // Unknown and repeated ids are passed over without an error; the caller sees which rows
        // are in the result.
        if (!known(id) || seen.contains(id))
            continue;
        seen.insert(id);
        result.append({id, filtered(node(id).properties, propertyNames)});
    }
    return result;
}

QVariant DBusMenuExporter::GetProperty(int id, const QString& name) {
    settle();
    if (!known(id)) {
        refuse(QStringLiteral("no menu item %1").arg(id));
        return {};
    }
    const QVariantMap& properties = node(id).properties;
    const auto it = properties.constFind(name);
    // A stored value goes first. The default is used only for a property the row leaves out, so
    // asking a plain row for "enabled" gives true.
    if (it != properties.cend())
        return *it;
    const QVariant fallback = defaultProperty(name);
    if (!fallback.isValid())
        refuse(QStringLiteral("no property %1").arg(name));
    return fallback;
}

// Does nothing for a row that has lost its action, is disabled, opens a submenu or is a separator.
// The caller has checked the id.
void DBusMenuExporter::click(int id) {
    QAction* action = node(id).action.data();
    if (!action || !action->isEnabled() || action->menu() || action->isSeparator())
        return;
    // After the reply: a command may open a modal dialog or end the program, and the panel
    // must not wait for either. Whatever it changed is published once it ran.
    QMetaObject::invokeMethod(
        action,
        [guard = QPointer<QAction>(action), self = QPointer<DBusMenuExporter>(this)] {
            // The action can be deleted before its turn comes, and the exporter can be deleted by
            // the command itself, so each is tested just before its use.
            if (guard)
                guard->trigger();
            if (self)
                self->refresh();
        },
        Qt::QueuedConnection);
}

// Handles what the panel reports of a row or, with id 0, of the whole menu. The open state is
// noted before settle(), since for a panel that hears nothing while closed, a closing must end
// here without sending any change. Events other than a click or a closing go no further than the
// check of the id.
void DBusMenuExporter::Event(int id, const QString& eventId) {
    if (id == 0 && eventId == QLatin1String("opened"))
        m_open = true;
    // Such a panel closes the menu as a row is chosen, and hears of nothing from then on: what
    // the click changes waits for the next opening.
    if (m_holdWhileClosed && eventId == QLatin1String("clicked"))
        m_open = false;
    if (id == 0 && eventId == QLatin1String("closed")) {
        m_open = false;
        if (m_holdWhileClosed) {
            if (m_menu)
                Q_EMIT m_menu->aboutToHide();
            // Returns before settle(): changes already waiting stay marked and go out with the
            // next read or opening.
            return;
        }
    }
    settle();
    // Checked after settling, so a click on a row that has since been removed is refused instead
    // of running something else.
    if (!known(id)) {
        refuse(QStringLiteral("no menu item %1").arg(id));
        return;
    }
    if (eventId == QLatin1String("clicked")) {
        // A row of another state, hidden now: what the panel showed is out of date.
        if (const QAction* action = node(id).action.data(); action && !action->isVisible()) {
            refuse(QStringLiteral("menu item %1 is not shown").arg(id));
            return;
        }
        click(id);
    } else if (eventId == QLatin1String("closed")) {
        QMenu* menu =
            id == 0 ? m_menu.data() : (node(id).action ? node(id).action->menu() : nullptr);
        // Passes the closing on to the menu or submenu it belongs to, as if Qt had shown and
        // hidden it, so its receivers can clean up.
        if (menu)
            Q_EMIT menu->aboutToHide();
    }
}

QList<int> DBusMenuExporter::EventGroup(const QList<std::pair<int, QString>>& events) {
    settle();
    QList<int> ids;
    ids.reserve(events.size());
    for (const auto& event : events)
        ids << event.first;
    const QList<int> idErrors = unknownOf(ids);
    // Both sides count different ids. For 5, 5, 9 with none known, both are 2 and the call is
    // refused; if 9 is known, it is 1 against 2 and the known row gets its event. An empty list is
    // no error.
    if (!events.isEmpty() && idErrors.size() == QSet<int>(ids.cbegin(), ids.cend()).size()) {
        refuse(QStringLiteral("none of the menu items exists"));
        return idErrors;
    }
    for (const auto& [id, eventId] : events)
        if (known(id))
            Event(id, eventId);
    return idErrors;
}

bool DBusMenuExporter::AboutToShow(int id) {
    // Taken before settle(), so a layout change that was already waiting also counts as a needed
    // update.
    const uint before = m_revision;
    settle();
    if (!known(id))
        return refuse(QStringLiteral("no menu item %1").arg(id));
    // The whole menu is built at once; the signals of what changed go out before this answer.
    rebuildForShowing();
    // True only when the structure changed. New labels or states have gone out as a property
    // signal and need no new read.
    return m_revision != before;
}

// Answers for several submenus with a single rebuild. As that covers the whole menu, the result is
// either all the known ids or none of them.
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
    // Refused only when ids were given and none is known; otherwise the unknown ones are returned
    // beside the answer.
    if (!ids.isEmpty() && wanted.isEmpty()) {
        refuse(QStringLiteral("none of the menu items exists"));
        return {};
    }
    // Each id once: a flood of copies costs one rebuild.
    rebuildForShowing();
    return m_revision != before ? wanted : QList<int>();
}

// Sits on every menu that collect() has visited and notes changes made outside a rebuild. It only
// watches: the event goes on to the menu as usual.
bool DBusMenuExporter::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::ActionAdded:
    case QEvent::ActionRemoved:
    case QEvent::ActionChanged:
        if (!m_rebuilding) {
            // Marks the snapshot as stale without asking for a rebuild: the rows are already in
            // their new state, so reading them is enough and aboutToShow need not be emitted.
            m_dirty = true;
            scheduleFlush();
        }
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

// However many rows change in one turn, one flush is queued, and it sees their final state.
void DBusMenuExporter::scheduleFlush() {
    if (m_flushPending)
        return;
    m_flushPending = true;
    QMetaObject::invokeMethod(this, &DBusMenuExporter::flush, Qt::QueuedConnection);
}

void DBusMenuExporter::flush() {
    // Cleared first, so that a change made while settling can queue a flush of its own.
    m_flushPending = false;
    // Nobody has read the menu yet, so nobody is to hear of changes: the first read builds it.
    if (m_nodes.isEmpty() || (m_holdWhileClosed && !m_open))
        return;
    settle();
}

void DBusMenuExporter::sendLayoutUpdated(uint revision, int parent) {
    sd_bus_message* message = nullptr;
    // m_slot is tested first: it is null when there is no bus, and m_bus must not be used then.
    if (!m_slot || sd_bus_message_new_signal(m_bus->bus(), &message, objectPath, interfaceName,
                                             "LayoutUpdated") < 0)
        return;
    if (sd_bus_message_append(message, "ui", revision, parent) >= 0)
        m_bus->send(message);
    // The reference made here is given back whether or not the message was sent.
    sd_bus_message_unref(message);
}

void DBusMenuExporter::sendItemsPropertiesUpdated(const DBusMenuItemPropertiesList& updated,
                                                  const DBusMenuItemKeysList& removed) {
    sd_bus_message* message = nullptr;
    if (!m_slot || sd_bus_message_new_signal(m_bus->bus(), &message, objectPath, interfaceName,
                                             "ItemsPropertiesUpdated") < 0)
        return;
    // The changed properties come before the removed names, as the signal's signature has them. If
    // either part fails to be written, nothing is sent.
    if (DBusMenuCalls::appendRows(message, updated) >= 0 &&
        DBusMenuCalls::appendRemoved(message, removed) >= 0)
        m_bus->send(message);
    sd_bus_message_unref(message);
}
