#include "app/FocusSettings.h"

#include "platform/Defaults.h"

#include <QJsonValue>
#include <QString>

#include <algorithm>
#include <cmath>

namespace {
constexpr qint64 minMinutes = 1;
constexpr qint64 maxMinutes = 240;

// Every setting is declared once: its key and its default.
struct MinutesKey {
    const char* key;
    qint64 defaultValue;
};
constexpr MinutesKey focusKey{"focus", 25};
constexpr MinutesKey shortKey{"short", 5};
constexpr MinutesKey longKey{"long", 15};
constexpr const char* autoBreakKey = "autoBreak";
constexpr const char* soundKey = "sound";

qint64 readMinutes(const MinutesKey& k) {
    const QJsonValue v = Defaults::standard().object(QString::fromLatin1(k.key));
    if (!v.isDouble())
        return k.defaultValue;
    const double d = v.toDouble();
    if (!std::isfinite(d) || std::floor(d) != d)
        return k.defaultValue;
    // Clamp as a double first: a huge stored number must not overflow the conversion.
    if (d < static_cast<double>(minMinutes))
        return minMinutes;
    if (d > static_cast<double>(maxMinutes))
        return maxMinutes;
    return static_cast<qint64>(d);
}

void writeMinutes(const MinutesKey& k, qint64 minutes) {
    Defaults::standard().setInteger(QString::fromLatin1(k.key),
                                    FocusSettings::clampMinutes(minutes));
}

bool readSwitch(const char* key) {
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
    return true;
}

void writeSwitch(const char* key, bool on) {
    Defaults::standard().setBool(QString::fromLatin1(key), on);
}
} // namespace

qint64 FocusSettings::clampMinutes(qint64 minutes) {
    return std::clamp(minutes, minMinutes, maxMinutes);
}

qint64 FocusSettings::focusMinutes() {
    return readMinutes(focusKey);
}
void FocusSettings::setFocusMinutes(qint64 minutes) {
    writeMinutes(focusKey, minutes);
}
qint64 FocusSettings::shortMinutes() {
    return readMinutes(shortKey);
}
void FocusSettings::setShortMinutes(qint64 minutes) {
    writeMinutes(shortKey, minutes);
}
qint64 FocusSettings::longMinutes() {
    return readMinutes(longKey);
}
void FocusSettings::setLongMinutes(qint64 minutes) {
    writeMinutes(longKey, minutes);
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
