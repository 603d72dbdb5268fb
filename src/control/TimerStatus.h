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

    // The phase shown while no Pomari is on the bus.
    static QString notRunningPhase() { return QStringLiteral("notRunning"); }
    static TimerStatus notRunning();

    // The time left as the interface last told it, and when (Unix milliseconds): the count never
    // goes above it, whatever the rounding of the end moment. -1: never told.
    qint64 toldSecondsLeft = -1;
    qint64 toldAtMsecs = 0;

    // From the interface's properties read at nowMsecs; absent or mistyped entries keep the
    // current value.
    void update(const QVariantMap& properties, qint64 nowMsecs);
    bool running() const {
        return phase != QStringLiteral("idle") && phase != notRunningPhase() && !paused;
    }
    // Counts secondsLeft down to a moment (Unix milliseconds) from the end moment, while running.
    void countDown(qint64 nowMsecs);

    // One line in the interface language: "Focusing 24:59", "Focusing 12:03 (paused)", "Ready",
    // "Pomari is not running".
    QString line() const;
    QJsonObject json() const;
    // The object a Waybar custom module reads: text, tooltip, class, percentage.
    QJsonObject waybar() const;
};

// "mm:ss", minutes two digits at least.
QString clockText(qint64 seconds);
