/*
 * Holds a snapshot of the timer, counts it down between updates, and words it as a line, as JSON
 * or for Waybar. update() takes in the properties and ties the end moment to the elapsed clock;
 * countDown() then rewrites secondsLeft from it, and untilNextStep() tells when to call it again.
 * The output methods only read the fields, so countDown() must come before them for a current
 * count.
 */
#include "control/TimerStatus.h"

#include "app/Phase.h"
#include "lang/Translate.h"
#include "stats/FocusStats.h"

#include <QJsonArray>

#include <algorithm>
#include <cmath>

namespace {
// True when the entry was there and taken.
template <typename T> bool take(const QVariantMap& map, const char* key, T& field) {
    const auto it = map.constFind(QLatin1String(key));
    if (it == map.constEnd() || !it->canConvert<T>())
        return false;
    field = it->value<T>();
    return true;
}

QString phaseTitle(const QString& raw) {
    if (raw == TimerStatus::notRunningPhase())
        return L(QStringLiteral("Pomari không chạy"));
    // A raw value that names no known phase is shown as it came.
    const std::optional<Phase> phase = phaseFromRawValue(raw);
    return phase ? title(*phase) : raw;
}
} // namespace

TimerStatus TimerStatus::notRunning() {
    TimerStatus status;
    status.phase = notRunningPhase();
    return status;
}

void TimerStatus::update(const QVariantMap& properties, qint64 nowMsecs, qint64 elapsedMsecs) {
    take(properties, "Phase", phase);
    take(properties, "Paused", paused);
    // Told at 400 ms past a second with the end 60 s after that second, and elapsedMsecs at 5000:
    // 5000 + 60000 - 400 gives 64600. An end of 0 clears the moment.
    if (take(properties, "EndTime", endTime))
        endElapsed = endTime > 0 ? elapsedMsecs + endTime * 1000 - nowMsecs : -1;
    // The value and its moment are set together, and only when the entry came: a partial update
    // must not make an old figure look newly told.
    if (take(properties, "SecondsLeft", secondsLeft)) {
        toldSecondsLeft = secondsLeft;
        toldAtElapsed = elapsedMsecs;
    }
    take(properties, "PhaseLength", phaseLength);
    take(properties, "TodayPeriods", todayPeriods);
    take(properties, "TodayMinutes", todayMinutes);
    take(properties, "NextPhase", next);
}

void TimerStatus::countDown(qint64 elapsedMsecs) {
    if (!running() || endTime <= 0 || endElapsed < 0)
        return;
    // Rounded up, so that 59.6 s left reads 60 and zero shows only once the end is reached.
    const double left = static_cast<double>(endElapsed - elapsedMsecs) / 1000.0;
    secondsLeft = std::max<qint64>(static_cast<qint64>(std::ceil(left)), 0);
    // The end comes in whole seconds, rounded, so it may lie up to half a second late: right
    // after a start or a resume the count would read one second more than Pomari has.
    if (phaseLength > 0)
        secondsLeft = std::min(secondsLeft, phaseLength);
    // Told 1500 at 5000, the count at 7400 is at most 1500 - 2 = 1498. A moment before the telling
    // is left out, as the difference would be negative and raise the limit.
    if (toldSecondsLeft >= 0 && elapsedMsecs >= toldAtElapsed)
        secondsLeft =
            std::min(secondsLeft,
                     std::max<qint64>(toldSecondsLeft - (elapsedMsecs - toldAtElapsed) / 1000, 0));
}

qint64 TimerStatus::untilNextStep(qint64 elapsedMsecs) const {
    if (!running() || endElapsed < 0)
        return -1;
    const qint64 left = endElapsed - elapsedMsecs;
    // With 59600 left the step comes in 600 ms, when the count goes from 60 to 59. Taking 1 off
    // before the remainder makes a whole second give 1000, not 0, which would wake the caller at
    // once. Past the end it stays 1000.
    return left > 0 ? (left - 1) % 1000 + 1 : 1000;
}

QString clockText(qint64 seconds) {
    seconds = std::max<qint64>(seconds, 0);
    // Minutes are not folded into hours: 6000 seconds give "100:00".
    return QStringLiteral("%1:%2")
        .arg(seconds / 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QString TimerStatus::line(bool withNext) const {
    const QString name = phaseTitle(phase);
    if (phase == QStringLiteral("idle") || phase == notRunningPhase())
        return name;
    const QString text = name + u' ' + clockText(secondsLeft);
    const QString shown = paused ? L(QStringLiteral("%@ (tạm dừng)"), text) : text;
    if (!withNext)
        return shown;
    // An unknown next phase, or one without a text, leaves the line without its tail.
    const std::optional<Phase> following = phaseFromRawValue(next);
    const std::optional<QString> nextText = following ? nextPhaseText(*following) : std::nullopt;
    return nextText ? L(QStringLiteral("%@ · %@"), shown, *nextText) : shown;
}

QJsonObject TimerStatus::json() const {
    return {{QStringLiteral("phase"), phase},
            {QStringLiteral("title"), phaseTitle(phase)},
            {QStringLiteral("paused"), paused},
            {QStringLiteral("endTime"), endTime},
            {QStringLiteral("secondsLeft"), secondsLeft},
            {QStringLiteral("phaseLength"), phaseLength},
            {QStringLiteral("todayPeriods"), todayPeriods},
            {QStringLiteral("todayMinutes"), todayMinutes},
            {QStringLiteral("next"), next},
            {QStringLiteral("text"), line()}};
}

QJsonObject TimerStatus::waybar() const {
    const qint64 left = secondsLeft;
    qint64 percentage = 0;
    // 900 of 1500 seconds left gives 40. The check on phaseLength avoids a division by zero, and
    // the clamp holds when the time left exceeds the length.
    if (phase != QStringLiteral("idle") && phaseLength > 0)
        percentage = std::clamp<qint64>((phaseLength - left) * 100 / phaseLength, 0, 100);
    // The raw phase name, not the title, so that style rules match in every interface language.
    QJsonArray classes{phase};
    if (paused)
        classes.append(QStringLiteral("paused"));
    // Today's figures are Pomari's to tell.
    QString tooltip = line();
    if (phase != notRunningPhase())
        tooltip +=
            u'\n' + L(QStringLiteral("Hôm nay: %@ · %@"),
                      LN(QStringLiteral("%d phiên"), todayPeriods), formatMinutes(todayMinutes));
    // The label stays short; what follows is in the tooltip.
    return {{QStringLiteral("text"), line(false)},
            {QStringLiteral("tooltip"), tooltip},
            {QStringLiteral("class"), classes},
            {QStringLiteral("percentage"), percentage}};
}
