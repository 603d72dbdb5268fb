#pragma once

// The status line read straight from the running Pomari, for the command front that loads no
// Qt: status bars ask many times a minute, and most of a Qt command's time is spent loading Qt.
// Nothing here may include a Qt header.

#include <optional>
#include <string>

namespace QuickStatus {
// How long the bus and Pomari may take over each step of a command, in milliseconds.
inline constexpr int defaultTimeoutMs = 5000;

// The limit POMARI_TIMEOUT gives (seconds, decimals allowed), or the default when it is unset
// or not a number between 0 (excluded) and a day.
int timeoutMs(const char* setting);

// Which step a read that ran out of time was waiting for.
enum class Step { bus, pomari };

// Where a limit that runs out hands over: each call names the step reached so far.
using StepWatch = void (*)(Step);

// The line `pomari status` prints, as the running Pomari words it in its interface language;
// nothing when there is no session bus, no Pomari, or a Pomari that does not offer the line
// (an older one): the full command front then answers, and says why. Never starts Pomari. Has
// no limit of its own: the caller bounds it.
std::optional<std::string> read(StepWatch watch);

// The environment variable through which the front tells the full command front that a step
// ran out of time ("bus" or "pomari"), so that it says so without waiting again.
inline constexpr const char* timedOutVariable = "POMARI_TIMED_OUT";
} // namespace QuickStatus
