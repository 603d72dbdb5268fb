// The sound settings, the sounds they choose, and the ticking of focus periods on a clock moved
// by hand.
#include "app/FocusApp.h"
#include "app/FocusSettings.h"
#include "app/Sounds.h"
#include "lang/Lang.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "support/TestEnvironment.h"
#include "system/EventSound.h"
#include "system/Notify.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonValue>

#include <gtest/gtest.h>

namespace {
using Sound = EventSound::Sound;

// Names are accepted only from a known set, or for the end sound as an absolute path; "ding.oga"
// alone is neither and gives the default. Volumes are clamped to 0 to 100, but a text or a
// fraction gives the setting's own default: "50" reads as 100 and 12.5 as 30.
TEST(SoundSettings, ReadAsChoicesOrTheirDefaults) {
    TestEnvironment env;
    EXPECT_EQ(FocusSettings::endSound(), QStringLiteral("complete"));
    EXPECT_EQ(FocusSettings::soundVolume(), 100);
    EXPECT_EQ(FocusSettings::ticking(), QStringLiteral("off"));
    EXPECT_EQ(FocusSettings::tickVolume(), 30);
    const struct {
        const char* key;
        QJsonValue stored;
        // Wrapping the getters in lambdas that return a QJsonValue lets text and number settings
        // share one table. The lambdas capture nothing, which is what lets them convert to a plain
        // function pointer.
        QJsonValue (*read)();
        QJsonValue expected;
    } cases[] = {
        {"endSound", QStringLiteral("bell"), [] { return QJsonValue(FocusSettings::endSound()); },
         QStringLiteral("bell")},
        {"endSound", QStringLiteral("alarm-clock-elapsed"),
         [] { return QJsonValue(FocusSettings::endSound()); },
         QStringLiteral("alarm-clock-elapsed")},
        // Only the events offered: another theme name may not exist in every theme.
        {"endSound", QStringLiteral("dialog-warning"),
         [] { return QJsonValue(FocusSettings::endSound()); }, QStringLiteral("complete")},
        {"endSound", QStringLiteral("/home/me/ding.oga"),
         [] { return QJsonValue(FocusSettings::endSound()); }, QStringLiteral("/home/me/ding.oga")},
        {"endSound", QStringLiteral("ding.oga"),
         [] { return QJsonValue(FocusSettings::endSound()); }, QStringLiteral("complete")},
        {"endSound", 3, [] { return QJsonValue(FocusSettings::endSound()); },
         QStringLiteral("complete")},
        {"ticking", QStringLiteral("slow"), [] { return QJsonValue(FocusSettings::ticking()); },
         QStringLiteral("slow")},
        {"ticking", QStringLiteral("fast"), [] { return QJsonValue(FocusSettings::ticking()); },
         QStringLiteral("off")},
        {"ticking", true, [] { return QJsonValue(FocusSettings::ticking()); },
         QStringLiteral("off")},
        {"soundVolume", -5, [] { return QJsonValue(FocusSettings::soundVolume()); }, 0},
        {"soundVolume", 250, [] { return QJsonValue(FocusSettings::soundVolume()); }, 100},
        {"soundVolume", QStringLiteral("50"),
         [] { return QJsonValue(FocusSettings::soundVolume()); }, 100},
        {"tickVolume", 12, [] { return QJsonValue(FocusSettings::tickVolume()); }, 12},
        {"tickVolume", 12.5, [] { return QJsonValue(FocusSettings::tickVolume()); }, 30},
    };
    for (const auto& c : cases) {
        env.defaults().setObject(QString::fromLatin1(c.key), c.stored);
        EXPECT_EQ(c.read(), c.expected)
            << c.key << " " << c.stored.toVariant().toString().toStdString();
    }
    // Writes are limited too: 101 is stored as 100 and -1 as 0.
    FocusSettings::setSoundVolume(101);
    EXPECT_EQ(env.defaults().object(QStringLiteral("soundVolume")), QJsonValue(100));
    FocusSettings::setTickVolume(-1);
    EXPECT_EQ(env.defaults().object(QStringLiteral("tickVolume")), QJsonValue(0));
}

// The choice as the player takes it: a file that cannot be played leaves the theme's sound, at
// the chosen volume, so that the end is still heard.
TEST(SoundSettings, ChooseWhatThePlayerPlays) {
    TestEnvironment env;
    const QString file = env.path() + QStringLiteral("/ding.wav");
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The file stays empty, yet the "file" row expects it to be chosen: the choice does not depend
    // on what the file contains.
    f.close();
    const struct {
        const char* name;
        QString endSound;
        qint64 volume;
        EventSound::Sound expected;
    } cases[] = {
        {"event", QStringLiteral("message"), 100, Sound::event(QStringLiteral("message"))},
        {"event, quieter", QStringLiteral("bell"), 40, Sound::event(QStringLiteral("bell"), 40)},
        {"file", file, 70, Sound::fromFile(file, 70)},
        {"missing file", env.path() + QStringLiteral("/gone.wav"), 70,
         Sound::event(QStringLiteral("complete"), 70)},
        {"directory", env.path(), 100, Sound::event(QStringLiteral("complete"))},
    };
    // The rows at volume 100 expect an event built without a volume, so a plain event means full
    // volume. The missing file falls back to "complete" but keeps its 70.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FocusSettings::setEndSound(c.endSound);
        FocusSettings::setSoundVolume(c.volume);
        EXPECT_EQ(Sounds::endSound(), c.expected);
    }
    FocusSettings::setTickVolume(20);
    // The tick has a volume of its own: the end sound's volume is still 100 from the last row, and
    // the tick must come out at 20.
    const EventSound::Sound tick = Sounds::tickSound();
    EXPECT_TRUE(tick.file.endsWith(QStringLiteral("/sounds/tick.wav"))) << tick.file.toStdString();
    EXPECT_EQ(tick.volume, 20);
}

// The tick Pomari ships is a short sound of its own, installed with the bundle.
TEST(SoundSettings, TheShippedTickIsAShortWave) {
    QFile tick(QStringLiteral(POMARI_SOURCE_DIR "/resources/sounds/tick.wav"));
    ASSERT_TRUE(tick.open(QIODevice::ReadOnly));
    const QByteArray data = tick.readAll();
    // 44 bytes is the size of a plain WAVE header, so this must hold before the header is read and
    // subtracted from the size. The limit below is 48,000 samples of 2 bytes for a tenth of a
    // second, or 9,600 bytes.
    ASSERT_GE(data.size(), 44);
    EXPECT_EQ(data.left(4), QByteArray("RIFF"));
    EXPECT_EQ(data.mid(8, 4), QByteArray("WAVE"));
    // At most a tenth of a second of 16-bit mono at 48 kHz: a tick, not a sound over the next.
    EXPECT_LE(data.size() - 44, 48'000 * 2 / 10);
    EXPECT_TRUE(QFile::exists(QStringLiteral(POMARI_BUNDLE_DIR "/sounds/tick.wav")));
}

// An app on a clock moved by hand, with the sound player replaced by a function that notes when
// each tick came and with which properties. Tests let time pass with run() and compare its count
// of ticks.
class Ticking : public ::testing::Test {
protected:
    void SetUp() override {
        env.defaults().setObject(QStringLiteral("PomLanguage"), QStringLiteral("vi"));
        Lang::resetSharedForTesting();
        // Notices are swallowed, so a phase that ends during a test shows nothing on the desktop.
        Notify::setDeliveryForTesting([](const QString&, const QString&, bool) {});
        EventSound::setPlayerForTesting([this](const EventSound::Properties& props) {
            // Only ticks go to the player: the phase's end goes to the notification's seam.
            EXPECT_EQ(props.value(0).first, QByteArray("media.filename"));
            EXPECT_TRUE(props.value(0).second.endsWith("/sounds/tick.wav"));
            ticks.push_back({Clock::elapsed(), props});
        });
        // Launched last, once the language and both replacements are in place, so that nothing
        // done at launch reaches the real player or desktop.
        app.applicationDidFinishLaunching();
    }
    // The player function refers to this fixture and its list, so it is removed before they are
    // destroyed.
    void TearDown() override {
        EventSound::setPlayerForTesting({});
        Notify::setDeliveryForTesting({});
        Lang::resetSharedForTesting();
    }
    // Lets `seconds` pass a second at a time, the timer firing at each (early for a wait longer
    // than that, which it must tell); returns the ticks heard meanwhile.
    size_t run(int seconds) {
        // The list is not cleared between runs, so the count is the growth since this call began.
        const size_t before = ticks.size();
        for (int i = 0; i < seconds; ++i) {
            clock.advance(1);
            if (app.tickerRunning())
                app.tick();
        }
        return ticks.size() - before;
    }
    // Goes through the app and not straight to FocusSettings, so that a period already running
    // takes up the change.
    void choose(const char* ticking) {
        app.applySetting([ticking] { FocusSettings::setTicking(QString::fromLatin1(ticking)); });
    }

    // The app comes last so that it is destroyed first, while the clock and the list of ticks
    // still exist.
    TestEnvironment env;
    ManualClock clock;
    struct Tick {
        // Milliseconds on the clock moved by hand, so exact times can be compared.
        qint64 at;
        EventSound::Properties props;
    };
    std::vector<Tick> ticks;
    FocusApp app;
};

// "second" gives 10 ticks in ten seconds, and "slow", one every two seconds, gives 5. The 20
// seconds of focus used per row stay far from the end of the default 25 minutes, so no row runs
// into a break by itself.
TEST_F(Ticking, TicksOnlyWhileAFocusPeriodRuns) {
    const struct {
        const char* ticking;
        size_t perTenSeconds;
    } cases[] = {{"off", 0}, {"second", 10}, {"slow", 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ticking);
        choose(c.ticking);
        EXPECT_EQ(run(5), 0u) << "idle";
        app.start(Phase::focus);
        EXPECT_EQ(run(10), c.perTenSeconds) << "focusing";
        // The pause comes after 10 seconds, a multiple of both periods, so the resumed run starts
        // on a whole period and gives the same count as the first.
        app.togglePause();
        EXPECT_EQ(run(10), 0u) << "paused";
        app.togglePause();
        EXPECT_EQ(run(10), c.perTenSeconds) << "resumed";
        app.stop();
        for (const Phase phase : {Phase::shortBreak, Phase::longBreak}) {
            app.start(phase);
            EXPECT_EQ(run(10), 0u) << rawValue(phase).toStdString();
            app.stop();
        }
        EXPECT_EQ(run(5), 0u) << "idle again";
    }
}

TEST_F(Ticking, TicksOnWholeSecondsLeftAndNotAtTheEnd) {
    // Set directly, because nothing is running yet: a period of one minute, with the break
    // following by itself.
    FocusSettings::setFocusMinutes(1);
    FocusSettings::setAutoBreak(true);
    FocusSettings::setTickVolume(30);
    choose("second");
    app.start(Phase::focus);
    // The clock moves only when told to, so this is the exact start of the period. Of the 70
    // seconds that follow, 60 are focus, with ticks at 59 down to 1 seconds left and none at 0,
    // which makes 59; the last 10 belong to the break.
    const qint64 started = Clock::elapsed();
    // The end has the end's sound; the break that follows has no ticking.
    EXPECT_EQ(run(70), 59u);
    EXPECT_EQ(app.phase(), Phase::shortBreak);
    ASSERT_FALSE(ticks.empty());
    // The first tick is due at 1,000 ms and the last, at index 58, at 59,000 ms, so a tick that
    // drifts or comes twice is caught.
    for (size_t i = 0; i < ticks.size(); ++i)
        EXPECT_EQ(ticks[i].at - started, static_cast<qint64>(i + 1) * 1000) << i;
    // The path is taken from the tick itself, as it depends on where the bundle is. The volume is
    // in decibels: 30 percent gives 60 × log10(0.30) = -31.37. The description stays English
    // although the language is set to Vietnamese.
    EXPECT_EQ(ticks.front().props,
              (EventSound::Properties{{"media.filename", ticks.front().props[0].second},
                                      {"event.description", "Focusing"},
                                      {"canberra.volume", "-31.37"}}));
}

TEST_F(Ticking, ChangesTakeEffectInTheRunningPeriod) {
    // Ticking is off by default, so the period starts silent and the change has to reach it while
    // it runs.
    app.start(Phase::focus);
    EXPECT_EQ(run(5), 0u);
    choose("second");
    EXPECT_EQ(run(5), 5u);
    // Away for a while (a suspend): one tick on waking, not the ones missed.
    clock.advance(30);
    // A single call after the 30-second jump: the five ticks so far become six, not thirty-five.
    app.tick();
    EXPECT_EQ(ticks.size(), 6u);
    choose("off");
    EXPECT_EQ(run(5), 0u);
    // Turning the ticking off must not stop the timer itself, which still has to count the period
    // down.
    EXPECT_TRUE(app.tickerRunning());
}

// The wait is the remainder of the time left divided by the period: 1,500 ms left at 1,000 gives
// 500, which lands on 1,000 left. With no remainder it is a whole period, so 4,000 at 2,000 waits
// 2,000 and the tick just given is not repeated. With nothing left the wait is 0.
TEST(TickTimes, NextTickIsAtTheNextWholeNumberOfPeriodsLeft) {
    const struct {
        qint64 msLeft;
        qint64 periodMs;
        qint64 wait;
    } cases[] = {{25 * 60'000, 1000, 1000}, {1500, 1000, 500},  {1001, 1000, 1},
                 {3000, 2000, 1000},        {4000, 2000, 2000}, {0, 1000, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(FocusApp::msUntilTick(c.msLeft, c.periodMs), c.wait)
            << c.msLeft << " ms left, every " << c.periodMs;
}
} // namespace
