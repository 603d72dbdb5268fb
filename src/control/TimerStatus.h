#pragma once

#include <QJsonObject>
#include <QString>
#include <QVariantMap>

// What the D-Bus interface tells about the timer, and the ways the command line shows it.
struct TimerStatus {
    QString phase = QStringLiteral("idle");
    bool paused = false;
    // Unix time in whole seconds; 0 while idle or paused.
    qint64 endTime = 0;
    qint64 secondsLeft = 0;
    qint64 phaseLength = 0;
    qint64 todayPeriods = 0;
    qint64 todayMinutes = 0;
    // The phase that starts by itself when this one ends ("idle": none).
    QString next = QStringLiteral("idle");

    // The phase shown while no Pomari is on the bus.
    static QString notRunningPhase() { return QStringLiteral("notRunning"); }
    static TimerStatus notRunning();

    // The time left as the interface last told it, and when (on Clock::elapsed()): the count
    // never goes above it, whatever the rounding of the end moment. -1: never told.
    qint64 toldSecondsLeft = -1;
    qint64 toldAtElapsed = 0;
    // The end moment carried over to Clock::elapsed() when it was told: setting the wall clock
    // afterwards moves neither it nor the count. -1: none.
    qint64 endElapsed = -1;

    // From the interface's properties read at nowMsecs (Unix milliseconds) and elapsedMsecs
    // (Clock::elapsed()), the same moment on the two clocks; absent or mistyped entries keep
    // the current value.
    void update(const QVariantMap& properties, qint64 nowMsecs, qint64 elapsedMsecs);
    bool running() const {
        return phase != QStringLiteral("idle") && phase != notRunningPhase() && !paused;
    }
    // Counts secondsLeft down to a moment on Clock::elapsed() from the end moment, while running.
    void countDown(qint64 elapsedMsecs);
    // Milliseconds from that moment to the next step of the count; -1 when it does not run.
    qint64 untilNextStep(qint64 elapsedMsecs) const;

    // One line in the interface language: "Focusing 24:59", "Focusing 12:03 (paused)", "Ready",
    // "Pomari is not running"; with what follows by itself, "Focusing 24:59 · Next: short break".
    // Without what follows (withNext false): the compact line a bar's label shows.
    QString line(bool withNext = true) const;
    QJsonObject json() const;
    // The object a Waybar custom module reads: text, tooltip, class, percentage.
    QJsonObject waybar() const;
};

// "mm:ss", minutes two digits at least.
QString clockText(qint64 seconds);
