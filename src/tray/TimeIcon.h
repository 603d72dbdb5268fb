#pragma once

#include <QColor>
#include <QImage>

// The status item's picture for panels that draw no text beside it: the minutes left in large
// figures over a ring that fills as the phase goes by. Pure drawing but for the figures' outlines,
// kept once made; the caller draws a new picture only when the minutes shown (or the look) change.
class TimeIcon final {
public:
    enum class Look { focus, rest };

    struct Face {
        // Minutes shown, already rounded up as the countdown text rounds (" 24:59" is 25);
        // clamped to 0..999.
        int minutes = 0;
        // Part of the phase gone, 0..1 (clamped).
        double gone = 0;
        Look look = Look::focus;
        bool paused = false;

        bool operator==(const Face&) const = default;
    };

    // A square ARGB32 (premultiplied) image of side sizePx (at least 8).
    static QImage render(const Face& face, int sizePx);
    // Outlines stroked so far, in this process: each figure's once, and its halo once per
    // size and number of digits.
    static quint64 strokesMade();

    // The minutes the countdown text shows for a whole number of seconds left.
    static int minutesShown(qint64 wholeSecondsLeft) {
        return wholeSecondsLeft <= 0 ? 0 : static_cast<int>((wholeSecondsLeft + 59) / 60);
    }
};
