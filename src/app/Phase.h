#pragma once

#include <QString>

#include <optional>

// The timer's phase. A phase other than idle is paused exactly while FocusApp holds a
// remaining time.
enum class Phase { idle, focus, shortBreak, longBreak };

QString rawValue(Phase phase);
std::optional<Phase> phaseFromRawValue(const QString& raw);
// The translated display title.
QString title(Phase phase);
// "Next: short break", … for the phase that starts by itself next; nothing for idle.
std::optional<QString> nextPhaseText(Phase next);
