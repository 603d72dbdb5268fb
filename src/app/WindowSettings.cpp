/*
 * Maps each Setting to the place that holds it: LoginItem for opening at login, Lang for the
 * language, FocusSettings for the rest. Values cross as QVariant, so value(), write() and
 * choices() have to agree on the form of each one: what choices() offers is what value() reports
 * when it is chosen and what write() takes back. Changes to FocusSettings go through
 * FocusApp::applySetting, never straight to the store. Nothing is cached here, so each read gives
 * the current state.
 */
#include "app/WindowSettings.h"

#include "app/FocusApp.h"
#include "app/FocusSettings.h"
#include "app/Sounds.h"
#include "lang/Lang.h"
#include "lang/Translate.h"
#include "system/EventSound.h"
#include "system/LoginItem.h"

// Each call reads the setting afresh. The switch has no default, so a compiler that warns about
// unhandled enumerators points here when a Setting is added.
QVariant WindowSettings::value(Setting setting) const {
    switch (setting) {
    case Setting::focusMinutes:
        return FocusSettings::focusMinutes();
    case Setting::shortMinutes:
        return FocusSettings::shortMinutes();
    case Setting::longMinutes:
        return FocusSettings::longMinutes();
    case Setting::longBreakInterval:
        return FocusSettings::longBreakInterval();
    case Setting::autoBreak:
        return FocusSettings::autoBreak();
    case Setting::autoFocus:
        return FocusSettings::autoFocus();
    case Setting::sound:
        return FocusSettings::sound();
    case Setting::endSound:
        return FocusSettings::endSound();
    case Setting::soundVolume:
        return FocusSettings::soundVolume();
    case Setting::ticking:
        return FocusSettings::ticking();
    case Setting::tickVolume:
        return FocusSettings::tickVolume();
    case Setting::pauseWhenIdle:
        return FocusSettings::pauseWhenIdleMinutes();
    case Setting::doNotDisturb:
        return FocusSettings::doNotDisturb();
    case Setting::breakScreen:
        return FocusSettings::breakScreen();
    case Setting::breakScreenStrict:
        return FocusSettings::breakScreenStrict();
    case Setting::secondsInPanel:
        return FocusSettings::secondsInPanel();
    case Setting::openAtLogin:
        return LoginItem::isEnabled();
    case Setting::language:
        return rawValue(Lang::shared().choice());
    }
    // Only a number outside the enumerators gets here; the caller then receives an invalid
    // QVariant.
    return {};
}

// Hands the change to applySetting as a small function, so that the application decides what
// happens around the store's write. Login and language have their own paths and bypass
// applySetting.
void WindowSettings::write(Setting setting, const QVariant& value) {
    // The value is converted all three ways at once, and each case uses the one that fits. A value
    // that does not convert gives 0, false or an empty string rather than an error.
    const qint64 number = value.toLongLong();
    const bool on = value.toBool();
    const QString text = value.toString();
    switch (setting) {
    case Setting::focusMinutes:
        return m_app.applySetting([number] { FocusSettings::setFocusMinutes(number); });
    case Setting::shortMinutes:
        return m_app.applySetting([number] { FocusSettings::setShortMinutes(number); });
    case Setting::longMinutes:
        return m_app.applySetting([number] { FocusSettings::setLongMinutes(number); });
    case Setting::longBreakInterval:
        return m_app.applySetting([number] { FocusSettings::setLongBreakInterval(number); });
    case Setting::autoBreak:
        return m_app.applySetting([on] { FocusSettings::setAutoBreak(on); });
    case Setting::autoFocus:
        return m_app.applySetting([on] { FocusSettings::setAutoFocus(on); });
    case Setting::sound:
        return m_app.applySetting([on] { FocusSettings::setSound(on); });
    case Setting::endSound:
        // The text is captured by reference and lives only as long as this call, so applySetting
        // has to run the function before it returns. The numbers and switches are copied.
        return m_app.applySetting([&text] { FocusSettings::setEndSound(text); });
    case Setting::soundVolume:
        return m_app.applySetting([number] { FocusSettings::setSoundVolume(number); });
    case Setting::ticking:
        return m_app.applySetting([&text] { FocusSettings::setTicking(text); });
    case Setting::tickVolume:
        return m_app.applySetting([number] { FocusSettings::setTickVolume(number); });
    case Setting::pauseWhenIdle:
        return m_app.applySetting([number] { FocusSettings::setPauseWhenIdleMinutes(number); });
    case Setting::doNotDisturb:
        return m_app.applySetting([on] { FocusSettings::setDoNotDisturb(on); });
    case Setting::breakScreen:
        return m_app.applySetting([on] { FocusSettings::setBreakScreen(on); });
    case Setting::breakScreenStrict:
        return m_app.applySetting([on] { FocusSettings::setBreakScreenStrict(on); });
    case Setting::secondsInPanel:
        return m_app.applySetting([on] { FocusSettings::setSecondsInPanel(on); });
    // The command flips the state rather than setting it, so it is called only when the wanted
    // state differs: asking for on while already on would otherwise turn it off.
    case Setting::openAtLogin:
        // The menu's command, with its alert where the desktop refuses.
        if (on != LoginItem::isEnabled())
            m_app.toggleLogin();
        return;
    // An unknown language name is ignored, and so is the language already chosen.
    case Setting::language:
        if (const auto language = appLanguageFromRawValue(text);
            language && *language != Lang::shared().choice())
            Lang::shared().setChoice(*language);
        return;
    }
}

// Each choice pairs the value to store with the title to show.
QList<SettingChoice> WindowSettings::choices(Setting setting) const {
    QList<SettingChoice> choices;
    switch (setting) {
    case Setting::endSound: {
        for (const QString& event : FocusSettings::endSoundEvents())
            choices.append({event, Sounds::title(event)});
        // A file is a choice while it is the one chosen, as in the menu.
        const QString chosen = FocusSettings::endSound();
        // A leading slash tells a file's absolute path from an event's name. A file that has a
        // problem stays in the list with a note in its title, so the current choice is still
        // shown.
        if (chosen.startsWith(u'/'))
            choices.append(
                {chosen, EventSound::fileProblem(chosen)
                             ? L(QStringLiteral("%@ (không đọc được)"), Sounds::title(chosen))
                             : Sounds::title(chosen)});
        break;
    }
    case Setting::ticking:
        for (const QString& choice : FocusSettings::tickingChoices())
            choices.append({choice, Sounds::tickingTitle(choice)});
        break;
    case Setting::pauseWhenIdle: {
        // Zero means the pause is off. A stored value outside the list goes at the end, unsorted:
        // 7 gives 0, 2, 5, 10, 7.
        QList<qint64> minutes{0, 2, 5, 10};
        // A value set over D-Bus or in the store is shown too.
        if (const qint64 current = FocusSettings::pauseWhenIdleMinutes();
            !minutes.contains(current))
            minutes.append(current);
        for (const qint64 m : minutes)
            choices.append(
                {m, m == 0 ? L(QStringLiteral("Tắt")) : L(QStringLiteral("sau %d phút"), m)});
        break;
    }
    case Setting::language:
        for (const AppLanguage language : allAppLanguages())
            choices.append({rawValue(language), title(language)});
        break;
    // The other settings are switches or plain numbers and get an empty list.
    default:
        break;
    }
    return choices;
}

// The reason a setting cannot be used here, or nullopt when there is none to give. Only these two
// are ever asked about.
std::optional<QString> WindowSettings::unavailable(Setting setting) const {
    if (setting == Setting::pauseWhenIdle)
        return m_app.idleUnavailableReason();
    if (setting == Setting::doNotDisturb)
        return m_app.doNotDisturbUnavailableReason();
    return std::nullopt;
}

void WindowSettings::chooseSoundFile() {
    m_app.chooseSoundFile();
}
