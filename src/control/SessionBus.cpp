/*
 * Settles which session bus address the process uses and writes it to the environment. settle()
 * passes the environment to find(), which filters an address that is set or else checks for the
 * user's socket and builds an address with escaped(). Found carries either an address or the
 * reason there is none.
 */
#include "control/SessionBus.h"

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace SessionBus {

std::string escaped(const std::string& value) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (const char c : value) {
        // Unsigned, since a byte above 0x7f could otherwise be negative and index outside hex. A
        // space (0x20) becomes "%20".
        const auto byte = static_cast<unsigned char>(c);
        const bool plain = (byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'z') ||
                           (byte >= 'A' && byte <= 'Z') || byte == '-' || byte == '_' ||
                           byte == '/' || byte == '.' || byte == '\\' || byte == '*';
        if (plain) {
            out += c;
        } else {
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 0xf];
        }
    }
    return out;
}

Found find(const char* address, const char* runtimeDir, uid_t user) {
    Found found;
    if (address && *address) {
        // A list of addresses tried in turn; an autolaunch: entry among them would start a bus
        // once the others fail.
        const std::string all(address);
        std::string kept;
        // The last entry sets end to the size, so start passes it and the loop ends.
        // "autolaunch:;unix:path=/a" leaves "unix:path=/a"; empty entries are dropped too.
        for (size_t start = 0; start <= all.size();) {
            size_t end = all.find(';', start);
            if (end == std::string::npos)
                end = all.size();
            const std::string entry = all.substr(start, end - start);
            if (!entry.empty() && entry.rfind("autolaunch:", 0) != 0)
                kept += (kept.empty() ? "" : ";") + entry;
            start = end + 1;
        }
        // Only the whole value counts: noBusAddress beside another entry is kept as part of the
        // list.
        if (kept == noBusAddress)
            found.missing = Missing::disabled;
        else if (kept.empty())
            found.missing = Missing::onlyAutolaunch;
        else
            found.address = kept;
        return found;
    }
    if (!runtimeDir || *runtimeDir != '/') {
        found.missing = Missing::runtimeDir;
        return found;
    }
    found.place = std::string(runtimeDir) + "/bus";
    struct stat st = {};
    if (::stat(found.place.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != user) {
        found.missing = Missing::socket;
        return found;
    }
    found.address = "unix:path=" + escaped(found.place);
    return found;
}

// Call it before anything connects to the bus or starts a program, as those read the variable. A
// program started after a failure finds noBusAddress there, and its own settle() reports disabled.
Found settle() {
    const Found found =
        find(std::getenv("DBUS_SESSION_BUS_ADDRESS"), std::getenv("XDG_RUNTIME_DIR"), ::getuid());
    ::setenv("DBUS_SESSION_BUS_ADDRESS",
             found.missing == Missing::nothing ? found.address.c_str() : noBusAddress, 1);
    return found;
}

} // namespace SessionBus
