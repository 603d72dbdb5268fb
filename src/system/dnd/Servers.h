#pragma once

#include "system/DoNotDisturb.h"

#include <QDBusConnection>
#include <QString>

#include <memory>

namespace dnd {

class Switch;

// A notification server whose do-not-disturb Pomari can switch.
struct Server {
    DoNotDisturb::Backend backend;
    // In the defaults store: the server's program, which outlives the wording of the menu.
    const char* id;
    // The desktop's name as the menu gives it.
    const char* label;
};

const Server* server(DoNotDisturb::Backend backend);
// Null for an id no server has.
const Server* serverWithId(const QString& id);
// The backend for the name and vendor a server gives in GetServerInformation.
DoNotDisturb::Backend backendFor(const QString& name, const QString& vendor);

// The switch of backend's do-not-disturb; null for none. reason is what the desktop may show
// about it.
std::shared_ptr<Switch> makeSwitch(DoNotDisturb::Backend backend, const QDBusConnection& bus,
                                   QObject* context, const QString& reason = {});

} // namespace dnd
