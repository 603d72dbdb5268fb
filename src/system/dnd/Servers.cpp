/*
 * Turns the rows of the desktop table that have a do-not-disturb entry into a list of servers, and
 * turns one of those rows into the switch that works it. The list is built at the first lookup and
 * not altered afterwards, so the pointers that the lookups return stay usable. A caller finds its
 * row by what the server reports of itself or by a stored id, then passes it to makeSwitch, which
 * reads the kind and its parameters through the row's profile.
 */
#include "system/dnd/Servers.h"

#include "platform/DesktopProfiles.h"
#include "system/dnd/DunstSwitch.h"
#include "system/dnd/GSettingsSwitch.h"
#include "system/dnd/MakoSwitch.h"
#include "system/dnd/PlasmaSwitch.h"
#include "system/dnd/XfconfSwitch.h"

#include <vector>

namespace dnd {
namespace {
using Backend = DoNotDisturb::Backend;

// The servers DoNotDisturb::Backend names; any other row of the table is Backend::other.
Backend backendOf(const QString& id) {
    const struct {
        const char* id;
        Backend backend;
    } named[] = {
        {"gnome-shell", Backend::gnomeShell},
        {"xfce4-notifyd", Backend::xfce},
        {"mate-notification-daemon", Backend::mate},
        {"plasma", Backend::plasma},
        {"dunst", Backend::dunst},
        {"mako", Backend::mako},
    };
    for (const auto& n : named) {
        if (id == QLatin1String(n.id))
            return n.backend;
    }
    return Backend::other;
}

const std::vector<Server>& servers() {
    static const std::vector<Server> list = [] {
        std::vector<Server> found;
        for (const DesktopProfile& profile : DesktopProfiles::all()) {
            // Profiles without the entry are left out here, which is why the other functions read
            // profile->doNotDisturb without a check. The row keeps the profile's address, so the
            // table must outlive this list.
            if (const auto& dnd = profile.doNotDisturb)
                found.push_back({backendOf(dnd->server), dnd->server, dnd->label, &profile});
        }
        return found;
    }();
    return list;
}

// A key missing from the entry gives an empty string, not an error.
QString parameter(const Server& server, const char* key) {
    return server.profile->doNotDisturb->entry.value(QLatin1String(key)).toString();
}
} // namespace

const Server* serverFor(const QString& name, const QString& vendor) {
    if (name.isEmpty())
        return nullptr;
    for (const Server& s : servers()) {
        const DesktopProfile::DoNotDisturb& dnd = *s.profile->doNotDisturb;
        // A row without a vendor accepts every vendor. The first match wins, so the table's order
        // decides between rows sharing a name.
        if (name == dnd.serverName && (dnd.vendor.isEmpty() || vendor == dnd.vendor))
            return &s;
    }
    return nullptr;
}

const Server* serverWithId(const QString& id) {
    for (const Server& s : servers()) {
        if (id == s.id)
            return &s;
    }
    return nullptr;
}

std::shared_ptr<Switch> makeSwitch(const Server& server, const QDBusConnection& bus,
                                   QObject* context, const QString& reason) {
    const QString& kind = server.profile->doNotDisturb->switchKind;
    if (kind == QLatin1String("gsettings")) {
        const bool inverted =
            server.profile->doNotDisturb->entry.value(QLatin1String("inverted")).toBool();
        return std::make_shared<GSettingsSwitch>(bus, context, parameter(server, "schema").toUtf8(),
                                                 parameter(server, "key").toUtf8(), inverted);
    }
    if (kind == QLatin1String("xfconf"))
        return std::make_shared<XfconfSwitch>(bus, context, parameter(server, "channel"),
                                              parameter(server, "property"));
    if (kind == QLatin1String("inhibition"))
        return std::make_shared<PlasmaSwitch>(bus, context, reason);
    if (kind == QLatin1String("dunstPaused"))
        return std::make_shared<DunstSwitch>(bus, context);
    // The table knows no other kind.
    return std::make_shared<MakoSwitch>(bus, context, parameter(server, "mode"));
}

} // namespace dnd
