/*
 * Checks how focus minutes and finished periods are stored per calendar day in the JSON defaults
 * file, and how minutes become text. The statistics tests start from a clock at noon on 10 March
 * 2026, so a record without a moment lands on the key 2026-03-10. They fill the store through the
 * setters or by writing raw JSON, act through record(), and read back two ways: the by-day maps
 * give the figures as stored, while the per-day readers clamp them. The formatting tests select a
 * language first, then compare whole strings.
 */
#include "stats/FocusStats.h"
#include "lang/Lang.h"
#include "platform/Defaults.h"
#include "support/FileReplacements.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>

namespace {
using Days = QMap<QString, qint64>;

class FocusStatsTest : public ::testing::Test {
protected:
    // Worked out on each call, so it follows the clock when a test moves it.
    QString today() const { return FocusStats::key(clock.now()); }

    // Stores a file as another program would have written it.
    void writeDefaultsFile(const QByteArray& json) {
        // Opening a file for writing does not create its directory. A failed ASSERT here leaves
        // only this helper, not the calling test.
        ASSERT_TRUE(QDir().mkpath(QFileInfo(env.defaultsFile()).absolutePath()));
        QFile f(env.defaultsFile());
        // WriteOnly truncates, so earlier contents are gone; the file is closed when f leaves
        // scope, before the caller reads the store.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(json);
    }

    TestEnvironment env;
    ManualClock clock{QDateTime(QDate(2026, 3, 10), QTime(12, 0))};
};

TEST_F(FocusStatsTest, RecordOnAnEmptyStore) {
    FocusStats::record(25);
    // The extra parentheses are needed because the preprocessor would split the macro's arguments
    // at the commas inside the braces.
    EXPECT_EQ(FocusStats::minutesByDay(), (Days{{QStringLiteral("2026-03-10"), 25}}));
    EXPECT_EQ(FocusStats::sessionsByDay(), (Days{{QStringLiteral("2026-03-10"), 1}}));
    EXPECT_EQ(FocusStats::minutes(clock.now()), 25);
    EXPECT_EQ(FocusStats::sessions(clock.now()), 1);
    // Stored as integers, not as numbers with a fraction.
    const QJsonValue stored = env.defaults()
                                  .dictionary(QStringLiteral("minutesByDay"))
                                  ->value(QStringLiteral("2026-03-10"));
    // A JSON number held as an integer becomes a LongLong variant and one held as a double a
    // Double, a difference that comparing with 25 would not show.
    EXPECT_EQ(stored.toVariant().typeId(), QMetaType::LongLong);
}

TEST_F(FocusStatsTest, RecordArithmetic) {
    struct Case {
        const char* name;
        // Empty means today has no entry at all, which is a different case from a stored 0.
        std::optional<qint64> storedMinutes;
        std::optional<qint64> storedSessions;
        qint64 record;
        qint64 minutes;
        qint64 sessions;
    };
    // Stored figures and the recorded minutes are brought into range before adding, and the sum is
    // capped again: 1430 + 20 gives 1440, -50 + 10 gives 10 rather than -40, and -3 periods count
    // as 0 before the new one makes 1.
    const Case cases[] = {
        {"empty day", {}, {}, 25, 25, 1},
        {"more than a day", {}, {}, 2000, 1440, 1},
        {"fills up to the cap", 1430, 3, 20, 1440, 4},
        {"zero minutes still count a period", 100, 2, 0, 100, 3},
        {"negative minutes add nothing", 100, 2, -30, 100, 3},
        {"periods at the cap", 10, 10000, 5, 15, 10000},
        {"periods above the cap", 10, 20000, 5, 15, 10000},
        {"negative periods start again", 10, -3, 5, 15, 1},
        {"zero periods", 10, 0, 5, 15, 1},
        {"stored minutes above the cap", 2000, 1, 10, 1440, 2},
        {"stored negative minutes", -50, 1, 10, 10, 2},
    };
    // A second day in both maps shows that a record leaves other days alone; its key must differ
    // from today's.
    const QString other = QStringLiteral("2026-03-09");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Days minutes{{other, 7}};
        Days sessions{{other, 1}};
        if (c.storedMinutes)
            minutes.insert(today(), *c.storedMinutes);
        if (c.storedSessions)
            sessions.insert(today(), *c.storedSessions);
        // Each setter replaces the whole map, so no case inherits from the one before: the second
        // expects 1 period although the first left 1 behind.
        FocusStats::setMinutesByDay(minutes);
        FocusStats::setSessionsByDay(sessions);

        FocusStats::record(c.record);

        EXPECT_EQ(FocusStats::minutesByDay(), (Days{{other, 7}, {today(), c.minutes}}));
        EXPECT_EQ(FocusStats::sessionsByDay(), (Days{{other, 1}, {today(), c.sessions}}));
    }
}

TEST_F(FocusStatsTest, ReadsClampWhilePropertiesKeepTheStoredFigures) {
    const QString day = today();
    FocusStats::setMinutesByDay({{day, 2000}});
    FocusStats::setSessionsByDay({{day, -3}});

    EXPECT_EQ(FocusStats::minutes(clock.now()), 1440);
    // The week runs from oldest to newest, so the last entry is today.
    EXPECT_EQ(FocusStats::lastWeek().last().minutes, 1440);
    EXPECT_EQ(FocusStats::sessions(clock.now()), 0);
    EXPECT_EQ(FocusStats::minutesByDay().value(day), 2000);
    EXPECT_EQ(FocusStats::sessionsByDay().value(day), -3);

    FocusStats::setSessionsByDay({{day, 12345}});
    EXPECT_EQ(FocusStats::sessions(clock.now()), 10000);
    FocusStats::setMinutesByDay({{day, -1}});
    EXPECT_EQ(FocusStats::minutes(clock.now()), 0);
}

TEST_F(FocusStatsTest, DaysWithoutEntriesCountZero) {
    FocusStats::setMinutesByDay({{QStringLiteral("2026-03-09"), 40}});
    EXPECT_EQ(FocusStats::minutes(clock.now()), 0);
    EXPECT_EQ(FocusStats::sessions(clock.now()), 0);
    EXPECT_EQ(FocusStats::minutes(clock.now().addDays(-1)), 40);
}

TEST_F(FocusStatsTest, AValueThatIsNotAWholeNumberLeavesOutThatDayOnlyAndIsToldOnce) {
    QStringList copies;
    // The handler holds a reference to the local list, so it has to be taken out again before the
    // list goes away.
    Defaults::setUnreadableHandler(
        [&copies](const QString&, const QString& copy) { copies << copy; });
    copies.clear();
    struct Case {
        const char* name;
        QByteArray value;
    };
    // Each value is pasted into the JSON as it stands, which is why the text brings its own
    // quotes. 1e300 is a whole number but far beyond what a qint64 holds.
    const Case cases[] = {
        {"text", R"("forty")"}, {"fraction", "30.5"}, {"boolean", "true"},
        {"null", "null"},       {"array", "[30]"},    {"object", R"({"m": 30})"},
        {"too large", "1e300"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeDefaultsFile(R"({"minutesByDay": {"2026-03-08": 40, "2026-03-09": )" + c.value +
                          R"(, "2026-03-10": 10},
                              "sessionsByDay": {"2026-03-08": 2, "2026-03-10": 1}})");

        EXPECT_EQ(FocusStats::minutesByDay(),
                  (Days{{QStringLiteral("2026-03-08"), 40}, {QStringLiteral("2026-03-10"), 10}}));
        EXPECT_EQ(FocusStats::minutes(clock.now()), 10);
        EXPECT_EQ(FocusStats::minutes(clock.now().addDays(-2)), 40);
        qint64 week = 0;
        for (const FocusStats::Day& day : FocusStats::lastWeek())
            week += day.minutes;
        // 40 for 8 March plus 10 for 10 March; the unreadable day between them adds 0.
        EXPECT_EQ(week, 50) << "yesterday's neighbours stay visible";
        EXPECT_EQ(FocusStats::sessions(clock.now()), 1);

        // Today goes from 10 to 35 minutes and from 1 to 2 periods, while 9 March stays out of the
        // map.
        FocusStats::record(25);
        EXPECT_EQ(FocusStats::minutesByDay(),
                  (Days{{QStringLiteral("2026-03-08"), 40}, {QStringLiteral("2026-03-10"), 35}}));
        EXPECT_EQ(FocusStats::sessionsByDay(),
                  (Days{{QStringLiteral("2026-03-08"), 2}, {QStringLiteral("2026-03-10"), 2}}));
    }
    // Told once in the run, with where the copy of the file is.
    ASSERT_EQ(copies.size(), 1);
    EXPECT_TRUE(QFileInfo::exists(copies.first())) << copies.first().toStdString();
    Defaults::setUnreadableHandler({});
}

TEST_F(FocusStatsTest, WholeNumbersWrittenWithAFractionPartCount) {
    // The value decides, not its spelling: 30.0 reads as 30 and 1e3 as 1000.
    writeDefaultsFile(R"({"minutesByDay": {"2026-03-10": 30.0, "2026-03-09": 1e3}})");
    EXPECT_EQ(FocusStats::minutesByDay(),
              (Days{{QStringLiteral("2026-03-09"), 1000}, {QStringLiteral("2026-03-10"), 30}}));
    EXPECT_EQ(FocusStats::minutes(clock.now()), 30);
}

TEST_F(FocusStatsTest, AStoredValueThatIsNotADictionaryReadsEmptyAndIsReplaced) {
    writeDefaultsFile(R"({"minutesByDay": "lots", "sessionsByDay": [1, 2]})");
    EXPECT_TRUE(FocusStats::minutesByDay().isEmpty());
    EXPECT_TRUE(FocusStats::sessionsByDay().isEmpty());
    // With nothing usable stored, the record starts both days' figures from zero.
    FocusStats::record(5);
    EXPECT_EQ(FocusStats::minutesByDay(), (Days{{today(), 5}}));
    EXPECT_EQ(FocusStats::sessionsByDay(), (Days{{today(), 1}}));
}

TEST_F(FocusStatsTest, ARecordReplacesTheFileOnce) {
    // Two replacements would let a crash between them keep the minutes and lose the period.
    FocusStats::record(5);
    // Set up after the first record, so that the directory exists and that record's own write is
    // not counted.
    FileReplacements replacements(QFileInfo(env.defaultsFile()).absolutePath());
    ASSERT_TRUE(replacements.isWatching());
    FocusStats::record(25);
    EXPECT_EQ(replacements.count("defaults.json"), 1);
    EXPECT_EQ(FocusStats::minutes(clock.now()), 30);
    EXPECT_EQ(FocusStats::sessions(clock.now()), 2);
}

TEST_F(FocusStatsTest, StatisticsThatCannotBeReadAreKeptInACopyOnce) {
    // Lists the directory afresh on each call, so it sees copies made since the last one.
    const auto copies = [this] {
        return QDir(QFileInfo(env.defaultsFile()).absolutePath())
            .entryList({QStringLiteral("defaults.json.corrupt-*")}, QDir::Files);
    };
    struct Case {
        const char* name;
        QByteArray stored;
        bool copied;
    };
    const Case cases[] = {
        {"a text among the minutes",
         R"({"minutesByDay": {"2026-03-08": 40, "2026-03-09": "forty"}})", true},
        {"a fraction among the periods", R"({"sessionsByDay": {"2026-03-08": 2.5}})", true},
        {"minutes as a text", R"({"minutesByDay": "lots"})", true},
        {"periods as a list", R"({"sessionsByDay": [1, 2]})", true},
        {"periods as a number", R"({"sessionsByDay": 3})", true},
        {"whole numbers only", R"({"minutesByDay": {"2026-03-08": 40.0}, "focus": "x"})", false},
        {"no statistics yet", R"({"focus": 30})", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the previous case's store and copies, which would spoil the count;
        // writeDefaultsFile() creates the directory again.
        QDir(QFileInfo(env.defaultsFile()).absolutePath()).removeRecursively();
        writeDefaultsFile(c.stored);
        FocusStats::record(25);
        // A second record must not make a second copy.
        FocusStats::record(5);
        const QStringList kept = copies();
        ASSERT_EQ(kept.size(), c.copied ? 1 : 0);
        if (c.copied) {
            QFile copy(QFileInfo(env.defaultsFile()).absolutePath() + u'/' + kept.first());
            ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
            // The copy holds the file byte for byte as it was before the first record changed it.
            EXPECT_EQ(copy.readAll(), c.stored);
        }
        // No case stores anything for today, so 25 + 5 and two periods result whatever the rest of
        // the file held.
        EXPECT_EQ(FocusStats::minutes(clock.now()), 30);
        EXPECT_EQ(FocusStats::sessions(clock.now()), 2);
    }
}

TEST_F(FocusStatsTest, LastWeekIsSevenCalendarDaysFromTheirStart) {
    struct Case {
        const char* zone;
        QDate today;
        // The day whose length is not 24 hours, if the week holds a clock change.
        std::optional<QDate> oddDay;
    };
    const Case cases[] = {
        {"UTC", QDate(2026, 3, 10), {}},
        {"Europe/Berlin", QDate(2026, 3, 31), QDate(2026, 3, 29)},
        {"Europe/Berlin", QDate(2026, 10, 27), QDate(2026, 10, 25)},
        // Here the clocks jump from 00:00 straight to 01:00: that day starts at 01:00.
        {"America/Havana", QDate(2026, 3, 10), QDate(2026, 3, 8)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 %2")
                         .arg(QLatin1String(c.zone), c.today.toString(Qt::ISODate))
                         .toStdString());
        // The zone has to be in force before the clock is set, since the QDateTime below is in
        // local time.
        ScopedTimeZone zone(c.zone);
        // Half past midnight exposes stepping back by 24 hours: from 31 March 00:30 in Berlin, 48
        // hours earlier is 28 March 23:30, not 29 March.
        clock.set(QDateTime(c.today, QTime(0, 30)));

        const QList<FocusStats::Day> week = FocusStats::lastWeek();
        ASSERT_EQ(week.size(), 7);
        for (qsizetype i = 0; i < week.size(); ++i) {
            const QDateTime& start = week[i].date;
            // Index 0 is six days ago and index 6 is today.
            EXPECT_EQ(start.date(), c.today.addDays(i - 6)) << i;
            // startOfDay() rather than 00:00, which does not exist on a day whose clocks jump at
            // midnight.
            EXPECT_EQ(start, start.date().startOfDay()) << i;
            EXPECT_EQ(week[i].minutes, 0);
            if (i == 0)
                continue;
            // The gap between two starts is the length of the earlier day: 23 hours for 29 March
            // in Berlin, 25 for 25 October.
            const qint64 hours = week[i - 1].date.secsTo(start) / 3600;
            if (c.oddDay && week[i - 1].date.date() == *c.oddDay)
                EXPECT_NE(hours, 24) << "the week should cross a clock change";
            else
                EXPECT_EQ(hours, 24) << i;
        }
    }
}

TEST_F(FocusStatsTest, LastWeekReadsEachDaysMinutes) {
    // Today gets 10 minutes, yesterday 20, and so on to 90 eight days back; the last two, 80 and
    // 90, fall outside the week.
    for (int back = 0; back < 9; ++back)
        FocusStats::record(10 * (back + 1), clock.now().addDays(-back));
    // The setter takes the whole map, so the recorded days are read first and only 7 March is
    // overwritten, from 40 to 2000.
    FocusStats::setMinutesByDay([] {
        Days days = FocusStats::minutesByDay();
        days.insert(QStringLiteral("2026-03-07"), 2000);
        return days;
    }());

    QList<qint64> minutes;
    for (const FocusStats::Day& day : FocusStats::lastWeek())
        minutes.append(day.minutes);
    // Oldest first, from 4 to 10 March, with the 2000 clamped to 1440.
    EXPECT_EQ(minutes, (QList<qint64>{70, 60, 50, 1440, 30, 20, 10}));
}

TEST_F(FocusStatsTest, DayKeysFollowTheLocalCalendarDate) {
    // Set before the moments are built, as they are local times. This zone is seven hours ahead of
    // UTC, so 20:00 UTC is already 03:00 the next day.
    ScopedTimeZone zone("Asia/Ho_Chi_Minh");
    const QDateTime beforeMidnight(QDate(2026, 3, 10), QTime(23, 59, 59, 999));
    const QDateTime afterMidnight = beforeMidnight.addMSecs(1);
    EXPECT_EQ(FocusStats::key(beforeMidnight), QStringLiteral("2026-03-10"));
    EXPECT_EQ(FocusStats::key(afterMidnight), QStringLiteral("2026-03-11"));
    // A moment given in UTC still falls on the local date.
    EXPECT_EQ(FocusStats::key(QDateTime(QDate(2026, 3, 10), QTime(20, 0), QTimeZone::utc())),
              QStringLiteral("2026-03-11"));

    // The moment passed in picks the day, not the clock; one millisecond apart, the two records go
    // to different keys.
    FocusStats::record(5, beforeMidnight);
    FocusStats::record(7, afterMidnight);
    EXPECT_EQ(FocusStats::minutesByDay(),
              (Days{{QStringLiteral("2026-03-10"), 5}, {QStringLiteral("2026-03-11"), 7}}));
}

TEST_F(FocusStatsTest, DayKeysIgnoreTheUsersLocale) {
    const QLocale previous;
    // Persian and Egyptian Arabic write numbers with their own digits, which must not get into a
    // key.
    for (const char* name : {"fa_IR", "ar_EG", "th_TH", "vi_VN"}) {
        SCOPED_TRACE(name);
        QLocale::setDefault(QLocale(QString::fromLatin1(name)));
        EXPECT_EQ(FocusStats::key(QDateTime(QDate(2026, 3, 10), QTime(12, 0))),
                  QStringLiteral("2026-03-10"));
    }
    // The default locale is shared by the whole process and would carry over into later tests.
    QLocale::setDefault(previous);
}

class FormatMinutesTest : public ::testing::Test {
protected:
    // The language is stored first and the shared Lang reset afterwards, so that its next use
    // picks up the new setting.
    void useLanguage(const char* code) {
        env.defaults().setObject(QStringLiteral("PomLanguage"), QString::fromLatin1(code));
        Lang::resetSharedForTesting();
    }
    // Runs before env is destroyed and keeps this test's language from reaching the next test.
    void TearDown() override { Lang::resetSharedForTesting(); }

    TestEnvironment env;
};

TEST_F(FormatMinutesTest, MinutesBelowAnHourHoursAndMinutesFromThere) {
    useLanguage("vi");
    struct Case {
        qint64 minutes;
        QString text;
    };
    // The hour form starts at exactly 60: 125 is 2 × 60 + 5. Negative figures stay in minutes, and
    // a full day remains 24 hours.
    const Case cases[] = {
        {0, QStringLiteral("0 phút")},         {59, QStringLiteral("59 phút")},
        {-5, QStringLiteral("-5 phút")},       {60, QStringLiteral("1 giờ 0 phút")},
        {125, QStringLiteral("2 giờ 5 phút")}, {1440, QStringLiteral("24 giờ 0 phút")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(formatMinutes(c.minutes), c.text) << c.minutes;
}

TEST_F(FormatMinutesTest, GoesThroughTheTranslationTable) {
    // The Vietnamese texts are the keys of the table. It is written before the language is chosen,
    // so that it is there when Lang is set up anew.
    env.writeStrings(QStringLiteral("en"), "\"%d phút\" = \"%d min\";\n"
                                           "\"%d giờ %d phút\" = \"%d h %d min\";\n");
    useLanguage("en");
    EXPECT_EQ(formatMinutes(45), QStringLiteral("45 min"));
    EXPECT_EQ(formatMinutes(125), QStringLiteral("2 h 5 min"));
}
} // namespace
