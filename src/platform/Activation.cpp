#include "platform/Activation.h"

#include <QGuiApplication>
#include <QTimer>
#include <QWidget>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {
constexpr char variable[] = "XDG_ACTIVATION_TOKEN";

QString& kept() {
    static QString token;
    return token;
}

xcb_connection_t* x11() {
    const auto* native =
        qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return native ? native->connection() : nullptr;
}

xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, std::strlen(name), name), nullptr);
    const xcb_atom_t found = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return found;
}

// On X11 the token is a startup notification id: the desktop shows the launch as under way
// until the program says it is done, by a window that names the id or by a "remove" message.
// A click may open no window at all.
void endStartup(xcb_connection_t* connection, const QString& id) {
    const QByteArray message = "remove: ID=" + id.toUtf8() + '\0';
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const xcb_atom_t begin = atom(connection, "_NET_STARTUP_INFO_BEGIN");
    const xcb_atom_t more = atom(connection, "_NET_STARTUP_INFO");
    if (!screen || begin == XCB_ATOM_NONE || more == XCB_ATOM_NONE)
        return;
    // The message comes from a window of the sender's, in pieces of 20 bytes.
    const xcb_window_t from = xcb_generate_id(connection);
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, from, screen->root, -1, -1, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    for (qsizetype at = 0; at < message.size(); at += 20) {
        xcb_client_message_event_t event = {};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 8;
        event.window = from;
        event.type = at == 0 ? begin : more;
        std::memcpy(event.data.data8, message.constData() + at,
                    std::min<qsizetype>(20, message.size() - at));
        xcb_send_event(connection, 0, screen->root, XCB_EVENT_MASK_PROPERTY_CHANGE,
                       reinterpret_cast<const char*>(&event));
    }
    xcb_destroy_window(connection, from);
    xcb_flush(connection);
}
} // namespace

namespace Activation {
void provide(const QString& token) {
    if (token.isEmpty())
        return;
    kept() = token;
    if (!x11())
        return;
    // Once the click it came with has been handled; a window opened meanwhile has ended it.
    QTimer::singleShot(1000, qGuiApp, [token] {
        if (kept() != token)
            return;
        kept().clear();
        if (xcb_connection_t* connection = x11())
            endStartup(connection, token);
    });
}

void adoptLaunchToken() {
    provide(qEnvironmentVariable(variable));
    qunsetenv(variable);
}

QString takeKept() {
    return std::exchange(kept(), QString());
}

void bringToFront(QWidget& window) {
    // Qt's Wayland plugin reads the token from the environment as the window asks to be
    // activated, and clears it; other platforms ignore it, so it is cleared here too.
    const QString token = std::exchange(kept(), QString());
    if (!token.isEmpty())
        qputenv(variable, token.toUtf8());
    window.show();
    window.raise();
    window.activateWindow();
    qunsetenv(variable);
    if (xcb_connection_t* connection = x11(); connection && !token.isEmpty())
        endStartup(connection, token);
}
} // namespace Activation
