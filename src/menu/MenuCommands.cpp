// What the status menu's items do.
#include "app/FocusApp.h"

#include "app/FocusSettings.h"
#include "lang/Lang.h"
#include "lang/Translate.h"
#include "platform/Dialogs.h"
#include "platform/Symbols.h"
#include "system/EventSound.h"
#include "system/LoginItem.h"

#include <QAction>
#include <QFileInfo>
#include <QStandardPaths>
#include <QVariant>

namespace {
// A minutes choice carries its value as the item's data.
std::optional<qint64> minutesOf(const QAction* sender) {
    // A null sender gives nothing, so callers need no check of their own.
    if (!sender)
        return std::nullopt;
    bool ok = false;
    // Data that is unset or not a number clears ok, which keeps it apart from a real 0. The value
    // is not range-checked, and the same reader serves the session counts and volume percentages.
    const qint64 value = sender->data().toLongLong(&ok);
    return ok ? std::optional(value) : std::nullopt;
}
} // namespace

void FocusApp::setLanguage(const QAction* sender) {
    if (!sender)
        return;
    const QVariant data = sender->data();
    // toString() would also turn a number into text, so the type is checked before the conversion.
    if (data.typeId() != QMetaType::QString)
        return;
    // "vi" gives AppLanguage::vi, while an unknown text changes nothing. setChoice persists the
    // choice and reloads the table even when the language is already in use.
    if (const auto language = appLanguageFromRawValue(data.toString()))
        Lang::shared().setChoice(*language);
}

// Reached from two rows: the start row while idle, and the skip row during a break, so a phase may
// already be running here.
void FocusApp::startFocus() {
    start(Phase::focus);
}
void FocusApp::startShort() {
    start(Phase::shortBreak);
}
void FocusApp::startLong() {
    start(Phase::longBreak);
}
// One row serves both directions: its label says pause or resume by the state at the menu's
// opening.
void FocusApp::pauseAction() {
    togglePause();
}
void FocusApp::stopAction() {
    stop();
}
void FocusApp::finishEarlyAction() {
    finishEarly();
}
// The row's label is formatted from the same extendMinutes, so text and effect agree.
void FocusApp::extendAction() {
    extend(extendMinutes);
}

void FocusApp::setFocus(const QAction* sender) {
    if (const auto m = minutesOf(sender))
        FocusSettings::setFocusMinutes(*m);
}

void FocusApp::setShort(const QAction* sender) {
    if (const auto m = minutesOf(sender))
        FocusSettings::setShortMinutes(*m);
}

void FocusApp::setLong(const QAction* sender) {
    if (const auto m = minutesOf(sender))
        FocusSettings::setLongMinutes(*m);
}

// Through applySetting: what comes next, which the bus and the menu tell, changes with it.
void FocusApp::toggleAutoBreak() {
    // The new value is the opposite of the setting read when the lambda runs, not of the tick
    // drawn when the menu opened.
    applySetting([] { FocusSettings::setAutoBreak(!FocusSettings::autoBreak()); });
}

void FocusApp::toggleAutoFocus() {
    applySetting([] { FocusSettings::setAutoFocus(!FocusSettings::autoFocus()); });
}

void FocusApp::toggleSound() {
    applySetting([] { FocusSettings::setSound(!FocusSettings::sound()); });
}

void FocusApp::setPauseWhenIdle(const QAction* sender) {
    // The "off" row carries 0. The test is on the optional, not on the number, so 0 still gets
    // stored.
    if (const auto m = minutesOf(sender))
        applySetting([m] { FocusSettings::setPauseWhenIdleMinutes(*m); });
}

void FocusApp::toggleDoNotDisturb() {
    applySetting([] { FocusSettings::setDoNotDisturb(!FocusSettings::doNotDisturb()); });
}

void FocusApp::toggleSecondsInPanel() {
    applySetting([] { FocusSettings::setSecondsInPanel(!FocusSettings::secondsInPanel()); });
}

void FocusApp::toggleBreakScreen() {
    applySetting([] { FocusSettings::setBreakScreen(!FocusSettings::breakScreen()); });
}

// The row is enabled only while the break screen is on; that condition is kept by the menu, not
// checked here.
void FocusApp::toggleBreakScreenStrict() {
    applySetting([] { FocusSettings::setBreakScreenStrict(!FocusSettings::breakScreenStrict()); });
}

void FocusApp::setLongBreakInterval(const QAction* sender) {
    // The number here counts sessions, 2 to 8 in the menu, not minutes.
    if (const auto n = minutesOf(sender))
        applySetting([n] { FocusSettings::setLongBreakInterval(*n); });
}

void FocusApp::toggleLogin() {
    // A returned text is the reason for the failure; nothing means success. The tick is not
    // touched here: the next opening reads isEnabled() again.
    const std::optional<QString> failure = LoginItem::set(!LoginItem::isEnabled());
    if (!failure)
        return;
    Dialogs::current().runAlert({L(QStringLiteral("Không bật được mở cùng máy")), *failure, {}});
}

void FocusApp::about() {
    Dialogs::current().showAbout(
        {QStringLiteral("Pomari"), AppInfo::version(), AppInfo::build(), Symbols::applicationIcon(),
         L(QStringLiteral("Hẹn giờ tập trung và nghỉ ngơi ngay trong khay hệ thống.")),
         AppInfo::homepage(), L(QStringLiteral("© Các nhà phát triển Pomari · Giấy phép MIT"))});
}

void FocusApp::statsAction() {
    showStats();
}

void FocusApp::settingsAction() {
    showSettings();
}

namespace {
// A text choice carries its value as the item's data.
std::optional<QString> textOf(const QAction* sender) {
    // Stricter than minutesOf: a number is refused rather than converted. An empty text still
    // counts as a value.
    if (!sender || sender->data().typeId() != QMetaType::QString)
        return std::nullopt;
    return sender->data().toString();
}
} // namespace

void FocusApp::setEndSound(const QAction* sender) {
    // The text is captured by reference, so the lambda must run before this method returns.
    if (const auto sound = textOf(sender))
        applySetting([&sound] { FocusSettings::setEndSound(*sound); });
}

void FocusApp::setSoundVolume(const QAction* sender) {
    if (const auto percent = minutesOf(sender))
        applySetting([percent] { FocusSettings::setSoundVolume(*percent); });
}

void FocusApp::chooseSoundFile() {
    const QString current = FocusSettings::endSound();
    // A current choice starting with '/' is a file, and the dialog opens on it; an event name is
    // no path, so the music folder is used instead.
    const QString path = Dialogs::current().chooseOpenFile(
        {L(QStringLiteral("Chọn âm thanh khi hết giờ")),
         current.startsWith(u'/') ? current
                                  : QStandardPaths::writableLocation(QStandardPaths::MusicLocation),
         L(QStringLiteral("Tệp âm thanh (*.oga *.ogg *.wav)"))});
    if (path.isEmpty())
        return;
    // The dialog offers files that exist; one may still be unreadable, or gone since.
    if (EventSound::fileProblem(path)) {
        Dialogs::current().runAlert(
            {L(QStringLiteral("Không dùng được %@"), QFileInfo(path).fileName()),
             L(QStringLiteral("Tệp không đọc được hoặc không phải là tệp thường.")),
             {}});
        // The earlier sound stays the choice.
        return;
    }
    // Stored in the same setting as the event names; addSoundMenu tells a file from them by the
    // leading '/'.
    applySetting([&path] { FocusSettings::setEndSound(path); });
}

void FocusApp::setTicking(const QAction* sender) {
    if (const auto ticking = textOf(sender))
        applySetting([&ticking] { FocusSettings::setTicking(*ticking); });
}
