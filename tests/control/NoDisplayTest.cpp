// A launch with no display at all (over ssh, before a desktop session) says what is missing in
// one line and fails, rather than leaving Qt to abort.
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(NoDisplay, ALaunchWithoutAnyDisplayOrBusSaysSoInOneLine) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The child starts from a copy of this process's environment, so each variable that could lead
    // it to a display, a platform plugin or a session bus has to go.
    for (const char* gone : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM",
                             "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"})
        env.remove(QString::fromLatin1(gone));
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    // The message is compared word for word below, so the language is pinned to English.
    env.insert(QStringLiteral("LANGUAGE"), QStringLiteral("en"));
    // In an AddressSanitizer build, a leak report would add lines to stderr and change the exit
    // code.
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    QProcess pomari;
    pomari.setProcessEnvironment(env);
    pomari.start(QStringLiteral(POMARI_EXECUTABLE), QStringList{});
    ASSERT_TRUE(pomari.waitForFinished(30000));
    // An abort by signal shows up here as CrashExit; the exit code means something only after a
    // normal exit.
    EXPECT_EQ(pomari.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(pomari.exitCode(), 1);
    // Skipping empty parts drops the piece after the final newline: "text\n" gives one line, not
    // two.
    const QStringList lines =
        QString::fromUtf8(pomari.readAllStandardError()).split(u'\n', Qt::SkipEmptyParts);
    // Fatal on a mismatch, because front() below must not run on an empty list.
    ASSERT_EQ(lines.size(), 1) << lines.join(u'|').toStdString();
    EXPECT_EQ(lines.front(),
              QStringLiteral("pomari: No display to show Pomari on: neither DISPLAY "
                             "nor WAYLAND_DISPLAY is set; start Pomari from within a "
                             "desktop session."));
}

} // namespace
