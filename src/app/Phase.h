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

// What happens to a phase that the person's own commands can follow.
enum class PhaseEvent { focusStart, focusPause, focusResume, focusEnd, breakStart, breakEnd };

inline constexpr PhaseEvent allPhaseEvents[] = {
    PhaseEvent::focusStart, PhaseEvent::focusPause, PhaseEvent::focusResume,
    PhaseEvent::focusEnd,   PhaseEvent::breakStart, PhaseEvent::breakEnd,
};
// Its name in the store and on the bus: "focusStart", …
QString rawValue(PhaseEvent event);
// As the command line writes it: "focus-start", …
QString commandWord(PhaseEvent event);
// The event named by either form; nothing for another text.
std::optional<PhaseEvent> phaseEventFromName(const QString& name);
