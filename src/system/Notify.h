#pragma once

#include "system/EventSound.h"

#include <QString>

#include <functional>

// Desktop notifications over org.freedesktop.Notifications.
namespace Notify {
// Desktops have no permission prompt for notifications: asks the server what it can do and
// leaves the answer aside.
void requestPermission();
// Posts a new notification at once (never replacing an earlier one), asking the server to play
// no sound. With sound on, `which` plays here, once, whatever the server: Pomari's own player
// follows the chosen sound and volume everywhere, which a server's never could.
void send(const QString& title, const QString& body, bool sound = true,
          const EventSound::Sound& which = {});
// Posts a notification offering one choice, named actionLabel; onAction runs when the person
// chooses it or clicks the notification itself, at most once. Silent.
void sendWithAction(const QString& title, const QString& body, const QString& actionLabel,
                    std::function<void()> onAction);
// Replace delivery for tests of the callers; an empty function restores the bus.
void setDeliveryForTesting(std::function<void(const QString&, const QString&, bool)> deliver);
using ActionDelivery = std::function<void(const QString& title, const QString& body,
                                          const QString& actionLabel, std::function<void()>)>;
void setActionDeliveryForTesting(ActionDelivery deliver);
} // namespace Notify
