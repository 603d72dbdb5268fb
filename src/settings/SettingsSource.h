#pragma once

#include <QList>
#include <QString>
#include <QVariant>

#include <optional>

// The settings the settings window shows, in the order it shows them.
enum class Setting {
    focusMinutes,
    shortMinutes,
    longMinutes,
    longBreakInterval,
    autoBreak,
    autoFocus,
    sound,
    endSound,
    soundVolume,
    ticking,
    tickVolume,
    pauseWhenIdle,
    doNotDisturb,
    breakScreen,
    breakScreenStrict,
    secondsInPanel,
    openAtLogin,
    language,
};

// One entry of a setting picked from a list: the stored value and its label, translated.
struct SettingChoice {
    QVariant value;
    QString label;
};

// Where the settings window reads and writes: the application gives it the same code path its
// menu and D-Bus interface use, so that the window holds no store logic of its own.
class SettingsSource {
public:
    virtual ~SettingsSource() = default;
    // A number for lengths, counts and volumes, a bool for switches, a text for choices.
    virtual QVariant value(Setting setting) const = 0;
    virtual void write(Setting setting, const QVariant& value) = 0;
    // The entries of endSound, ticking, pauseWhenIdle and language as they stand now.
    virtual QList<SettingChoice> choices(Setting setting) const = 0;
    // Why the desktop does not let the setting be chosen here, translated; nothing when it does.
    virtual std::optional<QString> unavailable(Setting setting) const = 0;
    // Asks for a sound file in the desktop's file dialog; it becomes the end sound if chosen.
    virtual void chooseSoundFile() = 0;
};
