/*
 * Turns the JSON values of the defaults store into typed settings and back, keeping no copy, so
 * each getter asks the store again. The getters and setters only pass a key to one of four
 * helpers: a read and a write for numbers, a read and a write for switches. The checks sit in
 * those helpers, because a stored value may have another JSON type or range than a setter would
 * have written.
 */
#include "app/FocusSettings.h"

#include "platform/Defaults.h"

#include <QJsonValue>
#include <QString>

#include <algorithm>
#include <cmath>

namespace {
constexpr qint64 minMinutes = 1;
constexpr qint64 maxMinutes = 240;

// Every setting is declared once: its key, its default and its bounds.
struct NumberKey {
    const char* key;
    qint64 defaultValue;
    // A key that names no bounds gets the range of the phase lengths. idleKey needs its own
    // minimum of 0: with 1, the "never pause" setting would turn into a pause after one minute.
    qint64 min = minMinutes;
    qint64 max = maxMinutes;
};
constexpr NumberKey focusKey{"focus", 25};
constexpr NumberKey shortKey{"short", 5};
constexpr NumberKey longKey{"long", 15};
constexpr NumberKey idleKey{"pauseWhenIdle", 0, 0, 120};
constexpr NumberKey intervalKey{"longBreakInterval", 4, 2, 8};
constexpr const char* autoBreakKey = "autoBreak";
constexpr const char* soundKey = "sound";
constexpr const char* doNotDisturbKey = "doNotDisturb";
constexpr const char* secondsInPanelKey = "secondsInPanel";

// Only whole numbers count: 25.5 or a string gives the default. A whole number out of range moves
// to the nearer bound instead, so for focusKey a stored 500 reads as 240 and 0 reads as 1.
qint64 readNumber(const NumberKey& k) {
    const QJsonValue v = Defaults::standard().object(QString::fromLatin1(k.key));
    if (!v.isDouble())
        return k.defaultValue;
    const double d = v.toDouble();
    // Infinity equals its own floor, so the floor test alone would let it through.
    if (!std::isfinite(d) || std::floor(d) != d)
        return k.defaultValue;
    // Clamp as a double first: a huge stored number must not overflow the conversion.
    if (d < static_cast<double>(k.min))
        return k.min;
    if (d > static_cast<double>(k.max))
        return k.max;
    return static_cast<qint64>(d);
}

// Out-of-range values are stored clamped rather than refused: setLongBreakInterval(20) writes 8.
void writeNumber(const NumberKey& k, qint64 minutes) {
    Defaults::standard().setInteger(QString::fromLatin1(k.key), std::clamp(minutes, k.min, k.max));
}

// Accepts the numbers 0 and 1 besides true and false. Any other number or type, such as 2 or
// "yes", gives defaultValue.
bool readSwitch(const char* key, bool defaultValue = true) {
    const QJsonValue v = Defaults::standard().object(QString::fromLatin1(key));
    if (v.isBool())
        return v.toBool();
    if (v.isDouble()) {
        const double d = v.toDouble();
        if (d == 0.0)
            return false;
        if (d == 1.0)
            return true;
    }
    return defaultValue;
}

void writeSwitch(const char* key, bool on) {
    Defaults::standard().setBool(QString::fromLatin1(key), on);
}
} // namespace

// Applies the range of the phase lengths without touching the store. The idle time and the long
// break interval have other bounds, so this does not fit them.
qint64 FocusSettings::clampMinutes(qint64 minutes) {
    return std::clamp(minutes, minMinutes, maxMinutes);
}

qint64 FocusSettings::focusMinutes() {
    return readNumber(focusKey);
}
void FocusSettings::setFocusMinutes(qint64 minutes) {
    writeNumber(focusKey, minutes);
}
qint64 FocusSettings::shortMinutes() {
    return readNumber(shortKey);
}
void FocusSettings::setShortMinutes(qint64 minutes) {
    writeNumber(shortKey, minutes);
}
qint64 FocusSettings::longMinutes() {
    return readNumber(longKey);
}
void FocusSettings::setLongMinutes(qint64 minutes) {
    writeNumber(longKey, minutes);
}

bool FocusSettings::autoBreak() {
    return readSwitch(autoBreakKey);
}
void FocusSettings::setAutoBreak(bool on) {
    writeSwitch(autoBreakKey, on);
}
bool FocusSettings::sound() {
    return readSwitch(soundKey);
}
void FocusSettings::setSound(bool on) {
    writeSwitch(soundKey, on);
}

qint64 FocusSettings::pauseWhenIdleMinutes() {
    return readNumber(idleKey);
}
void FocusSettings::setPauseWhenIdleMinutes(qint64 minutes) {
    writeNumber(idleKey, minutes);
}
bool FocusSettings::doNotDisturb() {
    return readSwitch(doNotDisturbKey, false);
}
void FocusSettings::setDoNotDisturb(bool on) {
    writeSwitch(doNotDisturbKey, on);
}
qint64 FocusSettings::longBreakInterval() {
    return readNumber(intervalKey);
}
void FocusSettings::setLongBreakInterval(qint64 periods) {
    writeNumber(intervalKey, periods);
}
bool FocusSettings::secondsInPanel() {
    return readSwitch(secondsInPanelKey);
}
void FocusSettings::setSecondsInPanel(bool on) {
    writeSwitch(secondsInPanelKey, on);
}
