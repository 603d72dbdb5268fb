#include "system/dnd/Servers.h"

#include "system/dnd/DunstSwitch.h"
#include "system/dnd/GSettingsSwitch.h"
#include "system/dnd/MakoSwitch.h"
#include "system/dnd/PlasmaSwitch.h"
#include "system/dnd/XfconfSwitch.h"

namespace dnd {
namespace {
using Backend = DoNotDisturb::Backend;

constexpr Server servers[] = {
    {Backend::gnomeShell, "gnome-shell", "GNOME Shell"},
    {Backend::xfce, "xfce4-notifyd", "Xfce"},
    {Backend::mate, "mate-notification-daemon", "MATE"},
    {Backend::plasma, "plasma", "KDE Plasma"},
    {Backend::dunst, "dunst", "dunst"},
    {Backend::mako, "mako", "mako"},
};
} // namespace

const Server* server(Backend backend) {
    for (const Server& s : servers) {
        if (s.backend == backend)
            return &s;
    }
    return nullptr;
}

const Server* serverWithId(const QString& id) {
    for (const Server& s : servers) {
        if (id == QLatin1String(s.id))
            return &s;
    }
    return nullptr;
}

Backend backendFor(const QString& name, const QString& vendor) {
    // As the servers give them: gnome-shell/GNOME (GNOME's older notification-daemon says
    // "Notification Daemon"/GNOME, and ignores show-banners), Xfce Notify Daemon/Xfce,
    // Notification Daemon/MATE, Plasma/KDE, dunst/knopwob, mako/emersion.
    if (name == QLatin1String("gnome-shell"))
        return Backend::gnomeShell;
    if (name == QLatin1String("Xfce Notify Daemon"))
        return Backend::xfce;
    if (vendor == QLatin1String("MATE") && name == QLatin1String("Notification Daemon"))
        return Backend::mate;
    if (name == QLatin1String("Plasma") && vendor == QLatin1String("KDE"))
        return Backend::plasma;
    if (name == QLatin1String("dunst"))
        return Backend::dunst;
    if (name == QLatin1String("mako"))
        return Backend::mako;
    return Backend::none;
}

std::shared_ptr<Switch> makeSwitch(Backend backend, const QDBusConnection& bus, QObject* context,
                                   const QString& reason) {
    switch (backend) {
    case Backend::gnomeShell:
        return std::make_shared<GSettingsSwitch>(bus, context, "org.gnome.desktop.notifications",
                                                 "show-banners", true);
    case Backend::mate:
        return std::make_shared<GSettingsSwitch>(bus, context, "org.mate.NotificationDaemon",
                                                 "do-not-disturb", false);
    case Backend::xfce:
        return std::make_shared<XfconfSwitch>(bus, context, QStringLiteral("xfce4-notifyd"),
                                              QStringLiteral("/do-not-disturb"));
    case Backend::plasma:
        return std::make_shared<PlasmaSwitch>(bus, context, reason);
    case Backend::dunst:
        return std::make_shared<DunstSwitch>(bus, context);
    case Backend::mako:
        return std::make_shared<MakoSwitch>(bus, context, QStringLiteral("do-not-disturb"));
    case Backend::none:
        break;
    }
    return nullptr;
}

} // namespace dnd
