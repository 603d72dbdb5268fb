/*
 * Checks how the program picks what to show in a desktop's tray. Facts about a process (comm,
 * executable and arguments) lead to a row of the table of desktops; that row, an override and the
 * button image setting then decide between label and icon. Some tests write such facts by hand,
 * others get them from a directory laid out like /proc or over a private D-Bus daemon. The
 * XSETTINGS test builds a property byte by byte with a small writer and hands it to the reader.
 * The last tests cover a status item's texts and where its menu opens.
 */
#include "platform/DesktopProfiles.h"
#include "tray/StatusItem.h"
#include "tray/TrayHost.h"
#include "tray/XSettings.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {
using Process = TrayHost::Process;
using TimeShown = TrayHost::TimeShown;

// Gives an empty string if the file can't be opened, so a comparison fails. Trimming drops the
// line break that ends a comm file.
QString readTrimmed(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed() : QString();
}
} // namespace

// Names must match whole, so mate-panel-lite is no mate-panel. The text label or icon as override
// beats the host, even an unknown one; without an override an unknown owner gets the icon. Comm
// values of 15 characters, such as notification-ar, are cut from a longer name.
TEST(TrayHost, DecidesFromTheWatchersOwnerAndTheOverride) {
    const QString noOverride;
    const struct {
        const char* host;
        std::optional<Process> owner;
        QJsonValue override;
        TimeShown expected;
    } cases[] = {
        {"mate-panel, applet in process",
         Process{"mate-panel", "/usr/bin/mate-panel", {"mate-panel"}},
         {},
         TimeShown::label},
        {"MATE applet out of process",
         Process{"notification-ar", "/usr/libexec/mate-panel/notification-area-applet", {}},
         {},
         TimeShown::label},
        {"GNOME Shell with the AppIndicator extension",
         Process{"gnome-shell", "/usr/bin/gnome-shell", {"/usr/bin/gnome-shell"}},
         {},
         TimeShown::label},
        {"Ayatana indicator service, comm cut to 15",
         Process{"ayatana-indicat", "", {}},
         {},
         TimeShown::label},
        {"xfce4-panel's tray in the plugin wrapper",
         Process{"panel-6-systray",
                 "/usr/lib/x86_64-linux-gnu/xfce4/panel/wrapper-2.0",
                 {"/usr/lib/x86_64-linux-gnu/xfce4/panel/wrapper-2.0",
                  "/usr/lib/x86_64-linux-gnu/xfce4/panel/plugins/libsystray.so", "6"}},
         {},
         TimeShown::icon},
        {"xfce4-panel",
         Process{"xfce4-panel", "/usr/bin/xfce4-panel", {"xfce4-panel"}},
         {},
         TimeShown::icon},
        {"LXQt", Process{"lxqt-panel", "/usr/bin/lxqt-panel", {"lxqt-panel"}}, {}, TimeShown::icon},
        {"Plasma's watcher in kded",
         Process{"kded5", "/usr/bin/kded5", {"kded5"}},
         {},
         TimeShown::icon},
        {"plasmashell", Process{"plasmashell", "/usr/bin/plasmashell", {}}, {}, TimeShown::icon},
        {"waybar", Process{"waybar", "/usr/bin/waybar", {"waybar"}}, {}, TimeShown::icon},
        {"a name that only starts like a label host",
         Process{"mate-panel-lite", "/usr/bin/mate-panel-lite", {}},
         {},
         TimeShown::icon},
        {"unknown owner", std::nullopt, {}, TimeShown::icon},
        {"forced label on xfce", Process{"xfce4-panel", "", {}}, QStringLiteral("label"),
         TimeShown::label},
        {"forced label, owner unknown", std::nullopt, QStringLiteral("label"), TimeShown::label},
        {"forced icon on mate", Process{"mate-panel", "", {}}, QStringLiteral("icon"),
         TimeShown::icon},
        {"unusable override is auto", Process{"mate-panel", "", {}}, QStringLiteral("Label"),
         TimeShown::label},
        {"non-text override is auto", Process{"xfce4-panel", "", {}}, QJsonValue(1),
         TimeShown::icon},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TrayHost::decide(c.owner, c.override), c.expected) << c.host;
}

// Every owner a row of the table of desktops names, told by its executable or by its comm alone
// (cut to 15 characters), leads to that row and to what it says of the panel: an owner that two
// rows claim, or one the cut makes ambiguous, would lead to the wrong one.
TEST(TrayHost, FollowsTheTableOfDesktops) {
    // Counted so that the test can't pass with no owner in the table and the loops never entered.
    int owners = 0;
    for (const DesktopProfile& row : DesktopProfiles::all()) {
        if (!row.tray)
            continue;
        for (const QString& owner : row.tray->watcherOwners) {
            SCOPED_TRACE((row.id + u' ' + owner).toStdString());
            ++owners;
            // Each owner is tried with everything known and with the comm alone. For a name such
            // as notification-area-applet the comm is notification-ar, so the look-up must also
            // match a table name by its first 15 characters.
            for (const Process& process :
                 {Process{owner.left(15), QStringLiteral("/usr/bin/") + owner, {owner}},
                  Process{owner.left(15), {}, {}}}) {
                // Compares addresses, not contents: profileFor must point into the very table that
                // all() gives out.
                EXPECT_EQ(TrayHost::profileFor(process), &row);
                EXPECT_EQ(TrayHost::decide(process, {}),
                          row.tray->drawsLabels ? TimeShown::label : TimeShown::icon);
                // False says that buttons show no images. It turns the label into an icon just for
                // rows that need those images; a row that draws no labels shows the icon either
                // way.
                EXPECT_EQ(TrayHost::decide(process, {}, false),
                          row.tray->drawsLabels && !row.tray->labelNeedsButtonImages
                              ? TimeShown::label
                              : TimeShown::icon);
                EXPECT_EQ(TrayHost::recoloursSymbols(process, {}), row.tray->recoloursSymbols);
                EXPECT_EQ(TrayHost::rebuildsClosedMenuOnOpening(process),
                          row.tray->rebuildsClosedMenuOnOpening);
            }
        }
    }
    EXPECT_GT(owners, 0);
    EXPECT_EQ(TrayHost::profileFor(Process{"unknown-panel", "/usr/bin/unknown-panel", {}}),
              nullptr);
    EXPECT_EQ(TrayHost::profileFor(std::nullopt), nullptr);
}

// Only a known false moves the time into the icon. Without a value, as when no settings daemon
// runs, MATE keeps its label. GNOME Shell keeps its label even at false, because it doesn't depend
// on button images, and an override comes before all of this.
TEST(TrayHost, MateWithoutButtonImagesGetsTheTimeInTheIcon) {
    const Process mate{"mate-panel", "/usr/bin/mate-panel", {}};
    const Process gnome{"gnome-shell", "/usr/bin/gnome-shell", {}};
    const struct {
        const char* host;
        Process owner;
        QJsonValue override;
        std::optional<bool> buttonImages;
        TimeShown expected;
    } cases[] = {
        {"MATE, button images on", mate, {}, true, TimeShown::label},
        {"MATE, no settings daemon", mate, {}, std::nullopt, TimeShown::label},
        {"MATE, button images off", mate, {}, false, TimeShown::icon},
        {"MATE's applet process, button images off",
         Process{"notification-ar", "/usr/libexec/mate-panel/notification-area-applet", {}},
         {},
         false,
         TimeShown::icon},
        {"GNOME Shell draws no GTK buttons", gnome, {}, false, TimeShown::label},
        {"the override still wins", mate, QStringLiteral("label"), false, TimeShown::label},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TrayHost::decide(c.owner, c.override, c.buttonImages), c.expected) << c.host;
}

namespace {
// An _XSETTINGS_SETTINGS property as a settings daemon writes it.
struct SettingsWriter {
    // Must be set before the first setting is added: the bytes go into data at once in this order,
    // and property() uses it again for the header.
    bool bigEndian = false;
    QByteArray data;
    int count = 0;

    // Appends the low bytes of value, as many as asked for. 98304 is 0x00018000, so its four bytes
    // are 00 80 01 00 with the least significant first and 00 01 80 00 otherwise.
    void card(quint32 value, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            const int shift = bigEndian ? 8 * (bytes - 1 - i) : 8 * i;
            data.append(char((value >> shift) & 0xff));
        }
    }
    // Counting from the start of data is right for the whole property too, since the header put in
    // front is 12 bytes long.
    void pad() {
        while (data.size() % 4)
            data.append('\0');
    }
    // The name's length leaves out its padding, which a reader has to work out. For Xft/DPI there
    // are 4 bytes before the name, 7 of name, 1 of padding and 4 of serial: 16 in all.
    void head(const QByteArray& name, int type) {
        data.append(char(type));
        data.append('\0');
        card(quint32(name.size()), 2);
        data.append(name);
        pad();
        card(7, 4); // serial of its last change
        ++count;
    }
    void integer(const QByteArray& name, qint32 value) {
        head(name, 0);
        // The cast keeps the bit pattern: -1 goes out as ff ff ff ff and has to be read back as
        // signed.
        card(quint32(value), 4);
    }
    void string(const QByteArray& name, const QByteArray& value) {
        head(name, 1);
        // The length is without padding, so a reader must round it up to skip the text: the 5 of
        // Menta take 8 bytes.
        card(quint32(value.size()), 4);
        data.append(value);
        pad();
    }
    void colour(const QByteArray& name) {
        head(name, 2);
        for (quint32 channel : {0xffffu, 0u, 0u, 0xffffu})
            card(channel, 2);
    }
    // Leaves data and count as they are, so a test can change count and call it again. A second
    // writer with the same byte order makes the header.
    QByteArray property() const {
        SettingsWriter out{bigEndian, {}, 0};
        out.data.append(char(bigEndian ? 1 : 0));
        out.data.append(3, '\0');
        out.card(42, 4);
        out.card(quint32(count), 4);
        return out.data + data;
    }
};
} // namespace

TEST(XSettings, ReadsAnIntegerInEitherByteOrderAmongOtherSettings) {
    for (bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian ? "most significant byte first" : "least significant byte first");
        SettingsWriter w{bigEndian, {}, 0};
        // The string and the colour come first, so the reader has to step over values of other
        // kinds and sizes to reach the integers.
        w.string("Net/ThemeName", "Menta");
        w.colour("Gtk/ColorScheme-ish");
        w.integer("Xft/DPI", 98304);
        w.integer("Gtk/ButtonImages", 1);
        // Has to be added last: its value ends the property, so every shorter prefix lacks part of
        // it and the loop below can expect nothing.
        w.integer("Net/CursorBlinkTime", -1);
        const QByteArray p = w.property();
        EXPECT_EQ(XSettings::integer(p, "Gtk/ButtonImages"), 1);
        EXPECT_EQ(XSettings::integer(p, "Xft/DPI"), 98304);
        EXPECT_EQ(XSettings::integer(p, "Net/CursorBlinkTime"), -1);
        EXPECT_EQ(XSettings::integer(p, "Gtk/MenuImages"), std::nullopt);
        // A string of that name is no integer.
        EXPECT_EQ(XSettings::integer(p, "Net/ThemeName"), std::nullopt);
        // Cut anywhere before the setting ends, nothing is read past the end.
        for (qsizetype size = 0; size < p.size(); ++size)
            EXPECT_EQ(XSettings::integer(p.left(size), "Net/CursorBlinkTime"), std::nullopt)
                << size;
    }
    // A byte order that is neither, or a count larger than the settings.
    SettingsWriter w;
    w.integer("Gtk/ButtonImages", 0);
    QByteArray p = w.property();
    EXPECT_EQ(XSettings::integer(p, "Gtk/ButtonImages"), 0);
    // The writer uses 0 and 1 for the byte order; a letter must be refused, not taken for one of
    // them.
    p[0] = 'B';
    EXPECT_EQ(XSettings::integer(p, "Gtk/ButtonImages"), std::nullopt);
    // The header now promises three settings where data holds one. Looking for a missing name
    // leads the reader past the first, where it must stop at the end of the bytes.
    w.count = 3;
    EXPECT_EQ(XSettings::integer(w.property(), "Net/Other"), std::nullopt);
}

// The override counts only as a JSON boolean, so the text true leaves xfce4-panel at its own
// answer. The kded6 case has neither comm nor executable: its first argument is enough.
TEST(TrayHost, SymbolicIconsWherePanelsRecolourThem) {
    const struct {
        const char* host;
        std::optional<Process> owner;
        QJsonValue override;
        bool expected;
    } cases[] = {
        {"GNOME Shell", Process{"gnome-shell", "/usr/bin/gnome-shell", {}}, {}, true},
        {"Plasma's watcher in kded5", Process{"kded5", "/usr/bin/kded5", {"kded5"}}, {}, true},
        {"Plasma 6, named by its arguments", Process{"", "", {"/usr/bin/kded6"}}, {}, true},
        {"plasmashell", Process{"plasmashell", "/usr/bin/plasmashell", {}}, {}, true},
        {"MATE", Process{"mate-panel", "/usr/bin/mate-panel", {}}, {}, false},
        {"xfce4-panel", Process{"xfce4-panel", "/usr/bin/xfce4-panel", {}}, {}, false},
        {"unknown owner", std::nullopt, {}, false},
        {"forced on, owner unknown", std::nullopt, true, true},
        {"forced off on GNOME", Process{"gnome-shell", "", {}}, false, false},
        {"a text is no override", Process{"xfce4-panel", "", {}}, QStringLiteral("true"), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TrayHost::recoloursSymbols(c.owner, c.override), c.expected) << c.host;
}

TEST(TrayHost, ReadsProcessFactsFromProc) {
    QTemporaryDir proc;
    ASSERT_TRUE(proc.isValid());
    const QString dir = proc.filePath(QStringLiteral("4242"));
    ASSERT_TRUE(QDir().mkpath(dir));
    QFile comm(dir + QStringLiteral("/comm"));
    ASSERT_TRUE(comm.open(QIODevice::WriteOnly));
    comm.write("panel-6-systray\n");
    comm.close();
    QFile cmdline(dir + QStringLiteral("/cmdline"));
    ASSERT_TRUE(cmdline.open(QIODevice::WriteOnly));
    // NUL bytes separate the arguments, so the length is given: without it the array would end at
    // the first NUL. The literal is split before the 6 because \06 in one piece would be a single
    // octal escape.
    cmdline.write(QByteArray("/opt/wrapper-2.0\0/opt/libsystray.so\0"
                             "6\0",
                             37));
    cmdline.close();
    // The fact wanted is the link's target, which nothing here creates.
    ASSERT_TRUE(QFile::link(QStringLiteral("/opt/wrapper-2.0"), dir + QStringLiteral("/exe")));

    const auto facts = TrayHost::processFacts(4242, proc.path());
    ASSERT_TRUE(facts);
    EXPECT_EQ(*facts, (Process{QStringLiteral("panel-6-systray"),
                               QStringLiteral("/opt/wrapper-2.0"),
                               {QStringLiteral("/opt/wrapper-2.0"),
                                QStringLiteral("/opt/libsystray.so"), QStringLiteral("6")}}));
    EXPECT_FALSE(TrayHost::processFacts(4243, proc.path()));
    EXPECT_FALSE(TrayHost::processFacts(0, proc.path()));
}

// The look-up crosses the bus: a dbus-daemon of the test's own, where this process owns the
// watcher's name, must lead back to this very process.
TEST(TrayHost, LooksUpTheOwnerOfANameOverTheBus) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QProcess daemon;
    // With --nofork the daemon stays the child that QProcess started, so terminate() reaches it.
    // It prints its address on standard output, and its socket lies in the temporary directory,
    // apart from the user's session bus.
    daemon.start(QStringLiteral("dbus-daemon"),
                 {QStringLiteral("--session"), QStringLiteral("--nofork"),
                  QStringLiteral("--print-address=1"),
                  QStringLiteral("--address=unix:dir=") + dir.path()});
    ASSERT_TRUE(daemon.waitForStarted(10000));
    while (!daemon.canReadLine())
        ASSERT_TRUE(daemon.waitForReadyRead(10000));
    const QString address = QString::fromUtf8(daemon.readLine()).trimmed();

    {
        // Both connections belong to this process, so the owner found through the second must have
        // this process's id.
        QDBusConnection owner = QDBusConnection::connectToBus(address, QStringLiteral("owner"));
        QDBusConnection asker = QDBusConnection::connectToBus(address, QStringLiteral("asker"));
        ASSERT_TRUE(owner.isConnected());
        ASSERT_TRUE(owner.registerService(QStringLiteral("org.kde.StatusNotifierWatcher")));

        QObject context;
        // The outer optional tells whether the callback has run, the inner one whether an owner
        // was found. A single one couldn't tell a missing answer from a name without an owner.
        std::optional<std::optional<Process>> found;
        std::optional<std::optional<Process>> missing;
        TrayHost::lookUpOwner(asker, QStringLiteral("org.kde.StatusNotifierWatcher"), &context,
                              [&](std::optional<Process> p) { found = p; });
        TrayHost::lookUpOwner(asker, QStringLiteral("org.example.Nobody"), &context,
                              [&](std::optional<Process> p) { missing = p; });
        // A look-up whose context is gone before the answer must not call back.
        bool calledAfterContextGone = false;
        {
            QObject shortLived;
            TrayHost::lookUpOwner(asker, QStringLiteral("org.kde.StatusNotifierWatcher"),
                                  &shortLived, [&](auto) { calledAfterContextGone = true; });
        }
        EXPECT_TRUE(QTest::qWaitFor([&] { return found && missing; }, 10000));
        ASSERT_TRUE(found && *found);
        EXPECT_EQ((*found)->comm, readTrimmed(QStringLiteral("/proc/%1/comm").arg(::getpid())));
        EXPECT_EQ((*found)->exe, QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget());
        EXPECT_FALSE(*missing);
        EXPECT_FALSE(calledAfterContextGone);
    }
    // Qt keeps a named connection until told to drop it, so both are closed while the daemon still
    // runs, after the block above has destroyed the copies held here.
    QDBusConnection::disconnectFromBus(QStringLiteral("owner"));
    QDBusConnection::disconnectFromBus(QStringLiteral("asker"));
    daemon.terminate();
    daemon.waitForFinished(10000);
}

TEST(StatusItem, KeepsItsStateWithoutATray) {
    StatusItem item;
    item.setImage(QStringLiteral("timer"));
    item.setTitle(QStringLiteral(" 12:34"));
    item.setAccessibilityLabel(QStringLiteral("Focusing, 12:34 left"));
    EXPECT_EQ(item.image(), QStringLiteral("timer"));
    EXPECT_EQ(item.title(), QStringLiteral(" 12:34"));
    // Without a tooltip of its own the label stands in.
    EXPECT_EQ(item.toolTip(), QStringLiteral("Focusing, 12:34 left"));
    item.setToolTipText(QStringLiteral("Focusing, 13 min left"));
    EXPECT_EQ(item.toolTip(), QStringLiteral("Focusing, 13 min left"));
}

TEST(StatusItem, ItsOwnMenuOpensBesideThePanelNotOverIt) {
    // A 1280×800 screen; the work area leaves out a 24 px panel on one side.
    const QSize menu(300, 400);
    const struct {
        const char* panel;
        QPoint click;
        QRect available;
        QPoint expected;
    } cases[] = {
        {"top", {1230, 12}, {0, 24, 1280, 776}, {1230, 24}},
        {"bottom", {1230, 790}, {0, 0, 1280, 776}, {1230, 376}},
        {"left", {12, 700}, {24, 0, 1256, 800}, {24, 700}},
        {"right", {1270, 30}, {0, 0, 1256, 800}, {956, 30}},
        {"click inside the work area", {600, 300}, {0, 24, 1280, 776}, {600, 300}},
        {"no work area known", {1230, 12}, {}, {1230, 12}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StatusItem::menuPosition(c.click, menu, c.available), c.expected) << c.panel;
}
