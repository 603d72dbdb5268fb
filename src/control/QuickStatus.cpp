#include "control/QuickStatus.h"

#include <systemd/sd-bus.h>

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <type_traits>

namespace {
// libsystemd is opened when the status is asked for, not when the command starts: a plain
// launch, which hands over to the tray program at once, would pay for loading it and the
// libraries it needs for nothing.
struct SdBus {
    decltype(&sd_bus_open_user) openUser = nullptr;
    decltype(&sd_bus_get_unique_name) uniqueName = nullptr;
    decltype(&sd_bus_message_new_method_call) newMethodCall = nullptr;
    decltype(&sd_bus_message_set_auto_start) setAutoStart = nullptr;
    decltype(&sd_bus_message_append) append = nullptr;
    decltype(&sd_bus_call) call = nullptr;
    decltype(&sd_bus_error_free) errorFree = nullptr;
    decltype(&sd_bus_message_read) read = nullptr;
    decltype(&sd_bus_message_unref) messageUnref = nullptr;
    decltype(&sd_bus_flush_close_unref) flushCloseUnref = nullptr;

    // Null when the library or one of its functions is missing.
    static const SdBus* load() {
        static const SdBus loaded = [] {
            SdBus f;
            void* library = ::dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);
            if (!library)
                return f;
            const auto resolve = [library](auto& function, const char* name) {
                function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(
                    ::dlsym(library, name));
                return function != nullptr;
            };
            if (!(resolve(f.openUser, "sd_bus_open_user") &&
                  resolve(f.uniqueName, "sd_bus_get_unique_name") &&
                  resolve(f.newMethodCall, "sd_bus_message_new_method_call") &&
                  resolve(f.setAutoStart, "sd_bus_message_set_auto_start") &&
                  resolve(f.append, "sd_bus_message_append") && resolve(f.call, "sd_bus_call") &&
                  resolve(f.errorFree, "sd_bus_error_free") &&
                  resolve(f.read, "sd_bus_message_read") &&
                  resolve(f.messageUnref, "sd_bus_message_unref") &&
                  resolve(f.flushCloseUnref, "sd_bus_flush_close_unref")))
                f.openUser = nullptr;
            return f;
        }();
        return loaded.openUser ? &loaded : nullptr;
    }
};

struct BusUnref {
    const SdBus* sd;
    void operator()(sd_bus* bus) const { sd->flushCloseUnref(bus); }
};
struct MessageUnref {
    const SdBus* sd;
    void operator()(sd_bus_message* message) const { sd->messageUnref(message); }
};
using Bus = std::unique_ptr<sd_bus, BusUnref>;
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;
} // namespace

int QuickStatus::timeoutMs(const char* setting) {
    if (!setting || !*setting)
        return defaultTimeoutMs;
    char* end = nullptr;
    const double seconds = std::strtod(setting, &end);
    if (*end != '\0' || !std::isfinite(seconds) || !(seconds > 0) || seconds > 24 * 60 * 60)
        return defaultTimeoutMs;
    return std::max(1, static_cast<int>(seconds * 1000));
}

std::optional<std::string> QuickStatus::read(StepWatch watch) {
    watch(Step::bus);
    const SdBus* sd = SdBus::load();
    if (!sd)
        return std::nullopt;
    sd_bus* opened = nullptr;
    if (sd->openUser(&opened) < 0)
        return std::nullopt;
    const Bus bus(opened, BusUnref{sd});
    // Waits for the bus's greeting, so that a silent bus is told from a silent Pomari.
    const char* unique = nullptr;
    if (sd->uniqueName(bus.get(), &unique) < 0)
        return std::nullopt;
    watch(Step::pomari);
    sd_bus_message* made = nullptr;
    if (sd->newMethodCall(bus.get(), &made, "org.pomari.Pomari", "/org/pomari/Pomari",
                          "org.freedesktop.DBus.Properties", "Get") < 0)
        return std::nullopt;
    const Message call(made, MessageUnref{sd});
    // Asking for the status never starts Pomari.
    if (sd->setAutoStart(call.get(), 0) < 0 ||
        sd->append(call.get(), "ss", "org.pomari.Pomari", "StatusText") < 0)
        return std::nullopt;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* answered = nullptr;
    // The bus's own limit (25 s) is left to the caller's, which is shorter.
    const int r = sd->call(bus.get(), call.get(), 0, &error, &answered);
    sd->errorFree(&error);
    if (r < 0)
        return std::nullopt;
    const Message reply(answered, MessageUnref{sd});
    const char* text = nullptr;
    if (sd->read(reply.get(), "v", "s", &text) < 0 || !text)
        return std::nullopt;
    return std::string(text);
}
