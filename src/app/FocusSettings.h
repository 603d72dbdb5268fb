#pragma once

#include <QtGlobal>

// The user's five settings, read from the defaults store at every use. A value that cannot be
// used reads as the default; lengths are clamped to 1–240 minutes on read and on write.
class FocusSettings final {
public:
    FocusSettings() = delete;

    static qint64 clampMinutes(qint64 minutes);

    static qint64 focusMinutes();
    static void setFocusMinutes(qint64 minutes);
    static qint64 shortMinutes();
    static void setShortMinutes(qint64 minutes);
    static qint64 longMinutes();
    static void setLongMinutes(qint64 minutes);

    static bool autoBreak();
    static void setAutoBreak(bool on);
    static bool sound();
    static void setSound(bool on);
};
