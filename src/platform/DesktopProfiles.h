#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// One row of resources/desktops.json: what Pomari needs to know of one desktop, panel or
// notification server. Only the facts the program acts on are read here; the end-to-end tests'
// own facts and the README's wording stay in the file.
struct DesktopProfile {
    QString id;
    QString name;

    // How the panel shows the item.
    struct Tray {
        // "statusNotifier", "topBar" (Pomari's own GNOME Shell extension), "xembed" (a plain X11
        // tray) or "window" (no tray: Pomari's small window).
        QString kind;
        // The programs whose process owns org.kde.StatusNotifierWatcher on this desktop.
        QStringList watcherOwners;
        // The panel draws XAyatanaLabel beside the icon; otherwise the time goes into the icon.
        bool drawsLabels = false;
        // The panel draws an item with a label as a GTK button, whose icon shows only while the
        // desktop's "button images" setting is on (MATE).
        bool labelNeedsButtonImages = false;
        // The panel draws symbolic icons in its own text colour.
        bool recoloursSymbols = false;
        // The panel takes in what changed in a closed menu only as the menu next opens.
        bool rebuildsClosedMenuOnOpening = false;
    };
    std::optional<Tray> tray;

    // How the notification server's do-not-disturb is switched.
    struct DoNotDisturb {
        // The server's program: what the defaults store keeps against a crash.
        QString server;
        // The desktop's name as the menu gives it.
        QString label;
        // What the server answers to GetServerInformation; an empty vendor matches any.
        QString serverName;
        QString vendor;
        // "gsettings", "xfconf", "inhibition", "dunstPaused" or "makoMode".
        QString switchKind;
        // The whole entry, for the parameters of its switch (schema and key, channel and
        // property, mode).
        QJsonObject entry;
    };
    std::optional<DoNotDisturb> doNotDisturb;

    // Where the time away is learnt on this desktop: "mutter", "screensaver", "wayland", "x11".
    QStringList idle;
};

// The table of desktops compiled into the program (resources/desktops.json as a Qt resource).
class DesktopProfiles final {
public:
    // Every row, in the file's order; parsed once. Empty, with a warning, when the table does not
    // parse (a unit test keeps that from shipping): every desktop is then unknown.
    static const std::vector<DesktopProfile>& all();

    // The rows of json; nullopt and error set when any row lacks a field, holds a value of the
    // wrong type or an unknown word, or two rows share an id.
    static std::optional<std::vector<DesktopProfile>> parse(const QByteArray& json,
                                                            QString* error = nullptr);

    // The resource's path, for the tests that read it as text.
    static inline const QString resourcePath = QStringLiteral(":/pomari/desktops.json");
};
