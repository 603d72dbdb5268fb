#pragma once

#include <QString>

#include <functional>

// Desktop notifications over org.freedesktop.Notifications.
namespace Notify {
// Asks the server what it can do and ignores the answer: desktops have no permission prompt.
void requestPermission();
// Posts a new notification at once (never replacing an earlier one). When the server cannot
// be reached or refuses and sound is on, the fallback event sound plays once.
void send(const QString& title, const QString& body, bool sound = true);
// Replaces delivery for tests of the callers; an empty function restores the bus.
void setDeliveryForTesting(std::function<void(const QString&, const QString&, bool)> deliver);
} // namespace Notify
