/*
 * Reads and writes the user's preferences as JSON values in the shared Defaults store, with no
 * cached copy, so a change by another writer shows at the next read. Getters treat the stored data
 * as possibly damaged: a wrong type or unknown text falls back to the default, and a whole number
 * out of range is pulled to the nearest bound. Numbers are also clamped on writing, while texts
 * are stored as given and checked only when read. Hook commands share one nested object, so
 * changing one means updating that whole object in a single step.
 */
#include "app/FocusSettings.h"

#include "platform/Defaults.h"

#include <QJsonArray>
#include <QJsonObject>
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
    // Keys that name no bounds of their own are lengths in minutes and take 1–240.
    qint64 min = minMinutes;
    qint64 max = maxMinutes;
};
constexpr NumberKey focusKey{"focus", 25};
constexpr NumberKey shortKey{"short", 5};
constexpr NumberKey longKey{"long", 15};
// The lower bound must be given here: with the usual minimum of 1, a stored 0 would read as 1 and
// the idle pause could not be switched off.
constexpr NumberKey idleKey{"pauseWhenIdle", 0, 0, 120};
constexpr NumberKey intervalKey{"longBreakInterval", 4, 2, 8};
constexpr const char* autoBreakKey = "autoBreak";
constexpr const char* autoFocusKey = "autoFocus";
constexpr const char* soundKey = "sound";
constexpr const char* doNotDisturbKey = "doNotDisturb";
constexpr const char* secondsInPanelKey = "secondsInPanel";
constexpr const char* breakScreenKey = "breakScreen";
constexpr const char* breakScreenStrictKey = "breakScreenStrict";
constexpr const char* hooksKey = "hooks";

// Only a whole JSON number is used. For focusKey, the text "30" and the number 25.5 both read as
// 25, while 500 reads as 240 and -3 as 1.
qint64 readNumber(const NumberKey& k) {
    const QJsonValue v = Defaults::standard().object(QString::fromLatin1(k.key));
    if (!v.isDouble())
        return k.defaultValue;
    const double d = v.toDouble();
    // Infinity equals its own floor, so without the finite test it would pass as a whole number
    // and be clamped to the maximum.
    if (!std::isfinite(d) || std::floor(d) != d)
        return k.defaultValue;
    // Clamp as a double first: a huge stored number must not overflow the conversion.
    if (d < static_cast<double>(k.min))
        return k.min;
    if (d > static_cast<double>(k.max))
        return k.max;
    // Here d is whole and lies between min and max, so the cast loses nothing.
    return static_cast<qint64>(d);
}

// The value is brought into the key's bounds before it is stored: an interval of 12 is saved as 8.
// std::clamp needs min not to exceed max, which each key declaration must keep.
void writeNumber(const NumberKey& k, qint64 minutes) {
    Defaults::standard().setInteger(QString::fromLatin1(k.key), std::clamp(minutes, k.min, k.max));
}

// Callers that pass no default get a switch that is on until stored otherwise; those that start
// off must pass false.
bool readSwitch(const char* key, bool defaultValue = true) {
    const QJsonValue v = Defaults::standard().object(QString::fromLatin1(key));
    if (v.isBool())
        return v.toBool();
    // A number counts as a switch only when it is exactly 0 or 1; a stored 2 gives the default,
    // not true.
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

// Takes a command whole or not at all. A single word that is not text, as in ["play", 5], makes
// the result empty, so a program never runs with an argument silently dropped.
QStringList commandOf(const QJsonValue& value) {
    if (!value.isArray())
        return {};
    QStringList command;
    for (const QJsonValue& word : value.toArray()) {
        if (!word.isString())
            return {};
        command.append(word.toString());
    }
    // The list is tested before first(), which must not be called on an empty list. Only the
    // program name has to be non-empty; later empty words stay as arguments.
    if (command.isEmpty() || command.first().isEmpty())
        return {};
    return command;
}
} // namespace

// Uses the same bounds as the three length settings and touches no store, so a caller can learn
// what a length would become before saving it.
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
bool FocusSettings::autoFocus() {
    return readSwitch(autoFocusKey, false);
}
void FocusSettings::setAutoFocus(bool on) {
    writeSwitch(autoFocusKey, on);
}
bool FocusSettings::sound() {
    return readSwitch(soundKey);
}
void FocusSettings::setSound(bool on) {
    writeSwitch(soundKey, on);
}

namespace {
// Volumes are percentages that share the number helpers, so they replace the minute bounds; 0
// stays a valid, silent value.
constexpr NumberKey soundVolumeKey{"soundVolume", 100, 0, 100};
constexpr NumberKey tickVolumeKey{"tickVolume", 30, 0, 100};
constexpr const char* endSoundKey = "endSound";
constexpr const char* tickingKey = "ticking";

// A text among choices, the first being the default.
QString readChoice(const char* key, const QStringList& choices) {
    const QJsonValue v = Defaults::standard().object(QString::fromLatin1(key));
    // The match is exact, case included: "Bell" reads as the first choice. The list must not be
    // empty, since first() is the fallback.
    return v.isString() && choices.contains(v.toString()) ? v.toString() : choices.first();
}
} // namespace

const QStringList& FocusSettings::endSoundEvents() {
    // Order matters: readChoice falls back to the first entry, so putting another event first
    // changes the default sound. The list is built once and lives until exit, which keeps the
    // returned reference valid.
    static const QStringList events{QStringLiteral("complete"), QStringLiteral("bell"),
                                    QStringLiteral("message"),
                                    QStringLiteral("alarm-clock-elapsed")};
    return events;
}
QString FocusSettings::endSound() {
    const QJsonValue v = Defaults::standard().object(QString::fromLatin1(endSoundKey));
    // Paths are recognised before the choices are consulted, because readChoice would turn any
    // path into "complete".
    if (v.isString() && v.toString().startsWith(u'/'))
        return v.toString();
    return readChoice(endSoundKey, endSoundEvents());
}
// Stores the text unchecked; endSound() decides at reading whether it is a path, a known event or
// neither.
void FocusSettings::setEndSound(const QString& sound) {
    Defaults::standard().setObject(QString::fromLatin1(endSoundKey), sound);
}
qint64 FocusSettings::soundVolume() {
    return readNumber(soundVolumeKey);
}
void FocusSettings::setSoundVolume(qint64 percent) {
    writeNumber(soundVolumeKey, percent);
}
qint64 FocusSettings::tickVolume() {
    return readNumber(tickVolumeKey);
}
void FocusSettings::setTickVolume(qint64 percent) {
    writeNumber(tickVolumeKey, percent);
}
const QStringList& FocusSettings::tickingChoices() {
    // As with the end sounds, the first entry is the default, so "off" has to stay in front.
    static const QStringList choices{QStringLiteral("off"), QStringLiteral("second"),
                                     QStringLiteral("slow")};
    return choices;
}
QString FocusSettings::ticking() {
    return readChoice(tickingKey, tickingChoices());
}
void FocusSettings::setTicking(const QString& ticking) {
    Defaults::standard().setObject(QString::fromLatin1(tickingKey), ticking);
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
bool FocusSettings::breakScreen() {
    return readSwitch(breakScreenKey, false);
}
void FocusSettings::setBreakScreen(bool on) {
    writeSwitch(breakScreenKey, on);
}
bool FocusSettings::breakScreenStrict() {
    return readSwitch(breakScreenStrictKey, false);
}
void FocusSettings::setBreakScreenStrict(bool on) {
    writeSwitch(breakScreenStrictKey, on);
}

// Builds the map from usable entries only. A malformed command is left out of the result but stays
// in the store, and event names are passed on without being checked.
QMap<QString, QStringList> FocusSettings::hooks() {
    QMap<QString, QStringList> all;
    const QJsonObject stored =
        Defaults::standard().object(QString::fromLatin1(hooksKey)).toObject();
    for (auto it = stored.begin(); it != stored.end(); ++it) {
        if (QStringList command = commandOf(it.value()); !command.isEmpty())
            all.insert(it.key(), std::move(command));
    }
    return all;
}

// Indexing a value that is not an object, or an event with no entry, gives an undefined value,
// which commandOf turns into an empty list.
QStringList FocusSettings::hook(const QString& event) {
    return commandOf(Defaults::standard().object(QString::fromLatin1(hooksKey))[event]);
}

void FocusSettings::setHook(const QString& event, const QStringList& command) {
    // Read and written under the store's lock: another event's command, changed meanwhile by
    // another writer, stays.
    Defaults::standard().update([event, command](QJsonObject& values) {
        const QString key = QString::fromLatin1(hooksKey);
        // A missing or non-object value becomes an empty object here, so the first command can be
        // inserted without preparing the key.
        QJsonObject stored = values.value(key).toObject();
        if (command.isEmpty())
            stored.remove(event);
        else
            stored.insert(event, QJsonArray::fromStringList(command));
        // Once the last command is removed the key goes too, rather than leaving an empty object
        // behind.
        if (stored.isEmpty())
            values.remove(key);
        else
            values.insert(key, stored);
    });
}
