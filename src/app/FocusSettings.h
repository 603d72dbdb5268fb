#pragma once

#include <QMap>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// The user's settings, read from the defaults store at every use. A value that cannot be used
// reads as the default; lengths are clamped to 1–240 minutes on read and on write.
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
    // A focus period starts by itself when a break ends; off by default.
    static bool autoFocus();
    static void setAutoFocus(bool on);
    static bool sound();
    static void setSound(bool on);
    // The sound at a phase's end: an event of the sound theme, one of endSoundEvents()
    // ("complete" by default), or the absolute path of a sound file. Other texts read as the
    // default; a file is checked when it plays.
    static QString endSound();
    static void setEndSound(const QString& sound);
    static const QStringList& endSoundEvents();
    // The volume of that sound and of the ticking, 0–100 %: 100 and 30 by default.
    static qint64 soundVolume();
    static void setSoundVolume(qint64 percent);
    static qint64 tickVolume();
    static void setTickVolume(qint64 percent);
    // Ticking while a focus period runs, one of tickingChoices(): "off" (the default), "second"
    // (a tick each second) or "slow" (one every tickingSlowSeconds).
    static QString ticking();
    static void setTicking(const QString& ticking);
    static const QStringList& tickingChoices();
    static constexpr qint64 tickingSlowSeconds = 2;

    // Minutes without keyboard or pointer after which a running focus period pauses; 0 (the
    // default) never pauses. Clamped to 0–120.
    static qint64 pauseWhenIdleMinutes();
    static void setPauseWhenIdleMinutes(qint64 minutes);
    // The desktop's do-not-disturb while a focus period runs; off by default.
    static bool doNotDisturb();
    static void setDoNotDisturb(bool on);
    // The long break comes after this many focus periods: 2–8, 4 by default.
    static qint64 longBreakInterval();
    static void setLongBreakInterval(qint64 periods);
    // Where the panel draws the countdown as text: mm:ss changing each second (the default), or
    // only the minutes, changing once a minute, which the desktop redraws sixty times less.
    static bool secondsInPanel();
    static void setSecondsInPanel(bool on);
    // A window over every monitor while a break lasts; off by default. Strict, only the
    // emergency keys it names close it (off by default).
    static bool breakScreen();
    static void setBreakScreen(bool on);
    static bool breakScreenStrict();
    static void setBreakScreenStrict(bool on);

    // The command run at each of the timer's events, by event name ("focusStart", …): a
    // program and its arguments, never a shell line. An entry that is not a non-empty list of
    // texts with a program named first counts as no command.
    static QMap<QString, QStringList> hooks();
    static QStringList hook(const QString& event);
    // An empty command removes the event's entry.
    static void setHook(const QString& event, const QStringList& command);
};
