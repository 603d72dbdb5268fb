#include "tray/StatusItem.h"

#include "platform/Defaults.h"
#include "tray/DBusMenuExporter.h"
#include "tray/ItemBus.h"
#include "tray/StatusNotifierItem.h"
#include "tray/TrayHost.h"
#include "tray/XSettings.h"

#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>

#include <systemd/sd-bus.h>

#include <algorithm>

namespace {
const QString watcherName = QStringLiteral("org.kde.StatusNotifierWatcher");

int& noTrayDelay() {
    static int milliseconds = 10000;
    return milliseconds;
}

int& offerAgainDelay() {
    static int milliseconds = 1000;
    return milliseconds;
}

bool onX11() {
    return QGuiApplication::platformName() == QLatin1String("xcb");
}
} // namespace

// The constructor reads the delay once, so this affects only items created afterwards.
void StatusItem::setNoTrayDelayForTesting(int milliseconds) {
    noTrayDelay() = milliseconds;
}

void StatusItem::setOfferAgainDelayForTesting(int milliseconds) {
    offerAgainDelay() = milliseconds;
}

StatusItem::StatusItem(QObject* parent) : QObject(parent) {
    m_noTrayTimer = std::make_unique<QTimer>();
    m_noTrayTimer->setSingleShot(true);
    m_noTrayTimer->setInterval(noTrayDelay());
    connect(m_noTrayTimer.get(), &QTimer::timeout, this, [this] {
        if (!isShown())
            Q_EMIT trayMissing();
    });
    m_noTrayTimer->start();

    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected())
        m_itemBus = ItemBus::openSession();
    if (!m_itemBus) {
        useTrayIcon(true);
        noteOffered();
        return;
    }
    m_sni = std::make_unique<StatusNotifierItem>(m_itemBus.get());
    // The name watchers expect of an item. Asked for before registering, on the same connection,
    // so the bus has given it by the time the watcher looks.
    static int items = 0;
    m_itemName = QStringLiteral("org.kde.StatusNotifierItem-%1-%2")
                     .arg(QCoreApplication::applicationPid())
                     .arg(++items);
    sd_bus_message* request = nullptr;
    constexpr uint doNotQueue = 4;
    constexpr uint primaryOwner = 1;
    if (sd_bus_message_new_method_call(m_itemBus->bus(), &request, "org.freedesktop.DBus",
                                       "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                       "RequestName") < 0 ||
        sd_bus_message_append(request, "su", m_itemName.toUtf8().constData(), doNotQueue) < 0 ||
        !m_itemBus->call(request, [this, name = m_itemName](sd_bus_message* reply) {
            uint32_t result = 0;
            const bool owner = !sd_bus_message_is_method_error(reply, nullptr) &&
                               sd_bus_message_read(reply, "u", &result) >= 0 &&
                               result == primaryOwner;
            if (name == m_itemName && !owner)
                m_itemName.clear();
        }))
        m_itemName.clear();
    sd_bus_message_unref(request);
    // Some panels pass a point inside their own window (MATE's: the left edge of the screen below
    // the panel); on X11 the pointer, still on the item that was clicked, tells better.
    connect(m_sni.get(), &StatusNotifierItem::menuRequested, this,
            [this](const QPoint& point) { showMenuAt(onX11() ? QCursor::pos() : point); });
    m_watcher = std::make_unique<QDBusServiceWatcher>(watcherName, bus,
                                                      QDBusServiceWatcher::WatchForOwnerChange);
    connect(m_watcher.get(), &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& owner) {
                watcherOwnerChanged(owner);
            });
    bus.connect(watcherName, QStringLiteral("/StatusNotifierWatcher"), watcherName,
                QStringLiteral("StatusNotifierItemUnregistered"), this,
                SLOT(itemUnregistered(QString)));
    m_topBarWatcher = std::make_unique<QDBusServiceWatcher>(
        topBarName, bus, QDBusServiceWatcher::WatchForOwnerChange);
    connect(m_topBarWatcher.get(), &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& owner) {
                setInTopBar(!owner.isEmpty());
            });
    auto* topBar = new QDBusPendingCallWatcher(
        bus.interface()->asyncCall(QStringLiteral("NameHasOwner"), topBarName), this);
    connect(topBar, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* call) {
                call->deleteLater();
                const QDBusPendingReply<bool> reply = *call;
                if (reply.isValid() && reply.value())
                    setInTopBar(true);
            });
    auto* pending = new QDBusPendingCallWatcher(
        bus.interface()->asyncCall(QStringLiteral("GetNameOwner"), watcherName), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* call) {
                call->deleteLater();
                const QDBusPendingReply<QString> reply = *call;
                // A change seen meanwhile is newer than this answer.
                if (m_watcherOwner.isEmpty())
                    watcherOwnerChanged(reply.isValid() ? reply.value() : QString());
            });
}

StatusItem::~StatusItem() {
    // The tray icon and the exporter refer to the menu; let them go first. The item's name goes
    // with its connection.
    m_tray.reset();
    m_exporter.reset();
    m_sni.reset();
}

void StatusItem::watcherOwnerChanged(const QString& owner) {
    if (owner == m_watcherOwner && !owner.isEmpty())
        return;
    m_watcherOwner = owner;
    m_registered = false;
    if (owner.isEmpty()) {
        useTrayIcon(true);
        Q_EMIT titleShownChanged();
        noteOffered();
        return;
    }
    // Which way the time is shown depends on the panel behind the watcher; the panel first
    // reads the item once it is registered, so decide before.
    TrayHost::lookUpOwner(QDBusConnection::sessionBus(), owner, this,
                          [this, owner](std::optional<TrayHost::Process> host) {
                              if (owner != m_watcherOwner)
                                  return;
                              const std::optional<int> buttonImages =
                                  XSettings::currentInteger(QByteArrayLiteral("Gtk/ButtonImages"));
                              const auto shown = TrayHost::decide(
                                  host, Defaults::standard().object(TrayHost::overrideKey),
                                  buttonImages ? std::optional<bool>(*buttonImages != 0)
                                               : std::nullopt);
                              m_sni->setDrawsLabels(shown == TrayHost::TimeShown::label);
                              Q_EMIT titleShownChanged();
                              m_sni->setSymbolic(TrayHost::recoloursSymbols(
                                  host, Defaults::standard().object(TrayHost::symbolicKey)));
                              m_holdMenuChanges = TrayHost::rebuildsClosedMenuOnOpening(host);
                              if (m_exporter)
                                  m_exporter->setHoldChangesWhileClosed(m_holdMenuChanges);
                              registerWith(owner);
                          });
}

void StatusItem::itemUnregistered(const QString& item) {
    const QString unique = busName();
    const bool ours = (!m_itemName.isEmpty() && item.startsWith(m_itemName)) ||
                      (!unique.isEmpty() && item.startsWith(unique));
    constexpr int mostOffers = 3;
    // An offer still awaiting its answer counts as held: the watcher may drop an item before
    // the item has heard that it took it.
    if (!ours || (!m_registered && m_registering == 0) || m_offersAgain >= mostOffers)
        return;
    m_registered = false;
    ++m_drops;
    ++m_offersAgain;
    // Not at once: the watcher may still be dropping what it held of the item.
    QTimer::singleShot(offerAgainDelay(), this, [this, owner = m_watcherOwner] {
        if (owner == m_watcherOwner && !m_registered)
            registerWith(owner);
    });
}

void StatusItem::setInTopBar(bool on) {
    if (on == m_inTopBar)
        return;
    m_inTopBar = on;
    if (m_sni)
        m_sni->setPassive(on);
    // Where no watcher is, the tray icon stands in for the indicator that went.
    useTrayIcon(!on && m_watcherOwner.isEmpty() && !m_registered);
    stopWaitingIfShown();
    Q_EMIT titleShownChanged();
    Q_EMIT topBarChanged();
}

void StatusItem::registerWith(const QString& owner, bool byPath) {
    // By path, the watcher takes the bus name from the caller.
    byPath = byPath || m_itemName.isEmpty();
    const QByteArray service =
        byPath ? QByteArray(StatusNotifierItem::objectPath) : m_itemName.toUtf8();
    const QByteArray watcher = watcherName.toUtf8();
    sd_bus_message* call = nullptr;
    const bool sent =
        sd_bus_message_new_method_call(m_itemBus->bus(), &call, watcher.constData(),
                                       "/StatusNotifierWatcher", watcher.constData(),
                                       "RegisterStatusNotifierItem") >= 0 &&
        sd_bus_message_append_basic(call, 's', service.constData()) >= 0 &&
        m_itemBus->call(call, [this, owner, byPath, drops = m_drops](sd_bus_message* reply) {
            --m_registering;
            // Dropped since it was sent: the next offer is on its way.
            if (owner != m_watcherOwner || drops != m_drops)
                return;
            if (sd_bus_message_is_method_error(reply, nullptr)) {
                if (!byPath)
                    registerWith(owner, true);
                else
                    useTrayIcon(true);
                return;
            }
            m_registered = true;
            useTrayIcon(false);
            stopWaitingIfShown();
            Q_EMIT registered();
        });
    sd_bus_message_unref(call);
    if (sent)
        ++m_registering;
    noteOffered();
    if (!sent)
        useTrayIcon(true);
}

QString StatusItem::busName() const {
    const char* name = nullptr;
    if (!m_itemBus || sd_bus_get_unique_name(m_itemBus->bus(), &name) < 0)
        return {};
    return QString::fromLatin1(name);
}

void StatusItem::noteOffered() {
    if (m_offered)
        return;
    m_offered = true;
    // After the turn of the run loop that sent the offer, and never from the constructor,
    // before anyone could listen.
    QMetaObject::invokeMethod(this, &StatusItem::offered, Qt::QueuedConnection);
}

void StatusItem::stopWaitingIfShown() {
    // Shown once is enough: the wait would only wake the program for nothing.
    if (isShown())
        m_noTrayTimer->stop();
}

bool StatusItem::waitsForTray() const {
    return m_noTrayTimer && m_noTrayTimer->isActive();
}

bool StatusItem::drawsTitle() const {
    // The top bar's indicator counts the time down by itself.
    return m_sni && !m_inTopBar && !m_watcherOwner.isEmpty() && m_sni->drawsLabels();
}

bool StatusItem::isShown() const {
    return m_inTopBar || m_registered || (m_tray && QSystemTrayIcon::isSystemTrayAvailable());
}

void StatusItem::useTrayIcon(bool on) {
    if (!on || !onX11() || m_inTopBar) {
        m_tray.reset();
        return;
    }
    if (m_tray)
        return;
    m_tray = std::make_unique<QSystemTrayIcon>();
    m_tray->setContextMenu(m_menu.get());
    // A plain click opens the menu too, as it does for most status items.
    connect(m_tray.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger)
                    showMenuAt(QCursor::pos());
            });
    m_trayIcon = StatusIcon();
    m_trayIcon.setSymbol(m_image);
    m_trayIcon.setMinutes(m_minutes);
    m_trayIcon.setProgress(m_progress);
    m_trayIcon.setPaused(m_paused);
    m_trayIcon.refresh();
    m_tray->setIcon(m_trayIcon.icon());
    m_tray->setToolTip(toolTip());
    m_tray->show();
    stopWaitingIfShown();
}

// With an available area from y 32 to 1079, a click at y 10 opens the menu at 32. For a click at
// 1090, a menu 300 high opens at 1079 + 1 - 300 = 780 and so ends on row 1079; the + 1 is there
// because QRect::bottom() is the last row inside. Only an anchor beyond the right edge reaches the
// last return.
QPoint StatusItem::menuPosition(const QPoint& anchor, const QSize& menuSize,
                                const QRect& available) {
    if (!available.isValid() || available.contains(anchor))
        return anchor;
    if (anchor.y() < available.top())
        return {anchor.x(), available.top()};
    if (anchor.y() > available.bottom())
        return {anchor.x(), available.bottom() + 1 - menuSize.height()};
    if (anchor.x() < available.left())
        return {available.left(), anchor.y()};
    return {available.right() + 1 - menuSize.width(), anchor.y()};
}

void StatusItem::showMenuAt(const QPoint& position) {
    if (!m_menu)
        return;
    // The work area leaves out the panels (where the window manager says where they are).
    const QScreen* screen = QGuiApplication::screenAt(position);
    // Off every screen the rectangle is invalid, and menuPosition() then returns the click
    // position unchanged.
    const QRect available = screen ? screen->availableGeometry() : QRect();
    m_menu->ensurePolished();
    m_menu->popup(menuPosition(position, m_menu->sizeHint(), available));
}

void StatusItem::setImage(const QString& symbolName) {
    if (symbolName == m_image)
        return;
    m_image = symbolName;
    if (m_sni)
        m_sni->setSymbol(symbolName);
    m_trayIcon.setSymbol(symbolName);
    scheduleTrayUpdate();
}

void StatusItem::setTitle(const QString& title) {
    if (title == m_title)
        return;
    m_title = title;
    if (m_sni)
        m_sni->setTitle(title);
    scheduleTrayUpdate();
}

void StatusItem::setAccessibilityLabel(const QString& label) {
    if (label == m_label)
        return;
    m_label = label;
    if (m_sni)
        m_sni->setAccessibleDescription(label);
    scheduleTrayUpdate();
}

void StatusItem::setMinutesLeft(int minutes) {
    if (minutes == m_minutes)
        return;
    m_minutes = minutes;
    if (m_sni)
        m_sni->setMinutesLeft(minutes);
    m_trayIcon.setMinutes(minutes);
    scheduleTrayUpdate();
}

void StatusItem::setToolTipText(const QString& text) {
    if (text == m_toolTipText)
        return;
    m_toolTipText = text;
    if (m_sni)
        m_sni->setToolTipText(text);
    scheduleTrayUpdate();
}

// Schedules no tray update, since StatusIcon holds the ring still until the minutes change. Values
// outside the range are clamped, so 1.02 is stored as 1.
void StatusItem::setProgress(double fractionGone) {
    m_progress = std::clamp(fractionGone, 0.0, 1.0);
    if (m_sni)
        m_sni->setProgress(m_progress);
    m_trayIcon.setProgress(m_progress);
}

void StatusItem::setPaused(bool on) {
    if (on == m_paused)
        return;
    m_paused = on;
    if (m_sni)
        m_sni->setPaused(on);
    m_trayIcon.setPaused(on);
    scheduleTrayUpdate();
}

void StatusItem::setMenu(std::unique_ptr<QMenu> menu) {
    m_exporter.reset();
    if (m_tray)
        m_tray->setContextMenu(menu.get());
    m_menu = std::move(menu);
    if (m_menu) {
        m_menu->installEventFilter(this);
        // After the rebuild that aboutToShow asks for: the submenus are new at each opening.
        connect(m_menu.get(), &QMenu::aboutToShow, this, [this] {
            for (QMenu* submenu : m_menu->findChildren<QMenu*>())
                submenu->installEventFilter(this);
        });
    }
    if (m_menu && m_itemBus) {
        m_exporter = std::make_unique<DBusMenuExporter>(m_menu.get(), m_itemBus.get());
        m_exporter->setHoldChangesWhileClosed(m_holdMenuChanges);
    }
}

void StatusItem::menuChanged() {
    if (m_exporter)
        m_exporter->refresh();
}

// An open popup has the keyboard, and Qt gives a popup's keys to no action's shortcut: the
// keys drawn beside the rows of the menu drawn here are made to act by hand, as a click would.
bool StatusItem::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress || !m_menu || !qobject_cast<QMenu*>(watched))
        return false;
    const QKeySequence keys(static_cast<QKeyEvent*>(event)->keyCombination());
    for (QAction* action : m_menu->actions()) {
        if (!action->isVisible() || !action->isEnabled() || action->shortcut().isEmpty() ||
            action->shortcut().matches(keys) != QKeySequence::ExactMatch)
            continue;
        while (QWidget* popup = QApplication::activePopupWidget())
            popup->close();
        action->trigger();
        return true;
    }
    return false;
}

QString StatusItem::toolTip() const {
    return m_toolTipText.isEmpty() ? m_label : m_toolTipText;
}

void StatusItem::scheduleTrayUpdate() {
    // Image, title and label change together; the tray icon takes them once per turn of the
    // run loop, as they stand by then, and is redrawn only when its look changed.
    if (!m_tray || m_trayUpdatePending)
        return;
    m_trayUpdatePending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the tray is tested, since the icon may have been dropped while this
            // call was queued; a flag left set would block every later update.
            m_trayUpdatePending = false;
            if (!m_tray)
                return;
            if (m_trayIcon.refresh())
                m_tray->setIcon(m_trayIcon.icon());
            m_tray->setToolTip(toolTip());
        },
        Qt::QueuedConnection);
}
