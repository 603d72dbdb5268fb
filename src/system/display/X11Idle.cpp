// The X server's own count of the time since the last input (MIT-SCREEN-SAVER).
#include "system/DisplayIdle.h"
#include "system/IdleMonitor.h"

#include <QSocketNotifier>

#include <xcb/screensaver.h>
#include <xcb/xcb.h>
// xcb_poll_for_reply: a reply read without waiting for it
#include <xcb/xcbext.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>

using std::chrono::milliseconds;

namespace {
constexpr char extensionName[] = "MIT-SCREEN-SAVER";

// A connection of its own, whatever Qt's platform: its replies are read when the socket has
// them, so no question waits on the server, and Qt's event reader is left alone.
class X11Idle final : public DisplayIdle {
public:
    X11Idle(QByteArray display, DisplayIdleEvents& events)
        : m_display(std::move(display)), m_events(events) {}
    ~X11Idle() override {
        m_readable.reset();
        if (m_connection)
            xcb_disconnect(m_connection);
    }

    QString name() const override { return QStringLiteral("x11"); }
    int features() const override { return IdleSource::answersQueries; }

    void open() override {
        const QByteArray display =
            m_display.isEmpty() ? qgetenv("DISPLAY") : m_display; // xcb reads it too, sooner
        if (display.isEmpty()) {
            m_events.unusable(QStringLiteral("There is no X display to watch for input."));
            return;
        }
        // Connecting exchanges the setup with the server once; everything after is answered
        // through the socket notifier.
        int screen = 0;
        m_connection = xcb_connect(display.constData(), &screen);
        if (xcb_connection_has_error(m_connection)) {
            m_events.unusable(QStringLiteral("Cannot connect to the X server."));
            return;
        }
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
        for (int i = 0; i < screen && it.rem > 0; ++i)
            xcb_screen_next(&it);
        if (it.rem == 0) {
            m_events.unusable(QStringLiteral("The X server has no such screen."));
            return;
        }
        m_root = it.data->root;
        // xcb looks up the extension's opcode when the first request is made; fetched ahead, it
        // is known by the time the answer to this arrives, and no request waits.
        xcb_prefetch_extension_data(m_connection, &xcb_screensaver_id);
        m_extensionQuery =
            xcb_query_extension(m_connection, std::strlen(extensionName), extensionName).sequence;
        m_readable = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(m_connection),
                                                       QSocketNotifier::Read);
        QObject::connect(m_readable.get(), &QSocketNotifier::activated, [this] { readReplies(); });
        xcb_flush(m_connection);
    }

    void queryIdleTime() override {
        if (!m_opened || xcb_connection_has_error(m_connection)) {
            m_events.queryFailed(QStringLiteral("The connection to the X server is lost."));
            return;
        }
        m_queries.push_back(xcb_screensaver_query_info(m_connection, m_root).sequence);
        xcb_flush(m_connection);
    }

private:
    void readReplies() {
        // No events are selected, but drain whatever comes so that nothing piles up.
        while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection))
            std::free(event);
        if (xcb_connection_has_error(m_connection)) {
            connectionLost();
            return;
        }
        if (m_extensionQuery && !readExtensionReply())
            return;
        while (!m_queries.empty()) {
            void* reply = nullptr;
            xcb_generic_error_t* error = nullptr;
            if (!xcb_poll_for_reply(m_connection, m_queries.front(), &reply, &error))
                break;
            m_queries.pop_front();
            const auto* info = static_cast<xcb_screensaver_query_info_reply_t*>(reply);
            std::optional<milliseconds> idle;
            if (info)
                idle = milliseconds(info->ms_since_user_input);
            std::free(reply);
            std::free(error);
            if (idle)
                m_events.idleTime(*idle);
            else
                m_events.queryFailed(QStringLiteral("The X server refused the idle time."));
        }
    }

    // False while the answer is still to come, or when it ends the source.
    bool readExtensionReply() {
        void* reply = nullptr;
        xcb_generic_error_t* error = nullptr;
        if (!xcb_poll_for_reply(m_connection, *m_extensionQuery, &reply, &error))
            return false;
        m_extensionQuery.reset();
        const bool present = reply && static_cast<xcb_query_extension_reply_t*>(reply)->present;
        std::free(reply);
        std::free(error);
        if (!present) {
            m_readable->setEnabled(false);
            m_events.unusable(QStringLiteral("The X server does not count the time since the "
                                             "last input."));
            return false;
        }
        // Answered from what was fetched ahead: the reply came before this one.
        xcb_get_extension_data(m_connection, &xcb_screensaver_id);
        m_opened = true;
        m_events.opened();
        return true;
    }

    void connectionLost() {
        m_readable->setEnabled(false);
        if (m_extensionQuery) {
            m_extensionQuery.reset();
            m_events.unusable(QStringLiteral("The X server closed the connection."));
            return;
        }
        m_opened = false;
        const auto unanswered = m_queries.size();
        m_queries.clear();
        for (std::size_t i = 0; i < unanswered; ++i)
            m_events.queryFailed(QStringLiteral("The connection to the X server is lost."));
    }

    QByteArray m_display;
    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_root = 0;
    DisplayIdleEvents& m_events;
    std::unique_ptr<QSocketNotifier> m_readable;
    std::optional<unsigned> m_extensionQuery;
    // Sequence numbers of the questions asked, in the order their answers come.
    std::deque<unsigned> m_queries;
    bool m_opened = false;
};
} // namespace

DisplayIdle* pomariCreateX11Idle(const QByteArray& display, DisplayIdleEvents* events) {
    return new X11Idle(display, *events);
}
