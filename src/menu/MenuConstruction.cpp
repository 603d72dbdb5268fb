// Building the status menu afresh each time it opens.
#include "app/FocusApp.h"

#include "app/FocusSettings.h"
#include "app/Sounds.h"
#include "lang/Lang.h"
#include "lang/Translate.h"
#include "platform/Clock.h"
#include "platform/Contrast.h"
#include "platform/MenuText.h"
#include "stats/FocusStats.h"
#include "system/LoginItem.h"
#include "updater/Updater.h"

#include <QActionGroup>
#include <QApplication>
#include <QMenu>

namespace {
// The role names a row across rebuilds: a panel that cached the menu keeps its id for it.
QAction* addItem(QMenu* menu, const QString& title, const char* role = nullptr) {
    QAction* action = menu->addAction(menuText(title));
    // Choices inside a submenu are added without a role and keep an empty object name.
    if (role)
        action->setObjectName(QLatin1String(role));
    return action;
}

QAction* addDisabled(QMenu* menu, const QString& title, const char* role) {
    QAction* action = addItem(menu, title, role);
    action->setEnabled(false);
    return action;
}

// setChecked emits toggled and not triggered, so ticking a row while the menu is being built does
// not run its command.
void setTick(QAction* action, bool on) {
    action->setCheckable(true);
    action->setChecked(on);
}

// One tick among the submenu's items: the panel draws them as radio items.
QActionGroup* exclusiveGroup(QMenu* submenu) {
    auto* group = new QActionGroup(submenu); // owned by the submenu
    // With this policy, ticking one item unticks the previous one, and clicking the ticked item
    // does not clear it. DBusMenuExporter::propertiesOf also reads the policy to choose between
    // radio and checkmark.
    group->setExclusionPolicy(QActionGroup::ExclusionPolicy::Exclusive);
    return group;
}

// Drops the submenus of the last opening. Each is emptied, deepest first, before it goes:
// a menu deleted with its items still in it leaves memory behind at every opening.
void dropSubmenus(QMenu* menu) {
    // Direct children alone: deeper submenus are reached by the recursion. A recursive search
    // would list menus that the nested calls have already deleted.
    const QList<QMenu*> submenus = menu->findChildren<QMenu*>(Qt::FindDirectChildrenOnly);
    for (QMenu* submenu : submenus) {
        dropSubmenus(submenu);
        submenu->clear();
        delete submenu;
    }
}

QMenu* addSubmenu(QMenu* parent, const QString& title, const char* role) {
    // Owned by the parent menu; dropped with it at the next rebuild.
    auto* submenu = new QMenu(menuText(title), parent);
    submenu->setPalette(parent->palette());
    parent->addMenu(submenu)->setObjectName(QLatin1String(role));
    return submenu;
}
} // namespace

void FocusApp::menuNeedsUpdate(QMenu* menu) {
    // The store may have been edited since: the menu shows the language it names now.
    Lang::shared().followStore();
    dropSubmenus(menu);
    menu->clear();
    // The rows that inform (the phase, today's figures) are disabled rows: themes draw those too
    // faint to read. The theme of the moment, as the menu is built at each opening.
    menu->setPalette(Contrast::withReadableDisabledText(QApplication::palette(menu)));

    const auto connectTo = [this](QAction* action, void (FocusApp::*command)()) {
        connect(action, &QAction::triggered, this, command);
        return action;
    };

    QString header = QStringLiteral("Pomari");
    if (m_phase != Phase::idle)
        header = isPaused() ? L(QStringLiteral("%@ (tạm dừng)"), title(m_phase)) : title(m_phase);
    addDisabled(menu, header, "header");
    // What starts by itself when this phase ends; no row when nothing does.
    const std::optional<QString> next = nextPhaseText(nextPhase());
    addDisabled(menu, next.value_or(QString()), "next")->setVisible(next.has_value());
    menu->addSeparator();

    // Every row of every state is there, those of other states hidden: a panel then finds the
    // same rows at each opening, only their properties changed. (GNOME Shell's extension reads
    // a changed layout only as the menu opens, rebuilds it under the keyboard, and loses the
    // place the keys had in it.)
    const bool idle = m_phase == Phase::idle;
    const auto shownIf = [](QAction* action, bool shown) {
        action->setVisible(shown);
        return action;
    };
    shownIf(connectTo(addItem(menu,
                              L(QStringLiteral("Bắt đầu tập trung (%d phút)"),
                                FocusSettings::focusMinutes()),
                              "start-focus"),
                      &FocusApp::startFocus),
            idle)
        ->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    shownIf(
        connectTo(addItem(menu,
                          L(QStringLiteral("Nghỉ ngắn (%d phút)"), FocusSettings::shortMinutes()),
                          "start-short"),
                  &FocusApp::startShort),
        idle);
    shownIf(connectTo(addItem(menu,
                              L(QStringLiteral("Nghỉ dài (%d phút)"), FocusSettings::longMinutes()),
                              "start-long"),
                      &FocusApp::startLong),
            idle);
    shownIf(connectTo(
                addItem(menu,
                        isPaused() ? L(QStringLiteral("Tiếp tục")) : L(QStringLiteral("Tạm dừng")),
                        "pause"),
                &FocusApp::pauseAction),
            !idle)
        ->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
    shownIf(connectTo(addItem(menu, L(QStringLiteral("Thêm %d phút"), extendMinutes), "extend"),
                      &FocusApp::extendAction),
            !idle);
    shownIf(connectTo(addItem(menu, L(QStringLiteral("Kết thúc phiên sớm (vẫn tính giờ)")),
                              "finish-early"),
                      &FocusApp::finishEarlyAction),
            m_phase == Phase::focus);
    shownIf(
        connectTo(addItem(menu, L(QStringLiteral("Bỏ qua giờ nghỉ, tập trung luôn")), "skip-break"),
                  &FocusApp::startFocus),
        !idle && m_phase != Phase::focus);
    shownIf(connectTo(addItem(menu, L(QStringLiteral("Huỷ")), "cancel"), &FocusApp::stopAction),
            !idle);
    menu->addSeparator();

    const QDateTime today = Clock::now();
    addDisabled(menu,
                L(QStringLiteral("Hôm nay: %@ · %@"),
                  LN(QStringLiteral("%d phiên"), FocusStats::sessions(today)),
                  formatMinutes(FocusStats::minutes(today))),
                "today");
    connectTo(addItem(menu, L(QStringLiteral("Xem thống kê…")), "statistics"),
              &FocusApp::statsAction);
    menu->addSeparator();

    QMenu* settings = addSubmenu(menu, L(QStringLiteral("Cài đặt")), "settings");
    choiceMenu(settings, L(QStringLiteral("Thời gian tập trung")), {15, 20, 25, 30, 45, 50, 60},
               FocusSettings::focusMinutes(), &FocusApp::setFocus, "focus-length");
    choiceMenu(settings, L(QStringLiteral("Nghỉ ngắn")), {3, 5, 10}, FocusSettings::shortMinutes(),
               &FocusApp::setShort, "short-length");
    choiceMenu(settings, L(QStringLiteral("Nghỉ dài")), {10, 15, 20, 30},
               FocusSettings::longMinutes(), &FocusApp::setLong, "long-length");
    addIntervalMenu(settings);
    settings->addSeparator();
    setTick(connectTo(addItem(settings, L(QStringLiteral("Tự bắt đầu giờ nghỉ")), "auto-break"),
                      &FocusApp::toggleAutoBreak),
            FocusSettings::autoBreak());
    setTick(
        connectTo(addItem(settings, L(QStringLiteral("Tự bắt đầu giờ tập trung")), "auto-focus"),
                  &FocusApp::toggleAutoFocus),
        FocusSettings::autoFocus());
    setTick(connectTo(addItem(settings, L(QStringLiteral("Âm thanh khi hết giờ")), "sound"),
                      &FocusApp::toggleSound),
            FocusSettings::sound());
    addSoundMenu(settings);
    addIdleMenu(settings);
    const QString quietLabel = L(QStringLiteral("Không làm phiền khi tập trung"));
    if (const std::optional<QString> missing = doNotDisturbUnavailableReason())
        addDisabled(settings, L(QStringLiteral("%@: %@"), quietLabel, *missing), "dnd");
    else
        setTick(connectTo(addItem(settings, quietLabel, "dnd"), &FocusApp::toggleDoNotDisturb),
                FocusSettings::doNotDisturb());
    setTick(connectTo(addItem(settings, L(QStringLiteral("Mở cùng máy")), "login"),
                      &FocusApp::toggleLogin),
            LoginItem::isEnabled());
    setTick(connectTo(addItem(settings, L(QStringLiteral("Hiện giây trên thanh trạng thái")),
                              "seconds-in-panel"),
                      &FocusApp::toggleSecondsInPanel),
            FocusSettings::secondsInPanel());
    setTick(connectTo(addItem(settings, L(QStringLiteral("Màn hình nghỉ")), "break-screen"),
                      &FocusApp::toggleBreakScreen),
            FocusSettings::breakScreen());
    // Strict applies to the break screen only: chosen while it is on.
    QAction* strict =
        connectTo(addItem(settings, L(QStringLiteral("Nghỉ bắt buộc")), "break-screen-strict"),
                  &FocusApp::toggleBreakScreenStrict);
    setTick(strict, FocusSettings::breakScreenStrict());
    strict->setEnabled(FocusSettings::breakScreen());
    settings->addSeparator();
    QMenu* languages = addSubmenu(settings, L(QStringLiteral("Ngôn ngữ")), "language");
    const AppLanguage chosen = Lang::shared().choice();
    QActionGroup* languageGroup = exclusiveGroup(languages);
    for (AppLanguage language : allAppLanguages()) {
        QAction* item = addItem(languages, title(language));
        item->setData(rawValue(language));
        languageGroup->addAction(item);
        setTick(item, language == chosen);
        connect(item, &QAction::triggered, this, [this, item] { setLanguage(item); });
    }
    // Every setting above in one window, for panels where a long submenu does not fit.
    connectTo(addItem(settings, L(QStringLiteral("Mở cửa sổ cài đặt…")), "settings-window"),
              &FocusApp::settingsAction);

    UpdateMenu::addItems(menu);

    connectTo(addItem(menu, L(QStringLiteral("Giới thiệu Pomari %@"), AppInfo::version()), "about"),
              &FocusApp::about);
    QAction* quit = addItem(menu, L(QStringLiteral("Thoát Pomari")), "quit");
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    connect(quit, &QAction::triggered, qApp, &QCoreApplication::quit);
}

// Builds a submenu of minute values in which each item carries its value as data and passes itself
// to action. For the short break with 5 stored, the label ends in "5 phút", the items are 3, 5 and
// 10, and the 5 is ticked.
QMenu* FocusApp::choiceMenu(QMenu* parent, const QString& label, std::initializer_list<int> values,
                            qint64 current, void (FocusApp::*action)(const QAction*),
                            const char* role) {
    QMenu* submenu = addSubmenu(parent, L(QStringLiteral("%@: %d phút"), label, current), role);
    QActionGroup* group = exclusiveGroup(submenu);
    for (int value : values) {
        QAction* item = addItem(submenu, L(QStringLiteral("%d phút"), value));
        item->setData(value);
        group->addAction(item);
        setTick(item, value == current);
        // triggered carries a checked flag that the setters do not want; the lambda drops it and
        // passes the item, from which minutesOf reads the value.
        connect(item, &QAction::triggered, this, [this, item, action] { (this->*action)(item); });
    }
    return submenu;
}

// Like choiceMenu, but counted in sessions, so the label and the items go through LN, which can
// pick a separate text for exactly one.
void FocusApp::addIntervalMenu(QMenu* parent) {
    const qint64 current = FocusSettings::longBreakInterval();
    QMenu* submenu = addSubmenu(
        parent, L(QStringLiteral("Nghỉ dài sau: %@"), LN(QStringLiteral("%d phiên"), current)),
        "long-break-interval");
    QActionGroup* group = exclusiveGroup(submenu);
    // Offers 2 to 8, both included. A stored interval outside that range appears in the label but
    // ticks nothing.
    for (int periods = 2; periods <= 8; ++periods) {
        QAction* item = addItem(submenu, LN(QStringLiteral("%d phiên"), periods));
        item->setData(periods);
        group->addAction(item);
        setTick(item, periods == current);
        connect(item, &QAction::triggered, this, [this, item] { setLongBreakInterval(item); });
    }
}

// Adds a submenu when idle detection is available, else a single disabled row that names the
// reason. Both use the same role.
void FocusApp::addIdleMenu(QMenu* parent) {
    const QString label = L(QStringLiteral("Tạm dừng khi vắng mặt"));
    if (const std::optional<QString> missing = idleUnavailableReason()) {
        addDisabled(parent, L(QStringLiteral("%@: %@"), label, *missing), "pause-when-idle");
        return;
    }
    const qint64 current = FocusSettings::pauseWhenIdleMinutes();
    // Zero minutes stands for switched off, in the stored setting, in the label and among the
    // choices.
    const QString off = L(QStringLiteral("Tắt"));
    QMenu* submenu = addSubmenu(parent,
                                L(QStringLiteral("%@: %@"), label,
                                  current == 0 ? off : L(QStringLiteral("sau %d phút"), current)),
                                "pause-when-idle");
    QActionGroup* group = exclusiveGroup(submenu);
    // The stored value may be one the menu does not offer (set over D-Bus): it is ticked too.
    QList<qint64> choices{0, 2, 5, 10};
    // The extra value goes at the end, not in numeric order: a stored 7 gives 0, 2, 5, 10, 7, with
    // the 7 ticked.
    if (!choices.contains(current))
        choices.append(current);
    for (qint64 minutes : choices) {
        QAction* item =
            addItem(submenu, minutes == 0 ? off : L(QStringLiteral("sau %d phút"), minutes));
        item->setData(minutes);
        group->addAction(item);
        setTick(item, minutes == current);
        connect(item, &QAction::triggered, this, [this, item] { setPauseWhenIdle(item); });
    }
}

// Which sound, how loud, and the ticking, in one submenu: the settings menu stays short enough
// for a panel.
void FocusApp::addSoundMenu(QMenu* parent) {
    const QString chosen = FocusSettings::endSound();
    const qint64 volume = FocusSettings::soundVolume();
    const QString summary = volume == EventSound::fullVolume
                                ? Sounds::title(chosen)
                                : L(QStringLiteral("%@, %d%%"), Sounds::title(chosen), volume);
    QMenu* submenu = addSubmenu(parent, L(QStringLiteral("Âm thanh: %@"), summary), "sound-choice");
    // One group per choice: the panel draws each row as a radio item.
    const auto addChoice = [this, submenu](QActionGroup* group, const QString& label,
                                           const QVariant& value, bool ticked,
                                           void (FocusApp::*action)(const QAction*)) {
        QAction* item = addItem(submenu, label);
        item->setData(value);
        group->addAction(item);
        setTick(item, ticked);
        connect(item, &QAction::triggered, this, [this, item, action] { (this->*action)(item); });
    };
    QActionGroup* sounds = exclusiveGroup(submenu);
    for (const QString& event : FocusSettings::endSoundEvents())
        addChoice(sounds, Sounds::title(event), event, event == chosen, &FocusApp::setEndSound);
    // A file is named over D-Bus or in the store; the menu shows it while it is the choice.
    if (chosen.startsWith(u'/')) {
        const QString label = EventSound::fileProblem(chosen)
                                  ? L(QStringLiteral("%@ (không đọc được)"), Sounds::title(chosen))
                                  : Sounds::title(chosen);
        addChoice(sounds, label, chosen, true, &FocusApp::setEndSound);
    }
    connect(addItem(submenu, L(QStringLiteral("Chọn tệp âm thanh…")), "sound-file"),
            &QAction::triggered, this, &FocusApp::chooseSoundFile);
    submenu->addSeparator();
    addDisabled(submenu, L(QStringLiteral("Âm lượng")), "sound-volume");
    QActionGroup* volumes = exclusiveGroup(submenu);
    QList<qint64> steps{25, 50, 75, 100};
    if (!steps.contains(volume))
        steps.append(volume);
    for (qint64 step : steps)
        addChoice(volumes, L(QStringLiteral("%d%%"), step), step, step == volume,
                  &FocusApp::setSoundVolume);
    submenu->addSeparator();
    addDisabled(submenu, L(QStringLiteral("Tích tắc khi tập trung")), "ticking");
    QActionGroup* ticking = exclusiveGroup(submenu);
    const QString tickingNow = FocusSettings::ticking();
    for (const QString& choice : FocusSettings::tickingChoices())
        addChoice(ticking, Sounds::tickingTitle(choice), choice, choice == tickingNow,
                  &FocusApp::setTicking);
}
