#include "tray/ItemBus.h"

#include <QLoggingCategory>
#include <QSocketNotifier>
#include <QTimer>

#include <systemd/sd-bus.h>

#include <malloc.h>
#include <poll.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {
Q_LOGGING_CATEGORY(lcItemBus, "pomari.tray.bus")

struct PendingAnswer {
    ItemBus::Answer done;
};

int answered(sd_bus_message* reply, void* userdata, sd_bus_error*) {
    const auto* pending = static_cast<PendingAnswer*>(userdata);
    if (pending->done)
        pending->done(reply);
    return 1;
}

void forgetAnswer(void* userdata) {
    delete static_cast<PendingAnswer*>(userdata);
}

std::int64_t monotonicMicroseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}
} // namespace

// Calls that arrive while answers pile up unsent.
struct ItemBusScreen {
    static int screen(sd_bus_message* message, void* userdata, sd_bus_error* error);
};

std::unique_ptr<ItemBus> ItemBus::openSession() {
    sd_bus* bus = nullptr;
    // Connects the socket and starts the handshake; what is sent meanwhile waits in sd-bus's
    // queue until the bus has said hello.
    const int r = sd_bus_open_user(&bus);
    if (r < 0) {
        qCInfo(lcItemBus) << "no session bus for the status item:" << strerror(-r);
        return nullptr;
    }
    return std::unique_ptr<ItemBus>(new ItemBus(bus));
}

ItemBus::ItemBus(sd_bus* bus) : m_bus(bus) {
    const int fd = sd_bus_get_fd(m_bus);
    m_readable = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    connect(m_readable.get(), &QSocketNotifier::activated, this, &ItemBus::process);
    m_writable = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
    m_writable->setEnabled(false);
    connect(m_writable.get(), &QSocketNotifier::activated, this, &ItemBus::process);
    m_timeout = std::make_unique<QTimer>();
    m_timeout->setSingleShot(true);
    connect(m_timeout.get(), &QTimer::timeout, this, &ItemBus::process);
    // The rest of a turn's work, at the next turn.
    m_more = std::make_unique<QTimer>();
    m_more->setSingleShot(true);
    m_more->setInterval(0);
    connect(m_more.get(), &QTimer::timeout, this, &ItemBus::process);
    if (sd_bus_add_filter(m_bus, &m_screen, &ItemBusScreen::screen, this) < 0)
        m_screen = nullptr;
    watch();
}

int ItemBusScreen::screen(sd_bus_message* message, void* userdata, sd_bus_error*) {
    if (!sd_bus_message_is_method_call(message, nullptr, nullptr))
        return 0;
    // Handled only while the queue is short; past the mark a call comes here only as the one
    // message a write that the socket took lets in.
    return static_cast<ItemBus*>(userdata)->queued() >= ItemBus::dropCallsAtQueued ? 1 : 0;
}

std::uint64_t ItemBus::queued() const {
    std::uint64_t count = 0;
    return sd_bus_get_n_queued_write(m_bus, &count) < 0 ? 0 : count;
}

ItemBus::~ItemBus() {
    if (m_screen)
        sd_bus_slot_unref(m_screen);
    m_readable.reset();
    m_writable.reset();
    // What is queued still goes out (the last signals, an answer); the bus then releases the
    // item's name with the connection.
    sd_bus_flush_close_unref(m_bus);
}

bool ItemBus::emitSignal(const char* path, const char* interface, const char* name,
                         const QByteArrayList& utf8Arguments) {
    sd_bus_message* message = nullptr;
    if (sd_bus_message_new_signal(m_bus, &message, path, interface, name) < 0)
        return false;
    bool ok = true;
    for (const QByteArray& text : utf8Arguments)
        ok = ok && sd_bus_message_append_basic(message, 's', text.constData()) >= 0;
    ok = ok && send(message);
    sd_bus_message_unref(message);
    return ok;
}

bool ItemBus::send(sd_bus_message* message) {
    const int r = sd_bus_send(m_bus, message, nullptr);
    if (r < 0) {
        qCDebug(lcItemBus) << "not sent:" << strerror(-r);
        return false;
    }
    watch();
    return true;
}

bool ItemBus::call(sd_bus_message* message, Answer done) {
    sd_bus_slot* slot = nullptr;
    auto* pending = new PendingAnswer{std::move(done)};
    const int r = sd_bus_call_async(m_bus, &slot, message, &answered, pending, 0);
    if (r < 0) {
        delete pending;
        qCDebug(lcItemBus) << "call not sent:" << strerror(-r);
        return false;
    }
    // The slot owns the answer from here on, and lives as long as the connection or the call.
    sd_bus_slot_set_destroy_callback(slot, &forgetAnswer);
    sd_bus_slot_set_floating(slot, 1);
    sd_bus_slot_unref(slot);
    watch();
    return true;
}

void ItemBus::process() {
    // A handler that ends up here again (a nested run loop) leaves the rest to the outer turn.
    if (m_processing)
        return;
    m_processing = true;
    int r = 0;
    int handled = 0;
    // The first step writes what the socket takes, and may take in one call; while answers pile
    // up unsent, the other calls wait in the socket and at the bus.
    do {
        r = sd_bus_process(m_bus, nullptr);
    } while (r > 0 && ++handled < messagesPerTurn && queued() < holdCallsAtQueued);
    m_processing = false;
    if (r < 0) {
        qCInfo(lcItemBus) << "the status item's bus connection ended:" << strerror(-r);
        m_readable->setEnabled(false);
        m_writable->setEnabled(false);
        m_timeout->stop();
        m_more->stop();
        return;
    }
    // What sd-bus has read already waits in its own queue, unseen by the socket's notifier.
    m_moreWaiting = r > 0 && handled == messagesPerTurn;
    const std::uint64_t waiting = queued();
    if (waiting >= holdCallsAtQueued) {
        m_backedUp = true;
    } else if (m_backedUp && waiting == 0) {
        // What the backlog held goes back to the system, not only to the allocator.
        m_backedUp = false;
        malloc_trim(0);
    }
    watch();
}

void ItemBus::watch() {
    if (!m_readable)
        return;
    const int events = sd_bus_get_events(m_bus);
    if (events < 0)
        return;
    m_writable->setEnabled(events & POLLOUT);
    const bool holding = queued() >= holdCallsAtQueued;
    m_readable->setEnabled(!holding);
    if (holding)
        m_more->stop();
    else if (m_moreWaiting)
        m_more->start();
    std::uint64_t until = 0;
    if (sd_bus_get_timeout(m_bus, &until) < 0 || until == UINT64_MAX) {
        m_timeout->stop();
        return;
    }
    const std::int64_t left = std::int64_t(until) - monotonicMicroseconds();
    const int milliseconds = left <= 0 ? 0 : int(std::min<std::int64_t>(left / 1000 + 1, 1 << 30));
    // Rearmed only when the moment moves: the label's signal each second passes through here.
    if (!m_timeout->isActive() || std::abs(m_timeout->remainingTime() - milliseconds) > 1)
        m_timeout->start(milliseconds);
}
