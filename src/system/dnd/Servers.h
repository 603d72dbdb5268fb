#pragma once

#include "system/DoNotDisturb.h"

#include <QDBusConnection>
#include <QString>

#include <memory>

struct DesktopProfile;

namespace dnd {

class Switch;

// A notification server whose do-not-disturb Pomari can switch: a row of the table of desktops
// (resources/desktops.json) with a "doNotDisturb" entry.
struct Server {
    DoNotDisturb::Backend backend;
    // In the defaults store: the server's program, which outlives the wording of the menu.
    QString id;
    // The desktop's name as the menu gives it.
    QString label;
    const DesktopProfile* profile;
};

// The server that gives this name and vendor in GetServerInformation; null for one without a
// do-not-disturb Pomari knows.
const Server* serverFor(const QString& name, const QString& vendor);
// Null for an id no server has.
const Server* serverWithId(const QString& id);

// The switch of server's do-not-disturb. reason is what the desktop may show about it.
std::shared_ptr<Switch> makeSwitch(const Server& server, const QDBusConnection& bus,
                                   QObject* context, const QString& reason = {});

} // namespace dnd
