#pragma once

#include "system/IdleMonitor.h"

#include <QByteArray>
#include <QDBusConnection>

#include <memory>
#include <vector>

// The sources of idle time a desktop may offer.
namespace IdleSources {
// Those worth trying in this session, best first: GNOME's idle monitor, the screen saver
// service (KDE answers it), then the display's own: the compositor's idle notifications in a
// Wayland session, the X server's screen saver extension otherwise (in a Wayland session the X
// server sees only the input given to X programs).
std::vector<std::unique_ptr<IdleSource>> forSession();

// org.gnome.Mutter.IdleMonitor: asked, and it tells of idleness and of returning input itself.
std::unique_ptr<IdleSource> mutter(const QDBusConnection& bus);
// GetSessionIdleTime of org.freedesktop.ScreenSaver, in milliseconds as KDE answers it; asked.
std::unique_ptr<IdleSource> screenSaver(const QDBusConnection& bus);
// The MIT-SCREEN-SAVER extension on a connection of its own to display (empty: $DISPLAY);
// asked.
std::unique_ptr<IdleSource> x11(const QByteArray& display = {});
// ext-idle-notify-v1, else org_kde_kwin_idle (which wlroots before 0.16, so sway 1.7, offers
// instead), on a connection of its own to display (empty: $WAYLAND_DISPLAY). It tells of
// idleness and return, and cannot be asked: an absence is counted from startWatch() at the
// earliest, and reported as lasting the threshold.
std::unique_ptr<IdleSource> wayland(const QByteArray& display = {});
} // namespace IdleSources
