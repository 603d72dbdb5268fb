// The sound settings as properties of the D-Bus interface.
#include "control/ControlService.h"

#include "app/FocusApp.h"
#include "app/FocusSettings.h"
#include "control/CommandLine.h"
#include "system/EventSound.h"

bool ControlService::sound() const {
    return FocusSettings::sound();
}

void ControlService::setSound(bool on) {
    m_app.applySetting([on] { FocusSettings::setSound(on); });
}

QString ControlService::endSound() const {
    return FocusSettings::endSound();
}

void ControlService::setEndSound(const QString& sound) {
    // The lambda holds a reference to the caller's string, so this relies on applySetting running
    // it before it returns. The switches and volumes are captured by value.
    m_app.applySetting([&sound] { FocusSettings::setEndSound(sound); });
}

// The property is an int whatever number type the setting has; a fraction would be cut off, not
// rounded.
int ControlService::soundVolume() const {
    return static_cast<int>(FocusSettings::soundVolume());
}

void ControlService::setSoundVolume(int percent) {
    m_app.applySetting([percent] { FocusSettings::setSoundVolume(percent); });
}

QString ControlService::ticking() const {
    return FocusSettings::ticking();
}

void ControlService::setTicking(const QString& ticking) {
    m_app.applySetting([&ticking] { FocusSettings::setTicking(ticking); });
}

int ControlService::tickVolume() const {
    return static_cast<int>(FocusSettings::tickVolume());
}

void ControlService::setTickVolume(int percent) {
    m_app.applySetting([percent] { FocusSettings::setTickVolume(percent); });
}

// Gives the sentence to show when the value cannot be taken, and nothing when it can. Only
// EndSound and Ticking have rules here; for another name, the volumes included, the answer is
// always nothing.
std::optional<QString> ControlService::settingProblem(const QString& name, const QVariant& value) {
    const QString text = value.toString();
    if (name == u"EndSound") {
        // A file is checked now, so that the one who names it learns at once what is wrong.
        if (text.startsWith(u'/'))
            return EventSound::fileProblem(text);
        // Reached only by text without a leading slash, so a relative path is refused like an
        // unknown event name. Both texts go into one arg() call, which fills the places in a
        // single pass: a "%1" typed by the user stays as typed.
        if (!FocusSettings::endSoundEvents().contains(text))
            return QStringLiteral(
                       "EndSound is one of %1 or the absolute path of a sound file, not %2")
                .arg(FocusSettings::endSoundEvents().join(QStringLiteral(", ")),
                     CommandLine::quoted(text));
    } else if (name == u"Ticking" && !FocusSettings::tickingChoices().contains(text)) {
        // The choices are listed from the same source they are checked against, so the message
        // cannot fall behind the list.
        return QStringLiteral("Ticking is one of %1, not %2")
            .arg(FocusSettings::tickingChoices().join(QStringLiteral(", ")),
                 CommandLine::quoted(text));
    }
    return std::nullopt;
}
