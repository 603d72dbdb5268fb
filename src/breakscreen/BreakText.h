#pragma once

#include <QString>
#include <QTime>

// The words of the break screen, translated at the moment they are asked for.
namespace BreakText {

// The time left as the screen shows it, "04:59".
QString countdown(qint64 seconds);
// The time left as a screen reader says it: "4 minutes 59 seconds of break left".
QString spokenCountdown(qint64 seconds);
// The time of day in the interface language's short form.
QString timeOfDay(QTime time);
// The keys that close a strict break's screen, as the screen names them.
QString emergencyKeys();
// What a strict break's screen says about leaving it.
QString strictNote();

} // namespace BreakText
