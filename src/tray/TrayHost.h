#pragma once

#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QDBusConnection;
class QObject;
struct DesktopProfile;

// Which way the panel hosting status items shows Pomari's time: as a text label beside the
// phase symbol (panels that draw an item's XAyatanaLabel) or inside the icon itself, and how it
// draws the icons. The panel is told apart by the process that owns
// org.kde.StatusNotifierWatcher, looked up among the watcher owners of the table of desktops
// (resources/desktops.json); a value in the defaults store overrides the guess.
class TrayHost final {
public:
    enum class TimeShown { label, icon };

    // Facts about the process behind the watcher's bus name, as /proc tells them.
    struct Process {
        QString comm;          // /proc/<pid>/comm, at most 15 characters
        QString exe;           // target of /proc/<pid>/exe
        QStringList arguments; // /proc/<pid>/cmdline
        bool operator==(const Process&) const = default;
    };

    // The row of the table of desktops whose panel owner is the process; null for none. The
    // executable names the program best; one started through an interpreter or a wrapper is
    // named by its first argument or by the name it gave itself (comm, cut to 15 characters).
    static const DesktopProfile* profileFor(const std::optional<Process>& owner);

    // Defaults-store key: "label" or "icon" forces that way; absent or anything else guesses.
    static inline const QString overrideKey = QStringLiteral("PomTrayTime");

    // The way to show the time. Unknown owners get the icon: a time inside the icon is still
    // seen on a panel that draws labels, whereas a label on a panel that draws none is lost.
    // buttonImages is the desktop's GTK setting (XSETTINGS "Gtk/ButtonImages") where known:
    // MATE's panel draws an item with a label as a button, whose icon GTK hides when it is off.
    static TimeShown decide(const std::optional<Process>& owner, const QJsonValue& override,
                            std::optional<bool> buttonImages = std::nullopt);

    // Defaults-store key: true or false forces symbolic (monochrome) icons on or off; absent or
    // anything else guesses.
    static inline const QString symbolicKey = QStringLiteral("PomTraySymbolic");

    // Whether the panel draws its items' symbolic icons in its own text colour (GNOME Shell,
    // Plasma), where a coloured symbol would stand out among monochrome ones. Unknown owners get
    // the colour symbols, which are readable on any panel.
    static bool recoloursSymbols(const std::optional<Process>& owner, const QJsonValue& override);

    // Whether the panel takes in what changed in a closed menu only as the menu next opens, by
    // building every row of it anew (GNOME Shell's AppIndicator extension, as of its version 59):
    // the keyboard then loses its place in the menu just opened, so changes are best told while
    // the menu is open.
    static bool rebuildsClosedMenuOnOpening(const std::optional<Process>& owner);
    // The facts /proc holds about pid (procRoot stands in for /proc in tests); nullopt when the
    // process is gone or unreadable.
    static std::optional<Process> processFacts(qint64 pid,
                                               const QString& procRoot = QStringLiteral("/proc"));

    // Asks the bus for the process that owns busName (a unique or well-known name), without
    // blocking, and calls done with its facts (nullopt when the bus does not know or the process
    // cannot be read). done runs in context's thread and never after context is destroyed.
    static void lookUpOwner(const QDBusConnection& bus, const QString& busName, QObject* context,
                            std::function<void(std::optional<Process>)> done);
};
