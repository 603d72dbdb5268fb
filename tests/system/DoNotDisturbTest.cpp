// Do-not-disturb against the desktops' own notification servers and settings stores, started on
// the test's private bus and an X server of its own (mako on a headless sway), and read back with
// each desktop's own command-line tool.
#include "support/PrivateSessionBus.h"

#include "app/FocusApp.h"
#include "app/FocusSettings.h"
#include "app/Phase.h"
#include "platform/Defaults.h"
#include "platform/DesktopProfiles.h"
#include "support/TestEnvironment.h"
#include "system/DoNotDisturb.h"
#include "system/NotificationsProxy.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusPendingCallWatcher>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {
constexpr int waitMs = 30000;
constexpr auto notifications = "org.freedesktop.Notifications";

enum class Dnd { off, on, unset };

void PrintTo(Dnd dnd, std::ostream* os) {
    *os << (dnd == Dnd::on ? "on" : dnd == Dnd::off ? "off" : "unset (the desktop's default)");
}

// Programs of the test end with it, also when it is killed before it could end them.
void endWithTheTest(QProcess& process) {
    process.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
}

// Where the desktop would start a program from: the Exec= line of its D-Bus service file or
// desktop entry under the data directories. Empty when not installed.
QString installedProgram(const QString& file) {
    QFile f(QStandardPaths::locate(QStandardPaths::GenericDataLocation, file));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    while (!f.atEnd()) {
        const QString line = QString::fromUtf8(f.readLine()).trimmed();
        if (line.startsWith(QLatin1String("Exec=")))
            return line.mid(5).section(QLatin1Char(' '), 0, 0);
    }
    return {};
}

// The X server, the settings home and the environment every desktop program of the run gets.
// GLib keeps the first configuration directory it is asked for, so this process's GSettings
// (keyfile backend) is pinned to the run's directory before any test changes XDG_CONFIG_HOME.
class SharedDesktop final : public ::testing::Environment {
public:
    void SetUp() override {
        s_dir = std::make_unique<QTemporaryDir>();
        ASSERT_TRUE(s_dir->isValid());
        // Passable for the Wayland compositor's user (below).
        QFile::setPermissions(s_dir->path(), QFile::ReadOwner | QFile::WriteOwner |
                                                 QFile::ExeOwner | QFile::ExeGroup |
                                                 QFile::ExeOther);
        for (const char* sub : {"config", "home", "runtime"})
            ASSERT_TRUE(QDir().mkpath(path(sub)));
        QFile::setPermissions(path("runtime"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        qputenv("GSETTINGS_BACKEND", "keyfile");
        const bool hadConfigHome = qEnvironmentVariableIsSet("XDG_CONFIG_HOME");
        const QByteArray configHome = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", path("config").toUtf8());
        const QString pinned = QString::fromUtf8(g_get_user_config_dir());
        if (hadConfigHome)
            qputenv("XDG_CONFIG_HOME", configHome);
        else
            qunsetenv("XDG_CONFIG_HOME");
        ASSERT_EQ(pinned, path("config")) << "GLib read its configuration directory earlier";

        s_xvfb = std::make_unique<QProcess>();
        s_xvfb->setProgram(QStringLiteral("Xvfb"));
        s_xvfb->setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"),
                              QStringLiteral("-screen"), QStringLiteral("0"),
                              QStringLiteral("800x600x24"), QStringLiteral("-nolisten"),
                              QStringLiteral("tcp"), QStringLiteral("-noreset")});
        s_xvfb->setStandardErrorFile(path("xvfb.log"));
        endWithTheTest(*s_xvfb);
        s_xvfb->start();
        if (!s_xvfb->waitForStarted(waitMs))
            return; // the X server's users say so
        while (!s_xvfb->canReadLine() && s_xvfb->waitForReadyRead(waitMs)) {
        }
        const QString number = QString::fromLatin1(s_xvfb->readLine()).trimmed();
        if (!number.isEmpty())
            s_display = QLatin1Char(':') + number;
    }

    void TearDown() override {
        if (s_xvfb && s_xvfb->state() != QProcess::NotRunning) {
            s_xvfb->terminate();
            if (!s_xvfb->waitForFinished(10000))
                s_xvfb->kill();
            s_xvfb->waitForFinished(10000);
        }
        s_xvfb.reset();
        s_dir.reset();
    }

    static QString path(const char* sub) { return s_dir->path() + QLatin1Char('/') + sub; }
    static QString display() { return s_display; }
    static QString keyfile() {
        return path("config") + QStringLiteral("/glib-2.0/settings/keyfile");
    }

    static QProcessEnvironment environment() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP", "XDG_SESSION_TYPE",
                                 "SESSION_MANAGER", "DBUS_SYSTEM_BUS_ADDRESS"})
            env.remove(QLatin1String(name));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), PrivateSessionBus::address());
        env.insert(QStringLiteral("DISPLAY"), s_display);
        env.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("keyfile"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), path("config"));
        env.insert(QStringLiteral("HOME"), path("home"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), path("runtime"));
        env.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("1"));
        return env;
    }

private:
    inline static std::unique_ptr<QTemporaryDir> s_dir;
    inline static std::unique_ptr<QProcess> s_xvfb;
    inline static QString s_display;
};

// Registered before main() adds the private bus: set up first, torn down last. It needs the
// bus only when a test starts a program.
[[maybe_unused]] ::testing::Environment* const sharedDesktop =
    ::testing::AddGlobalTestEnvironment(new SharedDesktop); // owned by GoogleTest

struct Output {
    int code = -1;
    QString text;
};

// A desktop's command-line tool, run to its end.
Output runTool(const QString& program, const QStringList& args) {
    QProcess p;
    p.setProcessEnvironment(SharedDesktop::environment());
    p.start(program, args);
    if (!p.waitForFinished(waitMs)) {
        p.kill();
        p.waitForFinished(waitMs);
        return {};
    }
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromUtf8(p.readAllStandardOutput()).trimmed()};
}

bool nameOwned(const QString& name) {
    return QDBusConnection::sessionBus().interface()->isServiceRegistered(name).value();
}

bool ciRun() {
    return qEnvironmentVariableIsSet("CI");
}

// The programs of one test's desktop, ended in the reverse order of their start.
class Desktop {
public:
    Desktop() { EXPECT_TRUE(m_dir.isValid()); }
    ~Desktop() {
        while (!m_programs.empty()) {
            QProcess& p = *m_programs.back();
            if (p.state() != QProcess::NotRunning) {
                p.terminate();
                if (!p.waitForFinished(10000))
                    p.kill();
                p.waitForFinished(10000);
            }
            m_programs.pop_back();
        }
        for (auto it = m_cleanups.rbegin(); it != m_cleanups.rend(); ++it)
            (*it)();
        // The next test must not meet this one's server.
        EXPECT_TRUE(
            QTest::qWaitFor([] { return !nameOwned(QLatin1String(notifications)); }, waitMs));
    }
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    QString dir() const { return m_dir.path(); }
    QString path(const QString& name) const { return m_dir.filePath(name); }

    // Starts program and waits until it owns busName; the reason when it does not.
    QString start(const QString& program, const QStringList& args, const QString& busName,
                  const QProcessEnvironment& env = SharedDesktop::environment()) {
        if (program.isEmpty())
            return QStringLiteral("not installed");
        auto p = std::make_unique<QProcess>();
        p->setProgram(program);
        p->setArguments(args);
        p->setProcessEnvironment(env);
        const QString log = path(QFileInfo(program).fileName() + QStringLiteral(".log"));
        p->setStandardOutputFile(log);
        p->setStandardErrorFile(log);
        endWithTheTest(*p);
        p->start();
        QProcess& started = *p;
        m_programs.push_back(std::move(p));
        if (!started.waitForStarted(waitMs))
            return program + QStringLiteral(" did not start: ") + started.errorString();
        if (busName.isEmpty())
            return {};
        if (!QTest::qWaitFor([&] { return nameOwned(busName) || !isRunning(started); }, waitMs) ||
            !nameOwned(busName)) {
            QFile f(log);
            f.open(QIODevice::ReadOnly);
            return program + QStringLiteral(" did not take ") + busName + QStringLiteral(": ") +
                   QString::fromUtf8(f.readAll().right(600));
        }
        return {};
    }

    void atEnd(std::function<void()> cleanup) { m_cleanups.push_back(std::move(cleanup)); }

private:
    static bool isRunning(const QProcess& p) { return p.state() != QProcess::NotRunning; }

    QTemporaryDir m_dir;
    std::vector<std::unique_ptr<QProcess>> m_programs;
    std::vector<std::function<void()>> m_cleanups;
};

// --- GSettings, as the desktops keep it --------------------------------------------------------

// What this process's GSettings holds for the key: nothing while it is unset.
std::optional<bool> userValue(const char* schema, const char* key) {
    GSettings* settings = g_settings_new(schema);
    GVariant* value = g_settings_get_user_value(settings, key);
    std::optional<bool> result;
    if (value) {
        result = g_variant_get_boolean(value);
        g_variant_unref(value);
    }
    g_object_unref(settings);
    return result;
}

bool schemaInstalled(const char* schema) {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    GSettingsSchema* found =
        source ? g_settings_schema_source_lookup(source, schema, TRUE) : nullptr;
    if (found)
        g_settings_schema_unref(found);
    return found != nullptr;
}

// Sets (or, with nothing, resets) a key with the gsettings tool, as the person would, and waits
// until this process sees it: Pomari reads the keyfile as it learns of changes to the file.
QString gsettingsSet(const char* schema, const char* key, std::optional<bool> value) {
    const QString program = QStandardPaths::findExecutable(QStringLiteral("gsettings"));
    if (program.isEmpty())
        return QStringLiteral("gsettings not installed");
    QStringList args{value ? QStringLiteral("set") : QStringLiteral("reset"), QLatin1String(schema),
                     QLatin1String(key)};
    if (value)
        args << (*value ? QStringLiteral("true") : QStringLiteral("false"));
    if (runTool(program, args).code != 0)
        return QStringLiteral("gsettings ") + args.join(QLatin1Char(' ')) +
               QStringLiteral(" failed");
    if (!QTest::qWaitFor([&] { return userValue(schema, key) == value; }, waitMs))
        return QStringLiteral("the change never reached this process");
    return {};
}

// The key as the gsettings tool reads it, and whether the keyfile holds it at all.
Dnd gsettingsRead(const char* schema, const char* group, const char* key, bool inverted) {
    const Output out = runTool(QStandardPaths::findExecutable(QStringLiteral("gsettings")),
                               {QStringLiteral("get"), QLatin1String(schema), QLatin1String(key)});
    EXPECT_EQ(out.code, 0) << "gsettings get " << schema << ' ' << key;
    GKeyFile* file = g_key_file_new();
    const bool held = g_key_file_load_from_file(file, SharedDesktop::keyfile().toUtf8().constData(),
                                                G_KEY_FILE_NONE, nullptr) &&
                      g_key_file_has_key(file, group, key, nullptr);
    g_key_file_free(file);
    if (!held)
        return Dnd::unset;
    return (out.text == QLatin1String("true")) != inverted ? Dnd::on : Dnd::off;
}

// --- the desktops ------------------------------------------------------------------------------

struct DesktopCase {
    const char* name;
    DoNotDisturb::Backend backend;
    const char* storedId; // in the defaults store
    // The person's setting when the desktop starts fresh.
    Dnd fresh;
    // Starts the desktop's programs: empty when it runs, else why not; missing: not installed.
    std::function<QString(Desktop&, bool& missing)> start;
    // Do-not-disturb as the desktop's own tool reads it.
    std::function<Dnd()> read;
    // The person's own switch, through the desktop's own tool.
    std::function<void(bool)> set;
    // The class of the server's notification windows on the X server; empty: not drawn there.
    const char* windowClass;
};

QString tool(const char* name) {
    return QStandardPaths::findExecutable(QLatin1String(name));
}

const DesktopCase desktops[] = {
    {"dunst", DoNotDisturb::Backend::dunst, "dunst", Dnd::off,
     [](Desktop& d, bool& missing) {
         const QString dunst =
             installedProgram(QStringLiteral("dbus-1/services/org.knopwob.dunst.service"));
         missing = dunst.isEmpty() || tool("dunstctl").isEmpty();
         QFile rc(d.path(QStringLiteral("dunstrc")));
         rc.open(QIODevice::WriteOnly);
         rc.write("[global]\n");
         rc.close();
         return d.start(dunst, {QStringLiteral("-conf"), rc.fileName()},
                        QLatin1String(notifications));
     },
     [] {
         const Output out = runTool(tool("dunstctl"), {QStringLiteral("is-paused")});
         EXPECT_EQ(out.code, 0) << "dunstctl is-paused";
         return out.text == QLatin1String("true") ? Dnd::on : Dnd::off;
     },
     [](bool on) {
         EXPECT_EQ(
             runTool(tool("dunstctl"), {QStringLiteral("set-paused"),
                                        on ? QStringLiteral("true") : QStringLiteral("false")})
                 .code,
             0);
     },
     "Dunst"},

    {"xfce", DoNotDisturb::Backend::xfce, "xfce4-notifyd", Dnd::unset,
     [](Desktop& d, bool& missing) {
         const QString xfconfd =
             installedProgram(QStringLiteral("dbus-1/services/org.xfce.Xfconf.service"));
         const QString notifyd = installedProgram(
             QStringLiteral("dbus-1/services/org.xfce.xfce4-notifyd.Notifications.service"));
         missing = xfconfd.isEmpty() || notifyd.isEmpty() || tool("xfconf-query").isEmpty();
         // A fresh channel store for every test.
         QProcessEnvironment env = SharedDesktop::environment();
         env.insert(QStringLiteral("XDG_CONFIG_HOME"), d.path(QStringLiteral("xfconf")));
         QDir().mkpath(d.path(QStringLiteral("xfconf")));
         const QString error = d.start(xfconfd, {}, QStringLiteral("org.xfce.Xfconf"), env);
         if (!error.isEmpty())
             return error;
         return d.start(notifyd, {}, QLatin1String(notifications));
     },
     [] {
         const Output out = runTool(tool("xfconf-query"),
                                    {QStringLiteral("-c"), QStringLiteral("xfce4-notifyd"),
                                     QStringLiteral("-p"), QStringLiteral("/do-not-disturb")});
         if (out.code != 0)
             return Dnd::unset;
         return out.text == QLatin1String("true") ? Dnd::on : Dnd::off;
     },
     [](bool on) {
         EXPECT_EQ(
             runTool(tool("xfconf-query"),
                     {QStringLiteral("-c"), QStringLiteral("xfce4-notifyd"), QStringLiteral("-p"),
                      QStringLiteral("/do-not-disturb"), QStringLiteral("-n"), QStringLiteral("-t"),
                      QStringLiteral("bool"), QStringLiteral("-s"),
                      on ? QStringLiteral("true") : QStringLiteral("false")})
                 .code,
             0);
     },
     "Xfce4-notifyd"},

    {"mate", DoNotDisturb::Backend::mate, "mate-notification-daemon", Dnd::unset,
     [](Desktop& d, bool& missing) {
         const QString daemon = installedProgram(
             QStringLiteral("dbus-1/services/org.freedesktop.mate.Notifications.service"));
         missing = daemon.isEmpty() || tool("gsettings").isEmpty() ||
                   !schemaInstalled("org.mate.NotificationDaemon");
         if (missing)
             return QStringLiteral("not installed");
         const QString error = gsettingsSet("org.mate.NotificationDaemon", "do-not-disturb", {});
         if (!error.isEmpty())
             return error;
         return d.start(daemon, {}, QLatin1String(notifications));
     },
     [] {
         return gsettingsRead("org.mate.NotificationDaemon", "org/mate/notification-daemon",
                              "do-not-disturb", false);
     },
     [](bool on) {
         EXPECT_EQ(gsettingsSet("org.mate.NotificationDaemon", "do-not-disturb", on).toStdString(),
                   "");
     },
     "Mate-notification-daemon"},

    // GNOME Shell needs a whole desktop to run: Pomari is told the name the shell gives, and
    // the settings are GNOME's own, read back by the gsettings tool.
    {"gnome_shell", DoNotDisturb::Backend::gnomeShell, "gnome-shell", Dnd::unset,
     [](Desktop& d, bool& missing) {
         missing =
             tool("gsettings").isEmpty() || !schemaInstalled("org.gnome.desktop.notifications");
         if (missing)
             return QStringLiteral("not installed");
         const QString error = gsettingsSet("org.gnome.desktop.notifications", "show-banners", {});
         if (!error.isEmpty())
             return error;
         DoNotDisturb::setServerForTesting(QStringLiteral("gnome-shell"), QStringLiteral("GNOME"));
         d.atEnd([] { DoNotDisturb::setServerForTesting({}, {}); });
         return QString();
     },
     [] {
         return gsettingsRead("org.gnome.desktop.notifications", "org/gnome/desktop/notifications",
                              "show-banners", true);
     },
     [](bool on) {
         EXPECT_EQ(
             gsettingsSet("org.gnome.desktop.notifications", "show-banners", !on).toStdString(),
             "");
     },
     ""},

    {"mako", DoNotDisturb::Backend::mako, "mako", Dnd::off,
     [](Desktop& d, bool& missing) {
         const QString sway = tool("sway");
         const QString mako = tool("mako");
         missing = sway.isEmpty() || mako.isEmpty() || tool("makoctl").isEmpty() ||
                   tool("jq").isEmpty() || tool("swaymsg").isEmpty();
         if (missing)
             return QStringLiteral("not installed");
         // sway refuses to run as root: then it runs as nobody, in a runtime directory of that
         // user, and mako, as root, reaches its socket by its full path.
         const QString runtime = d.path(QStringLiteral("wayland"));
         QDir().mkpath(runtime);
         QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
         QFile::setPermissions(d.dir(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                            QFile::ExeOther);
         QStringList command{sway, QStringLiteral("-c"), d.path(QStringLiteral("sway.conf"))};
         if (geteuid() == 0) {
             const passwd* nobody = getpwnam("nobody");
             if (!nobody ||
                 chown(runtime.toLocal8Bit().constData(), nobody->pw_uid, nobody->pw_gid) != 0)
                 return QStringLiteral("no user to run sway as");
             command = QStringList{QStringLiteral("--reuid=") + QString::number(nobody->pw_uid),
                                   QStringLiteral("--regid=") + QString::number(nobody->pw_gid),
                                   QStringLiteral("--clear-groups"),
                                   // Set again after the change of user, which clears it.
                                   QStringLiteral("--pdeathsig=KILL")} +
                       command;
             command.prepend(tool("setpriv"));
         }
         QFile conf(d.path(QStringLiteral("sway.conf")));
         conf.open(QIODevice::WriteOnly);
         conf.write("xwayland disable\n");
         conf.close();
         QFile makoConf(d.path(QStringLiteral("mako.conf")));
         makoConf.open(QIODevice::WriteOnly);
         makoConf.write("[mode=do-not-disturb]\ninvisible=1\n");
         makoConf.close();

         QProcessEnvironment swayEnv;
         swayEnv.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
         swayEnv.insert(QStringLiteral("HOME"), runtime);
         swayEnv.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
         swayEnv.insert(QStringLiteral("WLR_BACKENDS"), QStringLiteral("headless"));
         swayEnv.insert(QStringLiteral("WLR_RENDERER"), QStringLiteral("pixman"));
         swayEnv.insert(QStringLiteral("WLR_LIBINPUT_NO_DEVICES"), QStringLiteral("1"));
         const QString program = command.takeFirst();
         const QString error = d.start(program, command, {}, swayEnv);
         if (!error.isEmpty())
             return error;
         // Up once its IPC answers: a TERM before sway's main loop runs would be lost, and the
         // end of the test would wait for it in vain.
         QString socket;
         const bool listening = QTest::qWaitFor(
             [&] {
                 const QDir dir(runtime);
                 const QStringList ipc =
                     dir.entryList({QStringLiteral("sway-ipc.*.sock")}, QDir::System);
                 if (ipc.isEmpty() ||
                     runTool(tool("swaymsg"), {QStringLiteral("-s"), dir.filePath(ipc.front()),
                                               QStringLiteral("-t"), QStringLiteral("get_version")})
                             .code != 0)
                     return false;
                 for (const QString& name :
                      dir.entryList({QStringLiteral("wayland-*")}, QDir::System | QDir::Files)) {
                     if (!name.endsWith(QLatin1String(".lock")))
                         socket = dir.filePath(name);
                 }
                 return !socket.isEmpty();
             },
             waitMs);
         if (!listening)
             return QStringLiteral("sway did not come up");
         QProcessEnvironment env = SharedDesktop::environment();
         env.insert(QStringLiteral("WAYLAND_DISPLAY"), socket);
         env.remove(QStringLiteral("DISPLAY"));
         return d.start(mako, {QStringLiteral("-c"), makoConf.fileName()},
                        QLatin1String(notifications), env);
     },
     [] {
         const Output out = runTool(tool("makoctl"), {QStringLiteral("mode")});
         EXPECT_EQ(out.code, 0) << "makoctl mode";
         return out.text.split(QLatin1Char('\n')).contains(QLatin1String("do-not-disturb"))
                    ? Dnd::on
                    : Dnd::off;
     },
     [](bool on) {
         EXPECT_EQ(runTool(tool("makoctl"), {QStringLiteral("mode"),
                                             on ? QStringLiteral("-a") : QStringLiteral("-r"),
                                             QStringLiteral("do-not-disturb")})
                       .code,
                   0);
     },
     ""},
};

std::optional<QJsonObject> stored() {
    return Defaults::standard().dictionary(QLatin1String(DoNotDisturb::storeKey));
}

// Waits for the then of release() or restoreLeftover().
bool waitFor(const bool& flag) {
    return QTest::qWaitFor([&] { return flag; }, waitMs);
}

// Posts a notification and waits for the server's answer, after which the server has handled it.
bool notifyAndWait(const QString& summary) {
    QDBusPendingCallWatcher answer(NotificationsProxy(QDBusConnection::sessionBus())
                                       .notify(QStringLiteral("test"), 0, QString(), summary,
                                               QStringLiteral("body"), {}, {}, -1));
    answer.waitForFinished();
    return !answer.isError();
}

int visibleWindows(const char* windowClass) {
    const Output out =
        runTool(tool("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                  QStringLiteral("--class"), QLatin1String(windowClass)});
    return out.text.isEmpty() ? 0 : int(out.text.split(QLatin1Char('\n')).size());
}

class DoNotDisturbOn : public ::testing::TestWithParam<DesktopCase> {
protected:
    void SetUp() override {
        ASSERT_FALSE(SharedDesktop::display().isEmpty()) << "Xvfb did not start";
        bool missing = false;
        const QString error = GetParam().start(desktop, missing);
        if (missing) {
            if (ciRun())
                FAIL() << GetParam().name << " is not installed (scripts/packages-test.txt)";
            GTEST_SKIP() << GetParam().name << " is not installed (scripts/packages-test.txt)";
        }
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    }

    // A Pomari that has met the server.
    std::unique_ptr<DoNotDisturb> launch() {
        auto dnd = std::make_unique<DoNotDisturb>();
        QSignalSpy available(dnd.get(), &DoNotDisturb::availableChanged);
        EXPECT_TRUE(available.wait(waitMs));
        EXPECT_EQ(dnd->backend(), GetParam().backend);
        return dnd;
    }

    void engage(DoNotDisturb& dnd) {
        QSignalSpy engaged(&dnd, &DoNotDisturb::engagedChanged);
        dnd.engage(QStringLiteral("Focusing"));
        ASSERT_TRUE(engaged.wait(waitMs));
        EXPECT_TRUE(dnd.engaged());
    }

    void release(DoNotDisturb& dnd) {
        bool released = false;
        dnd.release([&] { released = true; });
        ASSERT_TRUE(waitFor(released));
        EXPECT_FALSE(dnd.engaged());
    }

    void restoreLeftover(DoNotDisturb& dnd) {
        bool restored = false;
        dnd.restoreLeftover([&] { restored = true; });
        ASSERT_TRUE(waitFor(restored));
    }

    TestEnvironment env;
    Desktop desktop;
};

std::string caseName(const ::testing::TestParamInfo<DesktopCase>& info) {
    return info.param.name;
}

void PrintTo(const DesktopCase& c, std::ostream* os) {
    *os << c.name;
}

INSTANTIATE_TEST_SUITE_P(Desktops, DoNotDisturbOn, ::testing::ValuesIn(desktops), caseName);

// The desktops whose server draws its notifications on the X server.
class DoNotDisturbShown : public DoNotDisturbOn {};

std::vector<DesktopCase> drawingDesktops() {
    std::vector<DesktopCase> drawing;
    for (const DesktopCase& c : desktops) {
        if (*c.windowClass)
            drawing.push_back(c);
    }
    return drawing;
}

INSTANTIATE_TEST_SUITE_P(Desktops, DoNotDisturbShown, ::testing::ValuesIn(drawingDesktops()),
                         caseName);

TEST_P(DoNotDisturbOn, TurnsItOnThenPutsBackWhatThePersonHad) {
    const DesktopCase& c = GetParam();
    // As the desktop starts, and as the person set it off themselves.
    for (const bool setByPerson : {false, true}) {
        SCOPED_TRACE(setByPerson ? "set off by the person" : "as the desktop starts");
        if (setByPerson)
            c.set(false);
        const Dnd before = setByPerson ? Dnd::off : c.fresh;
        ASSERT_EQ(c.read(), before);

        const auto dnd = launch();
        engage(*dnd);
        EXPECT_EQ(c.read(), Dnd::on);
        const auto record = stored();
        ASSERT_TRUE(record.has_value()) << "stored before the change";
        EXPECT_EQ(record->value(QStringLiteral("backend")).toString(), QLatin1String(c.storedId));
        EXPECT_EQ(record->value(QStringLiteral("previous")),
                  before == Dnd::unset ? QJsonValue(QJsonValue::Null) : QJsonValue(false));

        release(*dnd);
        EXPECT_EQ(c.read(), before);
        EXPECT_FALSE(stored().has_value());
    }
}

TEST_P(DoNotDisturbOn, AlreadyOnStaysOn) {
    const DesktopCase& c = GetParam();
    c.set(true);
    ASSERT_EQ(c.read(), Dnd::on);
    const auto dnd = launch();
    engage(*dnd);
    EXPECT_FALSE(stored().has_value()) << "nothing to put back";
    release(*dnd);
    EXPECT_EQ(c.read(), Dnd::on);
    EXPECT_FALSE(stored().has_value());
}

// The person turned it off during the period: it stays off, and is not turned on again.
TEST_P(DoNotDisturbOn, ThePersonsOwnChangeDuringThePeriodStands) {
    const DesktopCase& c = GetParam();
    const auto dnd = launch();
    engage(*dnd);
    c.set(false);
    release(*dnd);
    EXPECT_EQ(c.read(), Dnd::off);
    EXPECT_FALSE(stored().has_value());
}

// Pomari ends without release() (a crash): the next launch puts back what the person had.
TEST_P(DoNotDisturbOn, TheNextLaunchPutsItBackAfterACrash) {
    const DesktopCase& c = GetParam();
    auto first = launch();
    engage(*first);
    first.reset();
    EXPECT_EQ(c.read(), Dnd::on);
    ASSERT_TRUE(stored().has_value());

    const auto next = launch();
    restoreLeftover(*next);
    EXPECT_EQ(c.read(), c.fresh);
    EXPECT_FALSE(stored().has_value());
    EXPECT_FALSE(next->engaged());
}

// Between the crash and the next launch the person turned it off: it stays as they left it.
TEST_P(DoNotDisturbOn, AfterACrashThePersonsOwnChangeStands) {
    const DesktopCase& c = GetParam();
    auto first = launch();
    engage(*first);
    first.reset();
    c.set(false);

    const auto next = launch();
    restoreLeftover(*next);
    EXPECT_EQ(c.read(), Dnd::off);
    EXPECT_FALSE(stored().has_value());
}

// The engine holds do-not-disturb only while a focus period runs: a pause hands the
// notifications back (nobody is focusing, and the question whether to go on must be seen), the
// resume takes them again, the end gives them back for good.
TEST_P(DoNotDisturbOn, HeldWhileTheFocusPeriodRunsOnly) {
    const DesktopCase& c = GetParam();
    const Dnd before = c.read();
    ManualClock clock;
    FocusSettings::setDoNotDisturb(true);
    FocusSettings::setPauseWhenIdleMinutes(0);
    FocusApp app;
    app.setDoNotDisturb(launch());
    const auto reads = [&](Dnd want) {
        return QTest::qWaitFor([&] { return c.read() == want; }, waitMs);
    };
    struct Step {
        const char* what;
        std::function<void()> act;
        Dnd then;
    } steps[] = {
        {"a focus period starts", [&] { app.start(Phase::focus); }, Dnd::on},
        {"it is paused", [&] { app.togglePause(); }, before},
        {"it goes on", [&] { app.togglePause(); }, Dnd::on},
        {"it is paused once more", [&] { app.togglePause(); }, before},
        {"it is cancelled while paused", [&] { app.stop(); }, before},
        {"another starts", [&] { app.start(Phase::focus); }, Dnd::on},
        {"it ends", [&] { app.finishEarly(); }, before},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        EXPECT_TRUE(reads(step.then)) << "the server still reads " << static_cast<int>(c.read());
    }
}

// A notification posted from release()'s then is shown at once: the server no longer drops it
// (Xfce, MATE) or holds it back (dunst).
TEST_P(DoNotDisturbShown, ANotificationPostedOnceReleasedIsShown) {
    const DesktopCase& c = GetParam();
    ASSERT_FALSE(tool("xdotool").isEmpty()) << "xdotool is not installed";
    const auto dnd = launch();
    engage(*dnd);
    ASSERT_TRUE(notifyAndWait(QStringLiteral("during the period")));
    EXPECT_EQ(visibleWindows(c.windowClass), 0) << "shown during the period";

    bool posted = false;
    dnd->release([&] { posted = notifyAndWait(QStringLiteral("end of the period")); });
    ASSERT_TRUE(waitFor(posted));
    EXPECT_TRUE(QTest::qWaitFor([&] { return visibleWindows(c.windowClass) > 0; }, waitMs))
        << "the notification posted after release() is not shown";
}

// --- no backend ---------------------------------------------------------------------------------

class DoNotDisturbWithout : public ::testing::Test {
protected:
    // Nothing is stored, nothing engaged; release() and restoreLeftover() still finish.
    void expectNothingHappens(DoNotDisturb& dnd) {
        QSignalSpy engaged(&dnd, &DoNotDisturb::engagedChanged);
        dnd.engage();
        bool released = false;
        dnd.release([&] { released = true; });
        ASSERT_TRUE(waitFor(released));
        EXPECT_TRUE(engaged.isEmpty());
        EXPECT_FALSE(dnd.engaged());
        EXPECT_FALSE(dnd.available());
        EXPECT_TRUE(dnd.backendName().isEmpty());
        EXPECT_FALSE(stored().has_value());
    }

    TestEnvironment env;
};

TEST_F(DoNotDisturbWithout, NoNotificationServer) {
    ASSERT_FALSE(nameOwned(QLatin1String(notifications)));
    DoNotDisturb dnd;
    expectNothingHappens(dnd);
    EXPECT_TRUE(dnd.serverName().isEmpty());
}

// GNOME's notification-daemon has no do-not-disturb (show-banners is GNOME Shell's).
TEST_F(DoNotDisturbWithout, AServerWithoutDoNotDisturb) {
    ASSERT_FALSE(SharedDesktop::display().isEmpty()) << "Xvfb did not start";
    Desktop desktop;
    const QString daemon =
        installedProgram(QStringLiteral("applications/notification-daemon.desktop"));
    if (daemon.isEmpty())
        GTEST_SKIP() << "notification-daemon is not installed";
    const QString error = desktop.start(daemon, {}, QLatin1String(notifications));
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();

    DoNotDisturb dnd;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dnd.serverName().isEmpty(); }, waitMs));
    EXPECT_EQ(dnd.serverName(), QStringLiteral("Notification Daemon"));
    expectNothingHappens(dnd);
}

// A server that starts after Pomari, or goes, is followed.
TEST_F(DoNotDisturbWithout, AServerThatComesAndGoes) {
    ASSERT_FALSE(SharedDesktop::display().isEmpty()) << "Xvfb did not start";
    DoNotDisturb dnd;
    QSignalSpy available(&dnd, &DoNotDisturb::availableChanged);
    bool released = false;
    dnd.release([&] { released = true; });
    ASSERT_TRUE(waitFor(released));
    EXPECT_FALSE(dnd.available());
    {
        Desktop desktop;
        bool missing = false;
        const QString error = desktops[0].start(desktop, missing);
        if (missing)
            GTEST_SKIP() << "dunst is not installed";
        ASSERT_TRUE(error.isEmpty()) << error.toStdString();
        ASSERT_TRUE(QTest::qWaitFor([&] { return dnd.available(); }, waitMs));
        EXPECT_EQ(dnd.backend(), DoNotDisturb::Backend::dunst);
        EXPECT_EQ(dnd.serverName(), QStringLiteral("dunst"));
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dnd.available(); }, waitMs));
    EXPECT_EQ(available.size(), 2);
}

// A leftover that names no backend Pomari knows, or no setting, is dropped, not acted on.
TEST_F(DoNotDisturbWithout, AnUnreadableLeftoverIsDropped) {
    for (const QJsonObject& leftover :
         {QJsonObject{{QStringLiteral("backend"), QStringLiteral("elsewhere")},
                      {QStringLiteral("previous"), false}},
          QJsonObject{{QStringLiteral("backend"), QStringLiteral("dunst")},
                      {QStringLiteral("previous"), QStringLiteral("off")}}}) {
        Defaults::standard().setObject(QLatin1String(DoNotDisturb::storeKey), leftover);
        DoNotDisturb dnd;
        bool restored = false;
        dnd.restoreLeftover([&] { restored = true; });
        ASSERT_TRUE(waitFor(restored));
        EXPECT_FALSE(stored().has_value());
    }
}

// The names the servers give (their GetServerInformation, as Debian 12 ships them).
TEST(DoNotDisturbBackend, FromWhatTheServerSays) {
    using B = DoNotDisturb::Backend;
    struct Case {
        const char* name;
        const char* vendor;
        B backend;
    };
    const Case cases[] = {
        {"gnome-shell", "GNOME", B::gnomeShell},
        {"Xfce Notify Daemon", "Xfce", B::xfce},
        {"Notification Daemon", "MATE", B::mate},
        {"Plasma", "KDE", B::plasma},
        {"dunst", "knopwob", B::dunst},
        {"mako", "emersion", B::mako},
        {"Notification Daemon", "GNOME", B::none},
        {"", "", B::none},
        {"Plasma", "", B::none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " / " + c.vendor);
        EXPECT_EQ(DoNotDisturb::backendFor(QLatin1String(c.name), QLatin1String(c.vendor)),
                  c.backend);
    }
}

// Every server the table of desktops knows is told by what it answers, and named as the table
// names it; where the table gives a vendor, the same name from another vendor is not that server.
TEST(DoNotDisturbBackend, EveryServerOfTheTableOfDesktops) {
    int servers = 0;
    for (const DesktopProfile& row : DesktopProfiles::all()) {
        if (!row.doNotDisturb)
            continue;
        const DesktopProfile::DoNotDisturb& entry = *row.doNotDisturb;
        SCOPED_TRACE(row.id.toStdString());
        ++servers;
        const QString vendor = entry.vendor.isEmpty() ? QStringLiteral("anyone") : entry.vendor;
        EXPECT_NE(DoNotDisturb::backendFor(entry.serverName, vendor), DoNotDisturb::Backend::none);
        if (!entry.vendor.isEmpty()) {
            EXPECT_EQ(DoNotDisturb::backendFor(entry.serverName, QStringLiteral("someone else")),
                      DoNotDisturb::Backend::none);
        }
        DoNotDisturb::setServerForTesting(entry.serverName, vendor);
        DoNotDisturb dnd;
        EXPECT_TRUE(QTest::qWaitFor([&] { return dnd.available(); }, waitMs));
        EXPECT_EQ(dnd.backendName(), entry.label);
        DoNotDisturb::setServerForTesting({}, {});
    }
    EXPECT_GT(servers, 0);
}
} // namespace
