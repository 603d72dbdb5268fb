#pragma once

#include <QString>

#include <functional>

// Desktop notifications over org.freedesktop.Notifications.
namespace Notify {
// Desktops have no permission prompt for notifications: asks the server what it can do and
// leaves the answer aside.
void requestPermission();
// Posts a new notification at once (never replacing an earlier one), asking the server to play
// no sound. With sound on, the event sound plays here, once, whatever the server.
void send(const QString& title, const QString& body, bool sound = true);
// Replaces delivery for tests of the callers; an empty function restores the bus.
void setDeliveryForTesting(std::function<void(const QString&, const QString&, bool)> deliver);
} // namespace Notify
