#include "control/QuickStatus.h"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

namespace {
struct BusUnref {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageUnref {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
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
    sd_bus* opened = nullptr;
    if (sd_bus_open_user(&opened) < 0)
        return std::nullopt;
    const Bus bus(opened);
    // Waits for the bus's greeting, so that a silent bus is told from a silent Pomari.
    const char* unique = nullptr;
    if (sd_bus_get_unique_name(bus.get(), &unique) < 0)
        return std::nullopt;
    watch(Step::pomari);
    sd_bus_message* made = nullptr;
    if (sd_bus_message_new_method_call(bus.get(), &made, "org.pomari.Pomari", "/org/pomari/Pomari",
                                       "org.freedesktop.DBus.Properties", "Get") < 0)
        return std::nullopt;
    const Message call(made);
    // Asking for the status never starts Pomari.
    if (sd_bus_message_set_auto_start(call.get(), 0) < 0 ||
        sd_bus_message_append(call.get(), "ss", "org.pomari.Pomari", "StatusText") < 0)
        return std::nullopt;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* answered = nullptr;
    // The bus's own limit (25 s) is left to the caller's, which is shorter.
    const int r = sd_bus_call(bus.get(), call.get(), 0, &error, &answered);
    sd_bus_error_free(&error);
    if (r < 0)
        return std::nullopt;
    const Message reply(answered);
    const char* text = nullptr;
    if (sd_bus_message_read(reply.get(), "v", "s", &text) < 0 || !text)
        return std::nullopt;
    return std::string(text);
}
