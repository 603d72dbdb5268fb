#include "control/QuickStatus.h"

#include "platform/LazyLibrary.h"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>

namespace {
// libsystemd is opened when the status is asked for, not when the command starts: a plain
// launch, which hands over to the tray program at once, would pay for loading it and the
// libraries it needs for nothing.
struct SdBus {
    decltype(&::sd_bus_open_user) sd_bus_open_user = nullptr;
    decltype(&::sd_bus_get_unique_name) sd_bus_get_unique_name = nullptr;
    decltype(&::sd_bus_message_new_method_call) sd_bus_message_new_method_call = nullptr;
    decltype(&::sd_bus_message_set_auto_start) sd_bus_message_set_auto_start = nullptr;
    decltype(&::sd_bus_message_append) sd_bus_message_append = nullptr;
    decltype(&::sd_bus_call) sd_bus_call = nullptr;
    decltype(&::sd_bus_error_free) sd_bus_error_free = nullptr;
    decltype(&::sd_bus_message_read) sd_bus_message_read = nullptr;
    decltype(&::sd_bus_message_unref) sd_bus_message_unref = nullptr;
    decltype(&::sd_bus_flush_close_unref) sd_bus_flush_close_unref = nullptr;

    // Null when the library or one of its functions is missing.
    static const SdBus* load() {
        return LazyLibrary::load<SdBus>("libsystemd.so.0", [](LazyLibrary& library, SdBus& f) {
            return POMARI_RESOLVE(library, f, sd_bus_open_user) &&
                   POMARI_RESOLVE(library, f, sd_bus_get_unique_name) &&
                   POMARI_RESOLVE(library, f, sd_bus_message_new_method_call) &&
                   POMARI_RESOLVE(library, f, sd_bus_message_set_auto_start) &&
                   POMARI_RESOLVE(library, f, sd_bus_message_append) &&
                   POMARI_RESOLVE(library, f, sd_bus_call) &&
                   POMARI_RESOLVE(library, f, sd_bus_error_free) &&
                   POMARI_RESOLVE(library, f, sd_bus_message_read) &&
                   POMARI_RESOLVE(library, f, sd_bus_message_unref) &&
                   POMARI_RESOLVE(library, f, sd_bus_flush_close_unref);
        });
    }
};

struct BusUnref {
    const SdBus* sd;
    void operator()(sd_bus* bus) const { sd->sd_bus_flush_close_unref(bus); }
};
struct MessageUnref {
    const SdBus* sd;
    void operator()(sd_bus_message* message) const { sd->sd_bus_message_unref(message); }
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
    if (sd->sd_bus_open_user(&opened) < 0)
        return std::nullopt;
    const Bus bus(opened, BusUnref{sd});
    // Waits for the bus's greeting, so that a silent bus is told from a silent Pomari.
    const char* unique = nullptr;
    if (sd->sd_bus_get_unique_name(bus.get(), &unique) < 0)
        return std::nullopt;
    watch(Step::pomari);
    sd_bus_message* made = nullptr;
    if (sd->sd_bus_message_new_method_call(bus.get(), &made, "org.pomari.Pomari",
                                           "/org/pomari/Pomari", "org.freedesktop.DBus.Properties",
                                           "Get") < 0)
        return std::nullopt;
    const Message call(made, MessageUnref{sd});
    // Asking for the status never starts Pomari.
    if (sd->sd_bus_message_set_auto_start(call.get(), 0) < 0 ||
        sd->sd_bus_message_append(call.get(), "ss", "org.pomari.Pomari", "StatusText") < 0)
        return std::nullopt;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* answered = nullptr;
    // The bus's own limit (25 s) is left to the caller's, which is shorter.
    const int r = sd->sd_bus_call(bus.get(), call.get(), 0, &error, &answered);
    sd->sd_bus_error_free(&error);
    if (r < 0)
        return std::nullopt;
    const Message reply(answered, MessageUnref{sd});
    const char* text = nullptr;
    if (sd->sd_bus_message_read(reply.get(), "v", "s", &text) < 0 || !text)
        return std::nullopt;
    return std::string(text);
}
