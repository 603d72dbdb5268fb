// A misbehaving client of the exported menu, on the session bus of the environment:
//
//   keep SERVICE METHOD COUNT SECONDS   keeps COUNT calls of METHOD (AboutToShow or
//                                       AboutToShowGroup, for the root) outstanding, each answer
//                                       sending the next, for SECONDS; prints "flooding" at the
//                                       first answer and "answered N" at the end
//   burst SERVICE METHOD COUNT          sends COUNT calls at once and waits for every answer;
//                                       prints "answered N errors M"
//   unread SERVICE COUNT                sends COUNT whole-menu GetLayout calls, prints "sent",
//                                       and never reads an answer until standard input closes
#include <systemd/sd-bus.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {
const char* service = nullptr;
const char* method = nullptr;
long answered = 0;
long errors = 0;
bool flooding = false;

int newCall(sd_bus* bus, sd_bus_message** call, const char* member) {
    int r = sd_bus_message_new_method_call(bus, call, service, "/MenuBar", "com.canonical.dbusmenu",
                                           member);
    if (r < 0)
        return r;
    if (std::strcmp(member, "AboutToShow") == 0)
        return sd_bus_message_append(*call, "i", 0);
    if (std::strcmp(member, "AboutToShowGroup") == 0)
        return sd_bus_message_append(*call, "ai", 1, 0);
    return sd_bus_message_append(*call, "iias", 0, -1, 0);
}

int onAnswer(sd_bus_message* reply, void* keep, sd_bus_error*);

int ask(sd_bus* bus, bool keep) {
    sd_bus_message* call = nullptr;
    int r = newCall(bus, &call, method);
    if (r >= 0)
        r = sd_bus_call_async(bus, nullptr, call, &onAnswer, keep ? bus : nullptr, 0);
    sd_bus_message_unref(call);
    return r;
}

int onAnswer(sd_bus_message* reply, void* keep, sd_bus_error*) {
    ++answered;
    if (sd_bus_message_is_method_error(reply, nullptr))
        ++errors;
    if (!flooding) {
        flooding = true;
        std::printf("flooding\n");
        std::fflush(stdout);
    }
    if (keep)
        ask(static_cast<sd_bus*>(keep), true);
    return 1;
}

int run(sd_bus* bus, long count, const char* mode, double seconds) {
    using Clock = std::chrono::steady_clock;
    const bool keep = std::strcmp(mode, "keep") == 0;
    for (long i = 0; i < count; ++i)
        if (ask(bus, keep) < 0)
            return 1;
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (keep ? Clock::now() < end : answered < count) {
        const int r = sd_bus_process(bus, nullptr);
        if (r < 0)
            return 1;
        if (r == 0)
            sd_bus_wait(bus, 100000);
    }
    if (keep)
        std::printf("answered %ld errors %ld\n", answered, errors);
    else
        std::printf("answered %ld errors %ld\n", answered, errors);
    return 0;
}

int unread(sd_bus* bus, long count) {
    method = "GetLayout";
    for (long i = 0; i < count; ++i) {
        sd_bus_message* call = nullptr;
        int r = newCall(bus, &call, method);
        // With a cookie asked for: a call sent without one expects no reply.
        std::uint64_t cookie = 0;
        if (r >= 0)
            r = sd_bus_send(bus, call, &cookie);
        sd_bus_message_unref(call);
        if (r < 0)
            return 1;
    }
    // Writes only: what comes back stays in the socket.
    if (sd_bus_flush(bus) < 0)
        return 1;
    std::printf("sent\n");
    std::fflush(stdout);
    char byte = 0;
    while (read(0, &byte, 1) > 0) {
    }
    return 0;
}
} // namespace

int main(int argc, char** argv) {
    if (argc < 4)
        return 2;
    const char* mode = argv[1];
    service = argv[2];
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0)
        return 1;
    int status = 2;
    if (std::strcmp(mode, "unread") == 0) {
        status = unread(bus, std::atol(argv[3]));
    } else if (argc >= 5) {
        method = argv[3];
        status = run(bus, std::atol(argv[4]), mode, argc >= 6 ? std::atof(argv[5]) : 0);
    }
    std::fflush(stdout);
    sd_bus_close_unref(bus);
    return status;
}
