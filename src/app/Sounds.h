#pragma once

#include "system/EventSound.h"

#include <QString>

// The sounds the settings choose, as the player takes them, and their names in the menu.
namespace Sounds {
// The sound at a phase's end as the settings choose it now. A file that cannot be played gives
// way to the theme's "complete", so that the end is still heard.
EventSound::Sound endSound();
// The tick of a focus period: Pomari's own, at the ticking's volume.
EventSound::Sound tickSound();
// Seconds between ticks for a ticking choice; 0 when off.
qint64 tickSeconds(const QString& ticking);
// What the menu calls an end sound (an event, or a file by its name) and a ticking choice,
// translated.
QString title(const QString& endSound);
QString tickingTitle(const QString& ticking);
} // namespace Sounds
