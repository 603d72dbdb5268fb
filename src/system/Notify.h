#pragma once

#include <QString>

#include <functional>

// Desktop notifications over org.freedesktop.Notifications.
namespace Notify {
// Asks the server what it can do. Desktops have no permission prompt; the answer tells
// whether the server plays sounds. It is asked again whenever another server takes over.
void requestPermission();
// Posts a new notification at once (never replacing an earlier one). With sound on, the event
// sound plays once here when the server plays no sounds itself, or when the notification
// cannot be posted (no server, a refusal, no session bus at all).
void send(const QString& title, const QString& body, bool sound = true);
// Replaces delivery for tests of the callers; an empty function restores the bus.
void setDeliveryForTesting(std::function<void(const QString&, const QString&, bool)> deliver);
} // namespace Notify
