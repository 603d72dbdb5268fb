// The compositor's idle notifications (Wayland).
#include "system/DisplayIdle.h"
#include "system/IdleMonitor.h"

#include <QSocketNotifier>

#include "ext-idle-notify-v1-client-protocol.h"
#include "idle-client-protocol.h"
#include <wayland-client.h>

#include <cstdint>
#include <cstring>

using std::chrono::milliseconds;

namespace {
// A connection of its own: Qt 6.4 offers no public access to its Wayland display, and Qt may
// not be on Wayland at all.
class WaylandIdle final : public DisplayIdle {
public:
    WaylandIdle(QByteArray display, DisplayIdleEvents& events)
        : m_name(std::move(display)), m_events(events) {}
    // The notifier goes first so that no socket activity can reach dispatch() during teardown. The
    // proxies follow, the notification before the global that made it, and the connection last
    // because they all belong to it. Each pointer is tested since open() may have stopped early or
    // the compositor may lack that global.
    ~WaylandIdle() override {
        m_readable.reset();
        dropNotification();
        if (m_sync)
            wl_callback_destroy(m_sync);
        if (m_notifier)
            ext_idle_notifier_v1_destroy(m_notifier);
        if (m_kdeIdle)
            org_kde_kwin_idle_destroy(m_kdeIdle);
        if (m_seat)
            wl_seat_destroy(m_seat);
        if (m_registry)
            wl_registry_destroy(m_registry);
        if (m_display)
            wl_display_disconnect(m_display);
    }

    // Stays plain "wayland" until a protocol has been bound. With both bound the ext one is named,
    // the same choice startWatch() makes.
    QString name() const override {
        if (m_notifier)
            return QStringLiteral("wayland-ext-idle-notify");
        if (m_kdeIdle)
            return QStringLiteral("wayland-kde-idle");
        return QStringLiteral("wayland");
    }
    int features() const override { return IdleSource::notifies; }

    void open() override {
        // With no name given and neither variable set, libwayland would still try its default
        // socket, wayland-0, so this stops before connecting to a compositor nobody named.
        if (m_name.isEmpty() && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
            qEnvironmentVariableIsEmpty("WAYLAND_SOCKET")) {
            m_events.unusable(QStringLiteral("There is no Wayland compositor to ask."));
            return;
        }
        m_display = wl_display_connect(m_name.isEmpty() ? nullptr : m_name.constData());
        if (!m_display) {
            m_events.unusable(QStringLiteral("Cannot connect to the Wayland compositor."));
            return;
        }
        m_registry = wl_display_get_registry(m_display);
        wl_registry_add_listener(m_registry, &registryListener, this);
        // Its answer comes after every global has been announced.
        m_sync = wl_display_sync(m_display);
        wl_callback_add_listener(m_sync, &syncListener, this);
        m_readable =
            std::make_unique<QSocketNotifier>(wl_display_get_fd(m_display), QSocketNotifier::Read);
        QObject::connect(m_readable.get(), &QSocketNotifier::activated, [this] { dispatch(); });
        // Requests wait in a client-side buffer until flushed. Without this the compositor would
        // see neither the registry request nor the sync, and the socket would stay silent.
        wl_display_flush(m_display);
    }

    void startWatch(milliseconds threshold) override {
        // At most one notification exists at a time, so a new threshold replaces the old one.
        dropNotification();
        // m_opened also vouches for m_seat and at least one of the two idle globals being
        // non-null, which the code below relies on.
        if (!m_opened)
            return;
        // Both protocols take 32-bit milliseconds. A threshold of 5,000,000,000 ms becomes
        // 4,294,967,295, about 49 days, where a bare cast would wrap it to 705,032,704.
        const auto timeout = uint32_t(std::min<qint64>(threshold.count(), UINT32_MAX));
        if (m_notifier) {
            m_notification =
                ext_idle_notifier_v1_get_idle_notification(m_notifier, timeout, m_seat);
            ext_idle_notification_v1_add_listener(m_notification, &notificationListener, this);
        } else {
            m_kdeTimeout = org_kde_kwin_idle_get_idle_timeout(m_kdeIdle, m_seat, timeout);
            org_kde_kwin_idle_timeout_add_listener(m_kdeTimeout, &kdeTimeoutListener, this);
        }
        wl_display_flush(m_display);
    }

    // The notification object reports the return by itself.
    void watchForInput() override {}

    void stopWatch() override {
        dropNotification();
        // The destroy request has to be sent now, or the compositor would go on timing. There is
        // no connection to flush if open() never made one.
        if (m_display)
            wl_display_flush(m_display);
    }

private:
    // Reads what has arrived, never waiting for more, and handles it.
    void dispatch() {
        bool ok = true;
        // libwayland refuses to prepare a read while events are still queued, so those are
        // dispatched until it agrees. A successful prepare must be followed by a read, which the
        // next step does.
        while (ok && wl_display_prepare_read(m_display) != 0)
            ok = wl_display_dispatch_pending(m_display) >= 0;
        if (ok)
            ok = wl_display_read_events(m_display) >= 0 &&
                 wl_display_dispatch_pending(m_display) >= 0;
        if (ok) {
            // Sends whatever the handlers queued, such as the binds made in global().
            wl_display_flush(m_display);
            return;
        }
        // A closed socket keeps reporting itself readable, so the notifier would fire without end.
        // The test below needs m_sync as well, because once it is null globalsKnown() has already
        // given its verdict.
        m_readable->setEnabled(false);
        // Once open, a compositor that goes away takes the session along: nothing to report.
        if (!m_opened && m_sync)
            m_events.unusable(QStringLiteral("The Wayland compositor closed the connection."));
    }

    // Clears the pointers too, so calling it again, or with no watch running, does nothing.
    void dropNotification() {
        if (m_notification) {
            ext_idle_notification_v1_destroy(m_notification);
            m_notification = nullptr;
        }
        if (m_kdeTimeout) {
            org_kde_kwin_idle_timeout_release(m_kdeTimeout);
            m_kdeTimeout = nullptr;
        }
    }

    // Runs once, when the sync is answered, and settles whether this source can be used: it needs
    // a seat and one of the idle protocols. Nulling m_sync keeps the destructor from destroying
    // the callback twice.
    void globalsKnown() {
        wl_callback_destroy(m_sync);
        m_sync = nullptr;
        if (!m_seat) {
            m_events.unusable(QStringLiteral("The Wayland compositor has no seat."));
        } else if (!m_notifier && !m_kdeIdle) {
            m_events.unusable(QStringLiteral("The Wayland compositor does not tell applications "
                                             "when input is idle."));
        } else {
            // Set before the event goes out, so that a handler calling startWatch() at once is not
            // turned away.
            m_opened = true;
            m_events.opened();
        }
    }

    static void global(void* data, wl_registry* registry, uint32_t id, const char* interface,
                       uint32_t) {
        auto* self = static_cast<WaylandIdle*>(data);
        // The first seat announced is the one watched; a further seat matches none of the
        // branches. Everything is bound at version 1, which any compositor announcing the global
        // supports.
        if (!self->m_seat && std::strcmp(interface, wl_seat_interface.name) == 0)
            self->m_seat =
                static_cast<wl_seat*>(wl_registry_bind(registry, id, &wl_seat_interface, 1));
        else if (std::strcmp(interface, ext_idle_notifier_v1_interface.name) == 0)
            self->m_notifier = static_cast<ext_idle_notifier_v1*>(
                wl_registry_bind(registry, id, &ext_idle_notifier_v1_interface, 1));
        else if (std::strcmp(interface, org_kde_kwin_idle_interface.name) == 0)
            self->m_kdeIdle = static_cast<org_kde_kwin_idle*>(
                wl_registry_bind(registry, id, &org_kde_kwin_idle_interface, 1));
    }
    // Does nothing, yet has to be there: libwayland aborts on an event whose listener entry is
    // null.
    static void globalRemove(void*, wl_registry*, uint32_t) {}
    static void syncDone(void* data, wl_callback*, uint32_t) {
        static_cast<WaylandIdle*>(data)->globalsKnown();
    }
    static void idled(void* data, ext_idle_notification_v1*) {
        static_cast<WaylandIdle*>(data)->m_events.idleReached();
    }
    static void resumed(void* data, ext_idle_notification_v1*) {
        static_cast<WaylandIdle*>(data)->m_events.inputResumed();
    }
    static void kdeIdle(void* data, org_kde_kwin_idle_timeout*) {
        static_cast<WaylandIdle*>(data)->m_events.idleReached();
    }
    static void kdeResumed(void* data, org_kde_kwin_idle_timeout*) {
        static_cast<WaylandIdle*>(data)->m_events.inputResumed();
    }

    // libwayland keeps a pointer to each table instead of a copy, hence static storage. The
    // entries must follow the order of the events in the protocol.
    static constexpr wl_registry_listener registryListener{&global, &globalRemove};
    static constexpr wl_callback_listener syncListener{&syncDone};
    static constexpr ext_idle_notification_v1_listener notificationListener{&idled, &resumed};
    static constexpr org_kde_kwin_idle_timeout_listener kdeTimeoutListener{&kdeIdle, &kdeResumed};

    QByteArray m_name;
    wl_display* m_display = nullptr;
    wl_registry* m_registry = nullptr;
    // Non-null only between open() and the end of the first round of globals.
    wl_callback* m_sync = nullptr;
    wl_seat* m_seat = nullptr;
    ext_idle_notifier_v1* m_notifier = nullptr;
    org_kde_kwin_idle* m_kdeIdle = nullptr;
    ext_idle_notification_v1* m_notification = nullptr;
    org_kde_kwin_idle_timeout* m_kdeTimeout = nullptr;
    DisplayIdleEvents& m_events;
    std::unique_ptr<QSocketNotifier> m_readable;
    // Set in globalsKnown() and never cleared, even when the connection later breaks.
    bool m_opened = false;
};
} // namespace

// events must not be null and has to outlive the returned object, which holds a reference to it.
// Nothing here deletes that object; this falls to the caller.
DisplayIdle* pomariCreateWaylandIdle(const QByteArray& display, DisplayIdleEvents* events) {
    return new WaylandIdle(display, *events);
}
