/*
 * Checks the small platform helpers: the language list taken from the environment, the lookup of
 * resources and of the installation prefix, the escaping of menu text, and a timer. Most tests
 * walk a table of inputs and expected results. The language test changes the variables of the
 * whole process, so `ScopedEnv` puts them back after each row. The timer test needs a running
 * event loop, which it drives by hand until the timer fires or enough time has passed to show that
 * it does not.
 */
#include "platform/BootTimer.h"
#include "platform/Bundle.h"
#include "platform/MenuText.h"
#include "platform/SystemLanguages.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {
class ScopedEnv {
public:
    // A null `value` unsets the variable, whereas "" sets it to empty; the language table uses
    // both. `qgetenv` returns an empty array in either case, so `m_had` is needed to restore the
    // right one.
    ScopedEnv(const char* name, const char* value) : m_name(name) {
        m_had = qEnvironmentVariableIsSet(name);
        m_old = qgetenv(name);
        if (value)
            qputenv(name, value);
        else
            qunsetenv(name);
    }
    ~ScopedEnv() {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    // Only the pointer is kept, so the name must outlive the object, as a string literal does.
    const char* m_name;
    QByteArray m_old;
    bool m_had = false;
};

TEST(SystemLanguages, GlobalListFromTheEnvironment) {
    // The first variable with a value wins, in the order of the columns. In the first row
    // `LANGUAGE` is split at the colon into `vi` and `en_US`, and the rest is ignored. Later rows
    // show that `.UTF-8` and `@euro` are cut off, that an empty `LANGUAGE` is passed over, and
    // that the locale `C` names no language.
    const struct {
        const char* language;
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        QStringList expected;
    } cases[] = {
        {"vi:en_US", "fr_FR.UTF-8", nullptr, "de_DE.UTF-8", {"vi", "en_US"}},
        {nullptr, "vi_VN.UTF-8", "en_GB.UTF-8", "de_DE", {"vi_VN"}},
        {nullptr, nullptr, "en_GB.UTF-8@euro", "vi_VN", {"en_GB"}},
        {"", nullptr, nullptr, "vi_VN.UTF-8", {"vi_VN"}},
        {nullptr, nullptr, nullptr, "C.UTF-8", {}},
        {nullptr, nullptr, nullptr, nullptr, {}},
    };
    for (const auto& c : cases) {
        // Built anew for each row and destroyed at its end, so no row sees the variables of the
        // one before.
        ScopedEnv a("LANGUAGE", c.language), b("LC_ALL", c.lcAll), m("LC_MESSAGES", c.lcMessages),
            l("LANG", c.lang);
        EXPECT_EQ(SystemLanguages::globalList(), c.expected) << (c.lang ? c.lang : "(no LANG)");
    }
}

TEST(Bundle, FindsResourcesPerLocalizationAndRefusesPathsOutside) {
    QTemporaryDir dir;
    QDir().mkpath(dir.path() + QStringLiteral("/en.lproj"));
    QDir().mkpath(dir.path() + QStringLiteral("/icons"));
    // Opening for writing creates an empty file, which the temporary `QFile` closes at once. The
    // lookup needs the file to exist, not to have content.
    QFile(dir.path() + QStringLiteral("/en.lproj/Localizable.strings")).open(QIODevice::WriteOnly);
    QFile(dir.path() + QStringLiteral("/icons/timer.svg")).open(QIODevice::WriteOnly);
    const Bundle bundle(dir.path());
    EXPECT_EQ(bundle.resourcePath(QStringLiteral("Localizable"), QStringLiteral("strings"),
                                  QStringLiteral("en")),
              dir.path() + QStringLiteral("/en.lproj/Localizable.strings"));
    EXPECT_TRUE(bundle
                    .resourcePath(QStringLiteral("Localizable"), QStringLiteral("strings"),
                                  QStringLiteral("vi"))
                    .isEmpty());
    EXPECT_TRUE(bundle
                    .resourcePath(QStringLiteral("Localizable"), QStringLiteral("strings"),
                                  QStringLiteral("../en"))
                    .isEmpty());
    EXPECT_FALSE(bundle.iconPath(QStringLiteral("timer")).isEmpty());
    // This path would lead back to the existing `timer.svg`, so the empty answer comes from
    // refusing the name and not from a missing file.
    EXPECT_TRUE(bundle.iconPath(QStringLiteral("../icons/timer")).isEmpty());
    EXPECT_TRUE(bundle.info().isEmpty());
}

// The command in bin/ and the tray program in libexec/pomari/ find the same prefix, hence the
// same bundle; any other executable (a test) counts as lying in a bin/.
TEST(Bundle, PrefixOfTheCommandAndOfTheTrayProgram) {
    // Two parts are dropped from the end as a rule, three below `libexec/pomari`:
    // `/usr/libexec/pomari/pomari-tray` gives `/usr`, but `/srv/libexec/other/pomari-tray` gives
    // `/srv/libexec`. The row with `..` shows that the path is cleaned first.
    const struct {
        const char* program;
        const char* prefix;
    } cases[] = {
        {"/usr/bin/pomari", "/usr"},
        {"/usr/libexec/pomari/pomari-tray", "/usr"},
        {"/opt/p/bin/../libexec/pomari/pomari-tray", "/opt/p"},
        {"/home/u/build/tests/test_platform", "/home/u/build"},
        {"/srv/libexec/other/pomari-tray", "/srv/libexec"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Bundle::prefixOf(QString::fromUtf8(c.program)), QString::fromUtf8(c.prefix))
            << c.program;
    EXPECT_EQ(Bundle::prefixOf(Bundle::trayProgramPath()), Bundle::prefixOf(Bundle::commandPath()));
    EXPECT_TRUE(Bundle::trayProgramPath().endsWith(QStringLiteral("/pomari/pomari-tray")));
}

TEST(MenuText, AmpersandIsNotAMnemonic) {
    // In a Qt menu a single `&` underlines the next letter and makes it a shortcut; doubled, it is
    // shown as one plain `&`.
    EXPECT_EQ(menuText(QStringLiteral("Tom & Jerry")), QStringLiteral("Tom && Jerry"));
}
} // namespace

// ---- the timer that counts suspend ----
// (Suspend itself cannot be had in a test; what the engine relies on besides is checked here.)

namespace {
struct BootTimerCase {
    const char* name;
    // In milliseconds, like the interval of the timer.
    qint64 wait;
    bool restartLonger;
    bool stopBeforeItFires;
    // The number of timeouts expected, not a flag; the loop below also uses it to decide how long
    // to wait.
    int fired;
};

class BootTimerFiring : public ::testing::TestWithParam<BootTimerCase> {};

TEST_P(BootTimerFiring, FiresOnceWhenItsWaitEnds) {
    const BootTimerCase& c = GetParam();
    BootTimer timer;
    int fired = 0;
    QObject::connect(&timer, &BootTimer::timeout, [&fired] { ++fired; });
    timer.start(c.wait);
    EXPECT_TRUE(timer.isActive());
    EXPECT_EQ(timer.interval(), c.wait);
    if (c.restartLonger)
        timer.start(60'000); // replaces the first wait
    if (c.stopBeforeItFires)
        timer.stop();
    // Started a little after the timer and cut to whole milliseconds, so a timer that is on time
    // can seem up to 1 ms early. The `+ 1` in the last check allows for that.
    QElapsedTimer waited;
    waited.start();
    // Events until it fires, or a moment past its wait when it must not.
    while (waited.elapsed() < 2000 && fired == 0 &&
           (c.fired > 0 || waited.elapsed() < c.wait + 100))
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    // One more round after the loop has stopped at the first timeout, so that a second one already
    // due would be counted.
    QCoreApplication::processEvents();
    EXPECT_EQ(fired, c.fired);
    // Still active only if it neither fired nor was stopped. That holds for
    // `replacedByALongerWait`, whose 60 seconds are far from over; after firing, the timer must
    // not be running any more.
    EXPECT_EQ(timer.isActive(), c.fired == 0 && !c.stopBeforeItFires);
    if (c.fired > 0) {
        EXPECT_GE(waited.elapsed() + 1, c.wait);
    }
}

// The last argument names each test after its row, so `name` must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Platform, BootTimerFiring,
                         ::testing::Values(BootTimerCase{"now", 0, false, false, 1},
                                           BootTimerCase{"shortWait", 30, false, false, 1},
                                           BootTimerCase{"replacedByALongerWait", 0, true, false,
                                                         0},
                                           BootTimerCase{"stopped", 0, false, true, 0}),
                         [](const auto& info) { return std::string(info.param.name); });
} // namespace
