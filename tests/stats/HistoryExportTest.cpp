/*
 * Checks that stored days come out as CSV and JSON text, and that a span of days is read from the
 * store in date order. The format tests need no store and hand day records straight to the
 * writers. The others fill the defaults store and read it through FocusStats::history(). The last
 * two set the store read-only, where reading must leave its directory as it was, and then read it
 * again as a normal store to show the difference.
 */
#include "stats/HistoryExport.h"
#include "platform/Defaults.h"
#include "stats/FocusStats.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {
using Record = FocusStats::DayRecord;

// Text that is no ISO date gives an invalid QDate, and history() takes such a bound as open on
// that side.
QDate date(const char* text) {
    return QDate::fromString(QString::fromLatin1(text), Qt::ISODate);
}

class HistoryExportTest : public ::testing::Test {
protected:
    // Stores a file as another program would have written it.
    void writeDefaultsFile(const QByteArray& json) {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(env.defaultsFile()).absolutePath()));
        // Opening for writing drops the old content, so a test can change what is stored from one
        // case to the next.
        QFile f(env.defaultsFile());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(json);
    }
    // Hidden and system files are listed too, so that a file left behind under an unusual name
    // does not go unseen.
    QStringList filesBesideTheStore() const {
        return QDir(QFileInfo(env.defaultsFile()).absolutePath())
            .entryList(QDir::Files | QDir::Hidden | QDir::System);
    }

    TestEnvironment env;
};
} // namespace

// Without any day the CSV still has its header, so a reader finds the column names, and the JSON
// is still a valid document. CSV lines end in CR LF, the last one included, while JSON ends in a
// single LF.
TEST(HistoryExportFormat, AnEmptyHistoryIsTheHeaderOrAnEmptyArray) {
    EXPECT_EQ(HistoryExport::csv({}), QByteArray("date,minutes,periods\r\n"));
    EXPECT_EQ(HistoryExport::json({}), QByteArray("[]\n"));
    EXPECT_EQ(QJsonDocument::fromJson(HistoryExport::json({})).array(), QJsonArray());
}

TEST(HistoryExportFormat, OneDayIsOneCsvLine) {
    EXPECT_EQ(HistoryExport::csv({{date("2026-01-05"), 75, 3}}),
              QByteArray("date,minutes,periods\r\n2026-01-05,75,3\r\n"));
}

// A comma, a quote, a line feed or a carriage return puts the field in quotes, and quotes inside
// it are doubled. Semicolons, tabs, spaces and letters beyond ASCII need no quoting; the latter
// are written as UTF-8.
TEST(HistoryExportFormat, FieldsAreQuotedOnlyWhereCsvNeedsIt) {
    // A single quote mark as the whole text becomes four: it is doubled to two, and two more
    // enclose the field.
    const struct {
        QString text;
        QByteArray field;
    } cases[] = {
        {"2026-01-05", "2026-01-05"},
        {"", ""},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"\"", "\"\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"cr\r", "\"cr\r\""},
        {"a, \"b\"\r\nc", "\"a, \"\"b\"\"\r\nc\""},
        {QString::fromUtf8("25 phút"), "25 ph\xc3\xbat"},
        {"semi;colon tab\t", "semi;colon tab\t"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(HistoryExport::csvField(c.text), c.field);
    }
}

TEST(HistoryExportFormat, JsonOfSeveralDaysReadsBackAsTheDays) {
    // Holds the highest figures a day can have and a zero in either column, since zeros must be
    // written out and not left away.
    const QList<Record> days = {
        {date("2025-12-31"), 1440, 10000},
        {date("2026-01-01"), 0, 2},
        {date("2026-01-05"), 75, 0},
    };
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(HistoryExport::json(days), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    ASSERT_TRUE(doc.isArray());
    QList<Record> read;
    for (const QJsonValue& value : doc.array()) {
        const QJsonObject day = value.toObject();
        // Exactly three members, so an additional one would be noticed as well as a missing one.
        EXPECT_EQ(day.size(), 3);
        // QJsonValue calls any number a double. The check fails if the minutes were written as
        // text.
        EXPECT_TRUE(day.value(QStringLiteral("minutes")).isDouble());
        // The fallback is -1 because no day holds it. With 0, a missing figure would pass for the
        // zeros in the list above.
        read.append({date(day.value(QStringLiteral("date")).toString().toLatin1().constData()),
                     day.value(QStringLiteral("minutes")).toInteger(-1),
                     day.value(QStringLiteral("periods")).toInteger(-1)});
    }
    EXPECT_EQ(read, days);
}

TEST_F(HistoryExportTest, HistoryKeepsToItsBoundsBothIncluded) {
    // 2 January has no entry on purpose, so that a bound can fall on a date that is not stored.
    FocusStats::setMinutesByDay({{"2025-12-31", 10}, {"2026-01-01", 20}, {"2026-01-03", 30}});
    FocusStats::setSessionsByDay({{"2025-12-31", 1}, {"2026-01-01", 2}, {"2026-01-03", 3}});
    // A day equal to either bound is included, so the same date twice gives that one day. A bound
    // without an entry simply starts or ends at the nearest stored day inside the span, and a
    // start after the end gives an empty list, not an error.
    const struct {
        const char* since;
        const char* until;
        QList<QDate> dates;
    } cases[] = {
        {"", "", {date("2025-12-31"), date("2026-01-01"), date("2026-01-03")}},
        {"2026-01-01", "", {date("2026-01-01"), date("2026-01-03")}},
        {"", "2026-01-01", {date("2025-12-31"), date("2026-01-01")}},
        {"2026-01-01", "2026-01-01", {date("2026-01-01")}},
        {"2026-01-02", "2026-01-02", {}},
        {"2026-01-02", "2026-01-03", {date("2026-01-03")}},
        {"2026-01-04", "", {}},
        {"", "2025-12-30", {}},
        {"2026-01-03", "2026-01-01", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.since) + ".." + c.until);
        QList<QDate> dates;
        for (const Record& day : FocusStats::history(date(c.since), date(c.until)))
            dates.append(day.date);
        EXPECT_EQ(dates, c.dates);
    }
}

TEST_F(HistoryExportTest, OnlyDatesWithWholeNumbersAreListedEachOnceInDateOrder) {
    // Minutes-only and periods-only days are one day each; keys that name no real date, and
    // values that are no whole number, are left out without taking their neighbours along.
    writeDefaultsFile(R"({
        "minutesByDay": {"2026-01-03": 30, "2026-01-01": 25, "junk": 5, "2026-02-30": 5,
                         "2026-1-05": 5, " 2026-01-06": 5, "2026-01-07": 2.5,
                         "2026-01-08": "ten", "2026-01-09": null, "2026-01-10": 2000,
                         "2026-01-12": 40.0},
        "sessionsByDay": {"2026-01-03": 2, "2026-01-04": 1, "2026-01-07": 1,
                          "2026-01-08": 1, "2026-01-11": -4, "20260113": 1}
    })");
    // Both maps are joined by date, and a figure missing or unusable on one side becomes 0. 7
    // January loses its 2.5 minutes but is listed for its period, while 9 January has only a null
    // and drops out. The 2000 minutes read as 1440. The -4 periods read as 0, yet their day stays,
    // because the stored value is a whole number. Keys such as "2026-1-05" or "20260113" are not
    // in the exact form of a day key.
    const QList<Record> expected = {
        {date("2026-01-01"), 25, 0}, {date("2026-01-03"), 30, 2}, {date("2026-01-04"), 0, 1},
        {date("2026-01-07"), 0, 1},  {date("2026-01-08"), 0, 1},  {date("2026-01-10"), 1440, 0},
        {date("2026-01-11"), 0, 0},  {date("2026-01-12"), 40, 0},
    };
    EXPECT_EQ(FocusStats::history(), expected);
    EXPECT_EQ(HistoryExport::csv(FocusStats::history(date("2026-01-03"), date("2026-01-04"))),
              QByteArray("date,minutes,periods\r\n2026-01-03,30,2\r\n2026-01-04,0,1\r\n"));
}

TEST_F(HistoryExportTest, AReadOnlyStoreNeitherCopiesNorReportsWhatItCannotUse) {
    int reports = 0;
    // The handler counts into a local variable by reference and is taken out at the end of the
    // test.
    Defaults::setUnreadableHandler([&reports](const QString&, const QString&) { ++reports; });
    // Reports made earlier in the run, before there was a handler, come first.
    reports = 0;
    // Only text that is no JSON makes the store unreadable. Valid JSON with wrong values inside is
    // readable and gives whatever days can be used.
    const struct {
        const char* name;
        QByteArray stored;
        bool readable;
        QList<Record> history;
    } cases[] = {
        {"a text among the minutes",
         R"({"minutesByDay": {"2026-01-01": 25, "2026-01-02": "forty"}})",
         true,
         {{date("2026-01-01"), 25, 0}}},
        {"periods as a list", R"({"sessionsByDay": [1, 2]})", true, {}},
        {"no JSON", "{\"minutesByDay\": {", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeDefaultsFile(c.stored);
        // Setting the path starts each case with a store that has read nothing yet and is not
        // read-only. The end of this test relies on the same effect.
        Defaults::setStandardPathForTesting(env.defaultsFile());
        Defaults& store = Defaults::standard();
        // Has to come before the first read, because on a normal store it is the read of unusable
        // statistics that makes the copy and the report.
        store.setReadOnly(true);
        EXPECT_EQ(store.isReadable(), c.readable);
        EXPECT_EQ(FocusStats::history(), c.history);
        // A write asked for meanwhile stays in memory.
        store.setObject(QStringLiteral("focus"), 30);
        EXPECT_FALSE(store.isSaved());
        // The store file must be alone in its directory: no copy, and no temporary file from the
        // write above.
        EXPECT_EQ(filesBesideTheStore(), QStringList{QStringLiteral("defaults.json")});
        QFile file(env.defaultsFile());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), c.stored);
    }
    EXPECT_EQ(reports, 0);

    // The same store as the running Pomari reads it still keeps a copy and tells of it.
    Defaults::setStandardPathForTesting(env.defaultsFile());
    // The first case again, now on a store that may write. The history is the same, but this time
    // there is one report and a second file, the copy, beside the store.
    writeDefaultsFile(cases[0].stored);
    EXPECT_EQ(FocusStats::history(), cases[0].history);
    EXPECT_EQ(reports, 1);
    EXPECT_EQ(filesBesideTheStore().size(), 2);
    // Taken out before the counter it refers to goes away.
    Defaults::setUnreadableHandler({});
}

TEST_F(HistoryExportTest, AReadOnlyStoreLeavesTemporaryFilesOfOtherWritesAlone) {
    writeDefaultsFile(R"({"minutesByDay": {"2026-01-01": 25}})");
    // What a write killed long ago leaves behind; the running Pomari removes it, a reader not.
    const QString temporary = env.defaultsFile() + QStringLiteral(".Ab12Cd");
    // The name is that of the store plus a dot and six characters, the form in which temporary
    // files of a write are recognised.
    QFile leftover(temporary);
    ASSERT_TRUE(leftover.open(QIODevice::WriteOnly));
    leftover.write("{}");
    // The content is flushed before the time is set. Data still in the buffer would be written on
    // closing and would give the file a fresh time again.
    ASSERT_TRUE(leftover.flush());
    // An hour back, so that the file does not pass for one of a write still going on.
    ASSERT_TRUE(leftover.setFileTime(QDateTime::currentDateTime().addSecs(-3600),
                                     QFileDevice::FileModificationTime));
    leftover.close();
    // Set before the first read, since the first use of a normal store is what clears leftovers
    // away.
    Defaults::standard().setReadOnly(true);
    EXPECT_EQ(FocusStats::history(), (QList<Record>{{date("2026-01-01"), 25, 0}}));
    EXPECT_TRUE(QFileInfo::exists(temporary));

    // Setting the path again ends the read-only state, so the same read now also removes the
    // leftover. The history itself is the same both times.
    Defaults::setStandardPathForTesting(env.defaultsFile());
    EXPECT_EQ(FocusStats::history(), (QList<Record>{{date("2026-01-01"), 25, 0}}));
    EXPECT_FALSE(QFileInfo::exists(temporary));
}
