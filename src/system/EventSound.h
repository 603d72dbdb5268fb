#pragma once

#include <functional>

// The fallback sound played when a notification could not be posted.
namespace EventSound {
// Plays the "complete" event sound of the sound theme; silently nothing without a device.
void play();
// Replaces the player (tests); an empty function restores the real one.
void setPlayerForTesting(std::function<void()> player);
} // namespace EventSound
