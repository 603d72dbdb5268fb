/*
 * Turns the JSON table of desktops into DesktopProfile rows, or into one message naming the first
 * fault. parse() checks the document and walks its rows; readRow() reads one and hands its tray
 * and doNotDisturb objects to readTray() and readDoNotDisturb(). They read through Fields objects
 * that write to one shared error string, where empty means that nothing has failed yet. Reading
 * may therefore run on after a fault, with placeholder values that are dropped when the row is
 * refused. One bad row refuses the whole table. all() keeps the result for the built-in resource
 * for the life of the program.
 */
#include "platform/DesktopProfiles.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QSet>
#include <QtGlobal>

#include <initializer_list>
#include <utility>

namespace {

// Reads the fields of one JSON object, keeping the first fault.
class Fields {
public:
    // error is held by reference: it must outlive this object and be empty before the first read,
    // since a text already in it counts as a fault and fail() will not replace it.
    Fields(const QJsonObject& object, QString where, QString& error)
        : m_object(object), m_where(std::move(where)), m_error(error) {}

    // An optional key may be absent, but one that is present must still hold a non-empty string: a
    // missing "vendor" passes, an empty one is a fault.
    QString text(const char* key, bool required = true) {
        const QJsonValue value = m_object.value(QLatin1String(key));
        if (value.isUndefined() && !required)
            return {};
        if (!value.isString() || value.toString().isEmpty())
            fail(key, "a text");
        return value.toString();
    }

    // One of words.
    QString word(const char* key, std::initializer_list<const char*> words) {
        const QString value = text(key);
        for (const char* w : words) {
            if (value == QLatin1String(w))
                return value;
        }
        // For a missing or empty key text() has reported already, and fail() keeps that message
        // rather than this one.
        fail(key, "a known word");
        return {};
    }

    bool flag(const char* key, bool required = false) {
        const QJsonValue value = m_object.value(QLatin1String(key));
        if (value.isUndefined() && !required)
            return false;
        if (!value.isBool())
            fail(key, "true or false");
        return value.toBool();
    }

    // A list of texts, each one of words when words is not empty.
    QStringList texts(const char* key, bool required = true,
                      std::initializer_list<const char*> words = {}) {
        const QJsonValue value = m_object.value(QLatin1String(key));
        if (value.isUndefined() && !required)
            return {};
        QStringList list;
        if (!value.isArray()) {
            fail(key, "a list");
            return list;
        }
        // An empty array passes even when the key is required, as the loop finds nothing to
        // refuse.
        for (const QJsonValue& item : value.toArray()) {
            // With no words given, known starts true and any non-empty text passes; otherwise it
            // becomes true only on a match.
            bool known = words.size() == 0;
            for (const char* w : words)
                known = known || item.toString() == QLatin1String(w);
            if (!item.isString() || item.toString().isEmpty() || !known) {
                fail(key, words.size() == 0 ? "a list of texts" : "a list of known words");
                return {};
            }
            list.append(item.toString());
        }
        return list;
    }

    std::optional<QJsonObject> object(const char* key, bool required = false) {
        const QJsonValue value = m_object.value(QLatin1String(key));
        if (value.isUndefined() && !required)
            return std::nullopt;
        // An absent optional key and a wrong type both give nullopt, but only the wrong type sets
        // the error, so a caller needs ok() to tell them apart.
        if (!value.isObject()) {
            fail(key, "an object");
            return std::nullopt;
        }
        return value.toObject();
    }

    // Speaks for every Fields object on the same error string, and for messages assigned to that
    // string directly, not just for this object's reads.
    bool ok() const { return m_error.isEmpty(); }

private:
    // Fills all three places in one arg() call, so a percent sign in m_where, which can carry an
    // id from the file, is not taken for a place marker.
    void fail(const char* key, const char* what) {
        if (m_error.isEmpty())
            m_error = QStringLiteral("%1: \"%2\" is not %3")
                          .arg(m_where, QLatin1String(key), QLatin1String(what));
    }

    QJsonObject m_object;
    QString m_where;
    QString& m_error;
};

DesktopProfile::Tray readTray(const QJsonObject& object, const QString& where, QString& error) {
    Fields f(object, where + QStringLiteral(" tray"), error);
    DesktopProfile::Tray tray;
    tray.kind = f.word("kind", {"statusNotifier", "topBar", "xembed", "window"});
    // Only a watcher's owner tells a status-notifier panel apart.
    tray.watcherOwners = f.texts("watcherOwners", tray.kind == QLatin1String("statusNotifier"));
    // "icon" and "text" both give false, yet any other word is still a fault.
    tray.drawsLabels = f.word("time", {"label", "icon", "text"}) == QLatin1String("label");
    tray.labelNeedsButtonImages = f.flag("labelNeedsButtonImages");
    tray.recoloursSymbols = f.word("symbols", {"colour", "symbolic"}) == QLatin1String("symbolic");
    tray.rebuildsClosedMenuOnOpening = f.flag("rebuildsClosedMenuOnOpening");
    // left and right are checked against their words but not stored; they only decide whether
    // menuName is required.
    const QString left = f.word("left", {"menu", "activate", "own"});
    const QString right = f.word("right", {"menu", "activate", "own"});
    // The name of the panel's menu, for the README, where a button opens it.
    f.text("menuName", left == QLatin1String("menu") || right == QLatin1String("menu"));
    return tray;
}

DesktopProfile::DoNotDisturb readDoNotDisturb(const QJsonObject& object, const QString& where,
                                              QString& error) {
    Fields f(object, where + QStringLiteral(" doNotDisturb"), error);
    DesktopProfile::DoNotDisturb dnd;
    dnd.server = f.text("server");
    dnd.label = f.text("label");
    dnd.serverName = f.text("serverName");
    dnd.vendor = f.text("vendor", false);
    dnd.switchKind =
        f.word("switch", {"gsettings", "xfconf", "inhibition", "dunstPaused", "makoMode"});
    // Each kind of switch has its own required parameters. The values read here are discarded: the
    // reads only prove that they are present and well typed, and entry carries them onward.
    // "inhibition" and "dunstPaused" need none.
    if (dnd.switchKind == QLatin1String("gsettings")) {
        f.text("schema");
        f.text("key");
        f.flag("inverted", true);
    } else if (dnd.switchKind == QLatin1String("xfconf")) {
        f.text("channel");
        f.text("property");
    } else if (dnd.switchKind == QLatin1String("makoMode")) {
        f.text("mode");
    }
    dnd.entry = object;
    return dnd;
}

// index counts from zero, so the first row is reported as row 0. error must be empty on entry,
// because ok() looks at that same string.
std::optional<DesktopProfile> readRow(const QJsonValue& value, qsizetype index, QString& error) {
    if (!value.isObject()) {
        error = QStringLiteral("row %1 is not an object").arg(index);
        return std::nullopt;
    }
    const QJsonObject object = value.toObject();
    // Built before the id is checked, so a row without a usable id is reported with empty
    // brackets, as in "row 3 ()".
    const QString where =
        QStringLiteral("row %1 (%2)").arg(index).arg(object.value(QLatin1String("id")).toString());
    Fields f(object, where, error);
    DesktopProfile row;
    row.id = f.text("id");
    row.name = f.text("name");
    const std::optional<QJsonObject> tray = f.object("tray");
    const std::optional<QJsonObject> dnd = f.object("doNotDisturb");
    // Every desktop with a panel says where its time away is learnt; an empty list: nowhere
    // Pomari knows.
    row.idle = f.texts("idle", tray.has_value(), {"mutter", "screensaver", "wayland", "x11"});
    // Asked only while ok() holds: an entry of the wrong type also gives nullopt and must keep its
    // own message.
    if (f.ok() && !tray && !dnd)
        error = where + QStringLiteral(": neither \"tray\" nor \"doNotDisturb\"");
    if (f.ok()) {
        // Quirks are checked, not stored. toArray() gives an empty array for anything that is not
        // one, so a missing or mistyped "quirks" skips the loop and is caught by the test after
        // it. An item that is not an object becomes an empty object and fails on its missing text.
        for (const QJsonValue& quirk : object.value(QLatin1String("quirks")).toArray()) {
            Fields q(quirk.toObject(), where + QStringLiteral(" quirk"), error);
            q.text("text");
            q.text("release", false);
            q.text("why", false);
        }
        if (!object.value(QLatin1String("quirks")).isArray())
            error = where + QStringLiteral(": \"quirks\" is not a list");
    }
    if (f.ok() && tray)
        row.tray = readTray(*tray, where, error);
    if (f.ok() && dnd)
        row.doNotDisturb = readDoNotDisturb(*dnd, where, error);
    // Catches faults from the nested readers too; their half-filled results go no further than
    // row.
    if (!f.ok())
        return std::nullopt;
    return row;
}

} // namespace

std::optional<std::vector<DesktopProfile>> DesktopProfiles::parse(const QByteArray& json,
                                                                  QString* error) {
    QString fault;
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    // A top level that is not an object gives an empty object here, and so ends as a missing list.
    const QJsonValue rows = document.object().value(QLatin1String("desktops"));
    std::vector<DesktopProfile> profiles;
    if (document.isNull())
        fault = parseError.errorString();
    else if (!rows.isArray())
        fault = QStringLiteral("no list \"desktops\"");
    QSet<QString> ids;
    const QJsonArray list = rows.toArray();
    for (qsizetype i = 0; fault.isEmpty() && i < list.size(); ++i) {
        std::optional<DesktopProfile> row = readRow(list.at(i), i, fault);
        if (!row)
            break;
        if (ids.contains(row->id)) {
            fault = QStringLiteral("two rows have the id %1").arg(row->id);
            break;
        }
        ids.insert(row->id);
        profiles.push_back(std::move(*row));
    }
    // The caller's string is written only on failure; on success it stays as it was.
    if (!fault.isEmpty()) {
        if (error)
            *error = fault;
        return std::nullopt;
    }
    return profiles;
}

const std::vector<DesktopProfile>& DesktopProfiles::all() {
    // The initialiser runs once, on the first call, even with several threads. A failure is kept
    // as an empty table and not tried again.
    static const std::vector<DesktopProfile> profiles = [] {
        QFile file(resourcePath);
        // Stands when the resource cannot be opened; parse() overwrites it when the content is at
        // fault.
        QString error = QStringLiteral("not in the program");
        std::optional<std::vector<DesktopProfile>> parsed;
        if (file.open(QIODevice::ReadOnly))
            parsed = parse(file.readAll(), &error);
        if (!parsed) {
            qWarning("The table of desktops cannot be used: %s", qUtf8Printable(error));
            return std::vector<DesktopProfile>();
        }
        return std::move(*parsed);
    }();
    return profiles;
}
