#pragma once

#include "tray/StatusIcon.h"

#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

#include <memory>

class DBusMenuExporter;
class ItemBus;
class QDBusServiceWatcher;
class QMenu;
class QSystemTrayIcon;
class QTimer;
class StatusNotifierItem;

// The program's one item in the desktop's status area: a symbol image, a title, an
// accessibility label, the part of the phase gone, and the menu it opens. It is shown as a
// StatusNotifierItem whenever a watcher owns org.kde.StatusNotifierWatcher (registering again
// each time that owner changes), and as a plain X11 tray icon only while there is none. It keeps
// what was last set even where no tray exists, so callers and tests can read it back.
class StatusItem final : public QObject {
    Q_OBJECT
public:
    explicit StatusItem(QObject* parent = nullptr);
    ~StatusItem() override;

    void setImage(const QString& symbolName);
    const QString& image() const { return m_image; }
    void setTitle(const QString& title);
    const QString& title() const { return m_title; }
    void setAccessibilityLabel(const QString& label);
    const QString& accessibilityLabel() const { return m_label; }
    // The minutes left as the countdown shows them, for the icon that carries them; -1 while no
    // phase runs.
    void setMinutesLeft(int minutes);
    // What the panel shows on hovering. Panels read it only when told, so it says nothing that
    // changes sooner than it is set again.
    void setToolTipText(const QString& text);
    // The part of the running phase gone, 0 to 1, drawn where the icon carries the time.
    void setProgress(double fractionGone);
    // A paused break keeps the cup symbol, so the time icon hears of the pause here.
    void setPaused(bool paused);
    // The item owns its menu; a click opens it.
    void setMenu(std::unique_ptr<QMenu> menu);
    QMenu* menu() const { return m_menu.get(); }
    // What the menu shows changed: panels that keep a copy of it hear of the new rows without
    // opening it.
    void menuChanged();

    QString toolTip() const;

    // The name a top-bar indicator of the program's own owns while it shows the program (GNOME
    // Shell's extension): the item then leaves itself to other panels as passive, and shows no
    // tray icon.
    static inline const QString topBarName = QStringLiteral("org.pomari.Pomari.TopBar");
    bool isInTopBar() const { return m_inTopBar; }
    // Whether a StatusNotifierWatcher is there to offer the item to.
    bool hasWatcher() const { return !m_watcherOwner.isEmpty(); }

    // Whether a panel (or the top bar's indicator) shows the item now.
    bool isShown() const;
    // Whether the panel showing the item draws its title as text; otherwise only the icon, which
    // carries whole minutes, is seen.
    bool drawsTitle() const;
    StatusNotifierItem* notifierItem() const { return m_sni.get(); }
    // The unique name of the connection the item and its menu are served on; empty without one.
    QString busName() const;
    DBusMenuExporter* menuExporter() const { return m_exporter.get(); }

    // How long after launch a desktop without any tray is reported.
    static void setNoTrayDelayForTesting(int milliseconds);
    // Whether the wait for a tray still runs.
    bool waitsForTray() const;
    // How long after a panel dropped the item it is offered again.
    static void setOfferAgainDelayForTesting(int milliseconds);

    // Where a menu of menuSize that the program draws itself opens for a click at anchor: at the
    // anchor, unless the anchor lies on a panel outside the screen's available area; then beside
    // that panel, as the panel's own menus open, rather than over it.
    static QPoint menuPosition(const QPoint& anchor, const QSize& menuSize, const QRect& available);

Q_SIGNALS:
    // Once, when no panel shows the item some seconds after launch. The item still appears as
    // soon as a tray shows up.
    void trayMissing();
    // Each time a watcher took the item in.
    void registered();
    // Once, as soon as the item has been offered to a panel, or it is clear that none takes
    // it for now: what the item does not need waits for this.
    void offered();
    // drawsTitle() may have changed.
    void titleShownChanged();
    // isInTopBar() changed.
    void topBarChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private Q_SLOTS:
    // The watcher dropped an item while its program runs (GNOME Shell's extension drops one it
    // failed to read): ours is offered again, a few times at most.
    void itemUnregistered(const QString& item);

private:
    void watcherOwnerChanged(const QString& owner);
    void setInTopBar(bool on);
    void noteOffered();
    // Ends the wait for a tray once something shows the item.
    void stopWaitingIfShown();
    // Registers by the item's own bus name, or, where the watcher refuses it, by object path.
    void registerWith(const QString& owner, bool byPath = false);
    void useTrayIcon(bool on);
    void scheduleTrayUpdate();
    void showMenuAt(const QPoint& position);

    QString m_image;
    QString m_title;
    QString m_label;
    QString m_toolTipText;
    int m_minutes = -1;
    double m_progress = 0;
    std::unique_ptr<QMenu> m_menu;
    // The item's own connection: the item and its menu are served there, and it registers the
    // item. Made before them, so that it goes after them.
    std::unique_ptr<ItemBus> m_itemBus;
    std::unique_ptr<StatusNotifierItem> m_sni;
    std::unique_ptr<DBusMenuExporter> m_exporter;
    // The panel takes in a closed menu's changes only as it opens (TrayHost).
    bool m_holdMenuChanges = false;
    std::unique_ptr<QDBusServiceWatcher> m_watcher;
    std::unique_ptr<QDBusServiceWatcher> m_topBarWatcher;
    bool m_inTopBar = false;
    QString m_watcherOwner;
    // org.kde.StatusNotifierItem-<pid>-<n>, asked for at start; empty if the bus refused it.
    QString m_itemName;
    bool m_registered = false;
    // Offers sent and not answered yet; drops of the item by the watcher so far.
    int m_registering = 0;
    quint64 m_drops = 0;
    int m_offersAgain = 0;
    bool m_offered = false;
    std::unique_ptr<QSystemTrayIcon> m_tray;
    StatusIcon m_trayIcon;
    bool m_trayUpdatePending = false;
    std::unique_ptr<QTimer> m_noTrayTimer;
    bool m_paused = false;
};
