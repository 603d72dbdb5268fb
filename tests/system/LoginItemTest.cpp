/*
 * Checks how the program's autostart entry is written, read back and removed, by comparing what
 * LoginItem reports with the bytes on disk. The fixture derives the entry's path from the test
 * environment's config folder, and the helpers read or write that file directly, so set() and
 * isEnabled() are each judged against the file itself. The failure tests first block the folder or
 * the entry's name, then demand both an error text and an unchanged disk.
 */
#include "system/LoginItem.h"
#include "platform/Bundle.h"
#include "support/TestEnvironment.h"
#include "support/Unprivileged.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {
// A file that is missing or cannot be opened reads the same as an empty one, so absence has to be
// asked of QFileInfo instead.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Parent folders come first, since QFile creates none. The assertion returns from this helper
// alone, so a caller goes on after it fails.
void writeFile(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    // WriteOnly has truncated the old content, and without the Text flag the CRLF case keeps its
    // bytes. The data is flushed when f closes at the end of the scope.
    f.write(content);
}

class LoginItemTest : public ::testing::Test {
protected:
    QString autostartDir() const { return env.configDir() + QStringLiteral("/autostart"); }
    QString entry() const { return autostartDir() + QStringLiteral("/pomari.desktop"); }

    TestEnvironment env;
};

TEST_F(LoginItemTest, EntryLivesInTheConfigHomesAutostartFolder) {
    EXPECT_EQ(LoginItem::entryPath(), entry());
}

TEST_F(LoginItemTest, TurnsOnAndOff) {
    EXPECT_FALSE(LoginItem::isEnabled());

    EXPECT_EQ(LoginItem::set(true), std::nullopt);
    EXPECT_TRUE(LoginItem::isEnabled());
    // Exec is computed from the running program's own path, so the text holds wherever the test
    // binary lies. The quoting is pinned separately, with literal values, in
    // ExecValueQuotesAndEscapes.
    const QByteArray expected = "[Desktop Entry]\n"
                                "Type=Application\n"
                                "Name=Pomari\n"
                                "Exec=" +
                                LoginItem::execValue(Bundle::commandPath()).toUtf8() +
                                "\n"
                                "Icon=pomari\n"
                                "X-GNOME-Autostart-enabled=true\n";
    EXPECT_EQ(readAll(entry()), expected);
    EXPECT_TRUE(QDir::isAbsolutePath(Bundle::commandPath()));

    // Turning on again rewrites the same entry.
    EXPECT_EQ(LoginItem::set(true), std::nullopt);
    EXPECT_EQ(readAll(entry()), expected);

    EXPECT_EQ(LoginItem::set(false), std::nullopt);
    // Off means that the file is gone, not that it stays with Hidden=true.
    EXPECT_FALSE(QFileInfo::exists(entry()));
    EXPECT_FALSE(LoginItem::isEnabled());
    // Already off is not an error.
    EXPECT_EQ(LoginItem::set(false), std::nullopt);
}

TEST_F(LoginItemTest, ReadsTheEntryAsTheDesktopDoes) {
    struct Case {
        const char* name;
        QByteArray content;
        bool enabled;
    };
    // A key counts only within its group: Hidden=true after [Desktop Action x] leaves the entry
    // on. One malformed line turns the whole file off, even after a good Exec.
    const Case cases[] = {
        {"plain", "[Desktop Entry]\nType=Application\nExec=pomari\n", true},
        {"comments and blank lines first", "# made by hand\n\n[Desktop Entry]\nExec=pomari\n",
         true},
        {"CRLF line ends", "[Desktop Entry]\r\nExec=pomari\r\nHidden=true\r\n", false},
        {"hidden", "[Desktop Entry]\nExec=pomari\nHidden=true\n", false},
        {"hidden with spaces", "[Desktop Entry]\nExec=pomari\nHidden = true\n", false},
        {"not hidden", "[Desktop Entry]\nExec=pomari\nHidden=false\n", true},
        {"autostart turned off", "[Desktop Entry]\nExec=pomari\nX-GNOME-Autostart-enabled=false\n",
         false},
        {"autostart turned on", "[Desktop Entry]\nExec=pomari\nX-GNOME-Autostart-enabled=true\n",
         true},
        {"hidden only in another group",
         "[Desktop Entry]\nExec=pomari\n[Desktop Action x]\nHidden=true\n", true},
        {"empty", "", false},
        {"no group", "Exec=pomari\n", false},
        {"another group first", "[Other]\nA=b\n[Desktop Entry]\nExec=pomari\n", false},
        {"a line that is not a key", "[Desktop Entry]\nExec=pomari\nrubbish\n", false},
        {"unclosed group", "[Desktop Entry\nExec=pomari\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case overwrites the one before, so isEnabled() has to read the file anew at every
        // call.
        writeFile(entry(), c.content);
        EXPECT_EQ(LoginItem::isEnabled(), c.enabled);
    }
}

TEST_F(LoginItemTest, ExecValueQuotesAndEscapes) {
    struct Case {
        QString program;
        QString value;
    };
    // Two layers of escaping add up. Inside quotes a backslash goes before ", $, ` and \, and then
    // each backslash is doubled for the file: a"b gets two backslashes before the quote, and a\b
    // ends with four. A tab is escaped by the second layer alone, as \t. A percent sign is doubled
    // because % starts a field code, which needs no quotes by itself.
    const Case cases[] = {
        {QStringLiteral("/usr/bin/pomari"), QStringLiteral("/usr/bin/pomari")},
        {QStringLiteral("/home/an/My Apps/pomari"), QStringLiteral("\"/home/an/My Apps/pomari\"")},
        {QStringLiteral("/opt/it's/pomari"), QStringLiteral("\"/opt/it's/pomari\"")},
        {QStringLiteral("/opt/a\"b/pomari"), QStringLiteral("\"/opt/a\\\\\"b/pomari\"")},
        {QStringLiteral("/opt/$HOME/pomari"), QStringLiteral("\"/opt/\\\\$HOME/pomari\"")},
        {QStringLiteral("/opt/a`b/pomari"), QStringLiteral("\"/opt/a\\\\`b/pomari\"")},
        {QStringLiteral("/opt/a\\b/pomari"), QStringLiteral("\"/opt/a\\\\\\\\b/pomari\"")},
        {QStringLiteral("/opt/100%/pomari"), QStringLiteral("/opt/100%%/pomari")},
        {QStringLiteral("/opt/50% off/pomari"), QStringLiteral("\"/opt/50%% off/pomari\"")},
        {QStringLiteral("/opt/a\tb/pomari"), QStringLiteral("\"/opt/a\\tb/pomari\"")},
        {QStringLiteral("/opt/(x)/pomari"), QStringLiteral("\"/opt/(x)/pomari\"")},
        {QStringLiteral("/opt/tập trung/pomari"), QStringLiteral("\"/opt/tập trung/pomari\"")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program.toStdString());
        EXPECT_EQ(LoginItem::execValue(c.program), c.value);
    }
}

// A failure reports the system's reason and leaves the folder as it was.
TEST_F(LoginItemTest, FailureReturnsTheErrorAndChangesNothing) {
    {
        SCOPED_TRACE("autostart is a regular file");
        writeFile(autostartDir(), "not a folder");
        const auto error = LoginItem::set(true);
        ASSERT_TRUE(error.has_value());
        EXPECT_FALSE(error->isEmpty());
        EXPECT_EQ(readAll(autostartDir()), QByteArray("not a folder"));
        EXPECT_FALSE(LoginItem::isEnabled());
        // The next block needs this name for a folder, which mkpath could not create over a file.
        ASSERT_TRUE(QFile::remove(autostartDir()));
    }
    {
        SCOPED_TRACE("the entry's name is taken by a folder");
        // A folder that is not empty can neither be replaced by a file nor deleted like one, so
        // turning on and turning off must both fail.
        ASSERT_TRUE(QDir().mkpath(entry() + QStringLiteral("/inside")));
        for (const bool on : {true, false}) {
            const auto error = LoginItem::set(on);
            ASSERT_TRUE(error.has_value()) << on;
            EXPECT_FALSE(error->isEmpty());
            EXPECT_TRUE(QFileInfo(entry() + QStringLiteral("/inside")).isDir());
            // Hidden files are listed too, so that a temporary file left by a failed write would
            // show.
            EXPECT_EQ(QDir(autostartDir())
                          .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                      QStringList{QStringLiteral("pomari.desktop")});
        }
        EXPECT_FALSE(LoginItem::isEnabled());
    }
}

TEST_F(LoginItemTest, ReadOnlyFolderReturnsTheErrorAndKeepsTheEntry) {
    // Root is not bound by permission bits, so the steps below would meet no failure under it. A
    // value here is the exit status of the run as nobody, and this process then checks only that.
    if (const auto status = rerunUnprivileged()) {
        EXPECT_EQ(*status, 0) << "as the user nobody";
        return;
    }
    // This differs from what set(true) writes, so a rewrite shows as clearly as a removal.
    const QByteArray hidden = "[Desktop Entry]\nExec=pomari\nHidden=true\n";
    writeFile(entry(), hidden);
    // Without write permission on the folder no file in it can be created, renamed or removed. The
    // execute bits stay, or readAll() could not reach the entry.
    const QFileDevice::Permissions readOnly = QFileDevice::ReadOwner | QFileDevice::ExeOwner |
                                              QFileDevice::ReadGroup | QFileDevice::ExeGroup |
                                              QFileDevice::ReadOther | QFileDevice::ExeOther;
    ASSERT_TRUE(QFile::setPermissions(autostartDir(), readOnly));
    for (const bool on : {true, false}) {
        const auto error = LoginItem::set(on);
        ASSERT_TRUE(error.has_value()) << on;
        EXPECT_FALSE(error->isEmpty());
        EXPECT_EQ(readAll(entry()), hidden);
    }
    // Deleting the entry later needs write access to its folder again.
    QFile::setPermissions(autostartDir(), readOnly | QFileDevice::WriteOwner);
}
} // namespace
