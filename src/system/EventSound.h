#pragma once

#include <QString>

#include <functional>

// The event sound Pomari plays itself: when a notification could not be posted, or when the
// notification server plays no sounds.
namespace EventSound {
// The sound theme's event id of the end of a phase.
inline constexpr auto complete = "complete";

// Plays an event sound of the sound theme through the desktop's sound server; silently
// nothing without a server, device or theme.
void play(const QString& eventId = QString::fromLatin1(complete));
// Replaces the player (tests), which is then given the id of every sound played; an empty
// function restores the real one.
void setPlayerForTesting(std::function<void(const QString& eventId)> player);
} // namespace EventSound
