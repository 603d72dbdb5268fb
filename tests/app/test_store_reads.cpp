// What the store costs each operation of the program, counted rather than timed: a long history
// makes every reading of the file dear, so each operation reads and parses it at most once,
// whatever the days kept.

#include "app/FocusApp.h"
#include "app/FocusSettings.h"
#include "lang/Lang.h"
#include "platform/Defaults.h"
#include "stats/FocusStats.h"
#include "support/TestEnvironment.h"
#include "system/Notify.h"
#include "tray/StatusItem.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <ctime>

namespace {

struct Spent {
    quint64 reads = 0;
    quint64 parses = 0;
    quint64 writes = 0;
};

// The days kept, and whether the stored language is one of Pomari's (a first start without
// it writes nothing back).
struct History {
    int days;
    const char* language;
};

void PrintTo(const History& h, std::ostream* os) {
    *os << h.days << " days, " << (h.language ? h.language : "system language");
}

class StoreReads : public ::testing::TestWithParam<History> {
protected:
    void SetUp() override {
        // Written as text: a dictionary of many years built key by key takes long.
        QByteArray minutes;
        QByteArray sessions;
        const QDate today = clock.now().toLocalTime().date();
        for (int i = 0; i < GetParam().days; ++i) {
            const QByteArray key =
                '"' + today.addDays(-i - 1).toString(u"yyyy-MM-dd").toLatin1() + "\": ";
            minutes += (i ? ",\n" : "") + key + QByteArray::number(25 + i % 200);
            sessions += (i ? ",\n" : "") + key + QByteArray::number(1 + i % 8);
        }
        QByteArray stored =
            "{\"minutesByDay\": {" + minutes + "},\n\"sessionsByDay\": {" + sessions + "}";
        if (GetParam().language)
            stored += ",\n\"PomLanguage\": \"" + QByteArray(GetParam().language) + '"';
        stored += "}\n";
        writeFile(stored);
        settle();
        // A store that has read nothing yet, as at a launch.
        Defaults::setStandardPathForTesting(env.defaultsFile());
        Lang::resetSharedForTesting();
        Notify::setDeliveryForTesting([](const QString&, const QString&, bool) {});
    }
    void TearDown() override {
        app.reset();
        Notify::setDeliveryForTesting({});
        Lang::resetSharedForTesting();
    }

    void writeFile(const QByteArray& bytes) {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(env.defaultsFile()).absolutePath()));
        QFile f(env.defaultsFile());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // The file as a run an hour ago left it.
    void settle() {
        const time_t when = std::time(nullptr) - 3600;
        const utimbuf times{when, when};
        ASSERT_EQ(::utime(QFile::encodeName(env.defaultsFile()).constData(), &times), 0);
    }
    // The rest of this turn of the event loop, as the program's loop would run it.
    static void endTurn() { QCoreApplication::processEvents(); }

    Spent since(const Spent& before) const {
        const Defaults::Counts& c = Defaults::standard().counts();
        return {c.reads - before.reads, c.parses - before.parses, c.writes - before.writes};
    }
    Spent now() const {
        const Defaults::Counts& c = Defaults::standard().counts();
        return {c.reads, c.parses, c.writes};
    }
    void start() {
        app = std::make_unique<FocusApp>();
        app->applicationDidFinishLaunching();
        endTurn();
    }

    TestEnvironment env;
    ManualClock clock;
    RecordingDialogs dialogs;
    std::unique_ptr<FocusApp> app;
};

TEST_P(StoreReads, AStartReadsAndParsesTheFileOnce) {
    start();
    const Spent spent = since({});
    EXPECT_EQ(spent.reads, 1u);
    EXPECT_EQ(spent.parses, 1u);
    // Each write serializes the whole history: a start writes only the platform's language
    // hint where the chosen language has none yet.
    EXPECT_EQ(Defaults::standard().counts().writes, GetParam().language ? 1u : 0u);
    EXPECT_EQ(FocusStats::days(clock.now().date().addDays(-1), clock.now().date()).size(), 2);
}

TEST_P(StoreReads, AFinishedPeriodReadsAndParsesAtMostOnce) {
    start();
    app->start(Phase::focus);
    endTurn();
    const Spent before = now();
    clock.advance(25 * 60);
    app->tick();
    const Spent spent = since(before);
    EXPECT_LE(spent.reads, 1u);
    EXPECT_LE(spent.parses, 1u);
    EXPECT_EQ(spent.writes, 1u);
    EXPECT_EQ(FocusStats::minutes(clock.now()), 25);

    // The file was just written: the next turn looks at it once more, and finds its own bytes.
    endTurn();
    const Spent next = now();
    EXPECT_EQ(FocusStats::sessions(clock.now()), 1);
    EXPECT_EQ(FocusSettings::focusMinutes(), 25);
    EXPECT_LE(since(next).reads, 1u);
    EXPECT_EQ(since(next).parses, 0u);
}

TEST_P(StoreReads, AMenuBuildReadsNothingFromASettledFile) {
    start();
    // Whatever the start wrote (the platform's language hint) is an hour old now.
    settle();
    EXPECT_EQ(FocusSettings::focusMinutes(), 25);
    endTurn();
    QMenu* menu = app->statusItem()->menu();
    const Spent before = now();
    app->menuNeedsUpdate(menu);
    EXPECT_EQ(since(before).reads, 0u);
    EXPECT_EQ(since(before).parses, 0u);
}

TEST_P(StoreReads, AMenuBuiltJustAfterARecordReadsAtMostOnce) {
    start();
    FocusStats::record(25, clock.now());
    endTurn();
    QMenu* menu = app->statusItem()->menu();
    const Spent before = now();
    app->menuNeedsUpdate(menu);
    EXPECT_LE(since(before).reads, 1u);
    EXPECT_EQ(since(before).parses, 0u);
}

TEST_P(StoreReads, OpeningTheStatisticsWindowReadsAndParsesAtMostOnce) {
    start();
    // Changed by another program since the launch: it must be read, once.
    {
        Defaults other(env.defaultsFile());
        other.setInteger(QStringLiteral("focus"), 30);
    }
    const Spent before = now();
    app->showStats();
    EXPECT_EQ(since(before).reads, 1u);
    EXPECT_EQ(since(before).parses, 1u);
    // Opened again in the next turn: the file has not changed since.
    endTurn();
    const Spent again = now();
    app->showStats();
    EXPECT_LE(since(again).reads, 1u);
    EXPECT_EQ(since(again).parses, 0u);
}

TEST_P(StoreReads, AChangeWrittenByAnotherProcessIsSeenAtTheNextRead) {
    start();
    FocusStats::record(25, clock.now());
    EXPECT_EQ(FocusSettings::focusMinutes(), 25);
    // Within the same turn and the same tick of the file's clock: another program writes a
    // new file and renames it over the store, as every writer of it does.
    QByteArray bytes;
    {
        QFile f(env.defaultsFile());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        bytes = f.readAll();
    }
    QJsonObject values = QJsonDocument::fromJson(bytes).object();
    values.insert(QStringLiteral("focus"), 40);
    const QString next = env.defaultsFile() + QStringLiteral(".next");
    {
        QFile f(next);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QJsonDocument(values).toJson());
    }
    ASSERT_EQ(QProcess::execute(QStringLiteral("mv"), {next, env.defaultsFile()}), 0);
    const Spent before = now();
    EXPECT_EQ(FocusSettings::focusMinutes(), 40);
    EXPECT_EQ(FocusStats::minutes(clock.now()), 25);
    EXPECT_EQ(since(before).reads, 1u);
    EXPECT_EQ(since(before).parses, 1u);
}

INSTANTIATE_TEST_SUITE_P(Histories, StoreReads,
                         ::testing::Values(History{30, "vi"}, History{30, nullptr},
                                           History{36500, "vi"}, History{36500, nullptr}));

} // namespace
