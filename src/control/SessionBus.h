#pragma once

// Where the session bus is, decided once at start and written back to DBUS_SESSION_BUS_ADDRESS,
// which every D-Bus library in the process (Qt's, sd-bus, the accessibility bridge's) and every
// program it starts then read. libdbus falls back to "autolaunch:" where the address is unset,
// which starts a private bus through the X server: a Pomari on it would be a second timer that
// no other program reaches, and the bus would outlive it. Nothing here may include a Qt header.

#include <string>
#include <sys/types.h>

namespace SessionBus {
// What stands in the variable when there is no bus: no library knows the transport, so every
// connection fails at once and none goes looking for a bus of its own.
inline constexpr const char* noBusAddress = "disabled:";

enum class Missing {
    nothing,        // address holds the bus's address
    runtimeDir,     // no address set, and no XDG_RUNTIME_DIR to look in
    socket,         // no address set, and nothing listening at place
    onlyAutolaunch, // the address set names only autolaunch:
    disabled        // the address set is noBusAddress: no bus, on purpose
};

struct Found {
    std::string address;
    Missing missing = Missing::nothing;
    // Where the bus was looked for ($XDG_RUNTIME_DIR/bus), for the message.
    std::string place;
};

// The address to use, from the variable's value (null when unset) and the runtime directory:
// the variable without its autolaunch: entries, or else the user's bus at
// $XDG_RUNTIME_DIR/bus, as libdbus and sd-bus look for it (a socket the user owns).
Found find(const char* address, const char* runtimeDir, uid_t user);

// find() on this process's environment, written back to DBUS_SESSION_BUS_ADDRESS (noBusAddress
// when there is none).
Found settle();

// A path as a D-Bus address value carries it.
std::string escaped(const std::string& value);
} // namespace SessionBus
