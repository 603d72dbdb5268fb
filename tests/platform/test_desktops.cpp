/*
 * Checks DesktopProfiles::parse against the table compiled into the program and against small
 * tables built in memory. The helpers make one complete row, change a key in one of its sections,
 * and wrap rows as the JSON text that parse takes. One test reads the parsed fields back, and
 * another breaks the same good row in one way at a time, so a refusal can be put down to that
 * change. The last covers documents that fail as a whole.
 */
#include "platform/DesktopProfiles.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <functional>

namespace {
QByteArray tableOf(const QJsonArray& rows) {
    return QJsonDocument(QJsonObject{{QStringLiteral("desktops"), rows}}).toJson();
}

// A row with every section, each as small as it may be.
QJsonObject fullRow() {
    // Keys that may be left out, such as "vendor" and "rebuildsClosedMenuOnOpening", are absent on
    // purpose: ReadsTheFactsOfARow checks what the parser fills in for them. A key that becomes
    // required has to be added here.
    return QJsonObject{
        {"id", "panel"},
        {"name", "A panel"},
        {"tray", QJsonObject{{"kind", "statusNotifier"},
                             {"watcherOwners", QJsonArray{"panel-host"}},
                             {"time", "label"},
                             {"symbols", "symbolic"},
                             {"left", "activate"},
                             {"right", "menu"},
                             {"menuName", "the panel's menu"}}},
        {"doNotDisturb", QJsonObject{{"server", "notifyd"},
                                     {"label", "A desktop"},
                                     {"serverName", "Notify Daemon"},
                                     {"switch", "gsettings"},
                                     {"schema", "org.example.Notifications"},
                                     {"key", "quiet"},
                                     {"inverted", false}}},
        {"idle", QJsonArray{"x11"}},
        {"quirks", QJsonArray{QJsonObject{{"text", "draws late"}, {"release", "debian13"}}}},
    };
}

// Sets one key inside a section, or takes it out when the value is Undefined. A section the row
// lacks reads as an empty object, so it would be created.
void edit(QJsonObject& row, const char* section, const char* key, const QJsonValue& value) {
    QJsonObject inner = row.value(QLatin1String(section)).toObject();
    if (value.isUndefined())
        inner.remove(QLatin1String(key));
    else
        inner.insert(QLatin1String(key), value);
    // toObject gave a copy, so without this insert the row would stay whole and the case would
    // test a good table.
    row.insert(QLatin1String(section), inner);
}
} // namespace

TEST(DesktopProfiles, TheTableInTheProgramParsesWithEveryRowComplete) {
    QFile file(DesktopProfiles::resourcePath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << "the table is not compiled in";
    QString error;
    // Parsed here as well as through all(), so that a failure can print the parser's own reason.
    const auto parsed = DesktopProfiles::parse(file.readAll(), &error);
    ASSERT_TRUE(parsed.has_value()) << error.toStdString();
    ASSERT_EQ(DesktopProfiles::all().size(), parsed->size());
    // The loop passes trivially over an empty table; these two flags make that a failure, as they
    // do a table where one kind of section is missing from all rows.
    bool someTray = false;
    bool someDoNotDisturb = false;
    for (const DesktopProfile& row : DesktopProfiles::all()) {
        SCOPED_TRACE(row.id.toStdString());
        EXPECT_FALSE(row.name.isEmpty());
        EXPECT_TRUE(row.tray || row.doNotDisturb);
        someTray = someTray || row.tray;
        someDoNotDisturb = someDoNotDisturb || row.doNotDisturb;
    }
    EXPECT_TRUE(someTray);
    EXPECT_TRUE(someDoNotDisturb);
}

TEST(DesktopProfiles, ReadsTheFactsOfARow) {
    const auto parsed = DesktopProfiles::parse(tableOf({fullRow()}));
    ASSERT_TRUE(parsed.has_value());
    // Fatal, because front() on an empty result is undefined.
    ASSERT_EQ(parsed->size(), 1u);
    const DesktopProfile& row = parsed->front();
    ASSERT_TRUE(row.tray && row.doNotDisturb);
    EXPECT_EQ(row.tray->watcherOwners, QStringList{QStringLiteral("panel-host")});
    // The words of the table become flags: "time" as "label" gives drawsLabels, "symbols" as
    // "symbolic" gives recoloursSymbols.
    EXPECT_TRUE(row.tray->drawsLabels);
    EXPECT_TRUE(row.tray->recoloursSymbols);
    // Left out of the row, so both flags must come out false rather than refuse it.
    EXPECT_FALSE(row.tray->labelNeedsButtonImages);
    EXPECT_FALSE(row.tray->rebuildsClosedMenuOnOpening);
    EXPECT_EQ(row.doNotDisturb->switchKind, QStringLiteral("gsettings"));
    EXPECT_TRUE(row.doNotDisturb->vendor.isEmpty());
    // The switch's own keys are read back from entry as JSON, under the names they have in the
    // table.
    EXPECT_EQ(row.doNotDisturb->entry.value(QStringLiteral("key")).toString(),
              QStringLiteral("quiet"));
    EXPECT_EQ(row.idle, QStringList{QStringLiteral("x11")});
}

// One fault in an otherwise complete table refuses all of it, and says where.
TEST(DesktopProfiles, RefusesATableWithAFaultyRow) {
    // Declared outside the cases because a lambda there captures it by reference, so it must live
    // as long as they do.
    const QJsonArray quirkOnly{QJsonObject{{"release", "x"}}};
    // make puts the fault into a complete row, and said is what the error must contain, mostly the
    // quoted key at fault.
    const struct {
        const char* fault;
        std::function<void(QJsonObject&)> make;
        const char* said;
    } cases[] = {
        {"no id", [](QJsonObject& r) { r.remove("id"); }, "\"id\""},
        {"unknown time word", [](QJsonObject& r) { edit(r, "tray", "time", "clock"); }, "\"time\""},
        {"a status-notifier panel without owners",
         [](QJsonObject& r) { edit(r, "tray", "watcherOwners", QJsonValue::Undefined); },
         "\"watcherOwners\""},
        {"an owner that is no text",
         [](QJsonObject& r) { edit(r, "tray", "watcherOwners", QJsonArray{1}); },
         "\"watcherOwners\""},
        {"a button opening the panel's menu, unnamed",
         [](QJsonObject& r) { edit(r, "tray", "menuName", QJsonValue::Undefined); },
         "\"menuName\""},
        {"a flag that is text",
         [](QJsonObject& r) { edit(r, "tray", "rebuildsClosedMenuOnOpening", "yes"); },
         "\"rebuildsClosedMenuOnOpening\""},
        {"a panel without idle", [](QJsonObject& r) { r.remove("idle"); }, "\"idle\""},
        {"an unknown idle source", [](QJsonObject& r) { r.insert("idle", QJsonArray{"sonar"}); },
         "\"idle\""},
        {"an unknown switch", [](QJsonObject& r) { edit(r, "doNotDisturb", "switch", "registry"); },
         "\"switch\""},
        {"a GSettings switch without its key",
         [](QJsonObject& r) { edit(r, "doNotDisturb", "key", QJsonValue::Undefined); }, "\"key\""},
        {"a GSettings switch without its sense",
         [](QJsonObject& r) { edit(r, "doNotDisturb", "inverted", QJsonValue::Undefined); },
         "\"inverted\""},
        {"a mako switch without its mode",
         [](QJsonObject& r) { edit(r, "doNotDisturb", "switch", "makoMode"); }, "\"mode\""},
        {"an xfconf switch without its property",
         [](QJsonObject& r) {
             // The channel is supplied too, so that the property is what the xfconf switch lacks
             // and the error has to name it.
             edit(r, "doNotDisturb", "switch", "xfconf");
             edit(r, "doNotDisturb", "channel", "notifyd");
         },
         "\"property\""},
        {"neither a tray nor a do-not-disturb",
         [](QJsonObject& r) {
             r.remove("tray");
             r.remove("doNotDisturb");
         },
         "neither"},
        {"no quirks", [](QJsonObject& r) { r.remove("quirks"); }, "\"quirks\""},
        {"a quirk without its text", [&](QJsonObject& r) { r.insert("quirks", quirkOnly); },
         "\"text\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        // Built anew in each round, so faults don't add up from case to case.
        QJsonObject faulty = fullRow();
        c.make(faulty);
        QJsonObject other = fullRow();
        // Two rows with one id are refused for that alone, which would hide the fault under test.
        other.insert("id", "other");
        QString error;
        // The faulty row comes second and rows count from 0, so the message must say "row 1"; a
        // parser that blamed the first row would fail.
        EXPECT_FALSE(DesktopProfiles::parse(tableOf({other, faulty}), &error).has_value());
        EXPECT_TRUE(error.contains(QLatin1String(c.said))) << error.toStdString();
        EXPECT_TRUE(error.contains(QLatin1String("row 1"))) << error.toStdString();
    }
}

// These faults leave no single key to name, so the error has only to be non-empty.
TEST(DesktopProfiles, RefusesWhatIsNoTable) {
    const struct {
        const char* what;
        QByteArray json;
    } cases[] = {
        {"not JSON", "{\"desktops\": ["},
        {"no list of desktops", "{\"rows\": []}"},
        {"a row that is no object", "{\"desktops\": [1]}"},
        {"two rows with one id", tableOf({fullRow(), fullRow()})},
    };
    for (const auto& c : cases) {
        QString error;
        EXPECT_FALSE(DesktopProfiles::parse(c.json, &error).has_value()) << c.what;
        EXPECT_FALSE(error.isEmpty()) << c.what;
    }
}
