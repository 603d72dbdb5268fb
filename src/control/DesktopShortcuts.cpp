#include "control/DesktopShortcuts.h"

#include "app/FocusApp.h"
#include "lang/Lang.h"
#include "lang/Translate.h"
#include "system/GlobalShortcuts.h"

#include <QDBusConnection>

DesktopShortcuts::DesktopShortcuts(FocusApp& app, const QString& appId) : m_app(app) {
    // The menu's own words, translated as the shortcuts are offered.
    const auto shortcuts = [] {
        return QList<GlobalShortcuts::Shortcut>{
            {startOrPauseId, L(QStringLiteral("Bắt đầu hoặc tạm dừng"))},
            {skipBreakId, L(QStringLiteral("Bỏ qua giờ nghỉ, tập trung luôn"))},
        };
    };
    const auto open = [] {
        static int opened = 0;
        return QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                             QStringLiteral("pomari-shortcuts-%1").arg(++opened));
    };
    // The token names the group of keys in KDE Plasma 5.27's settings when the portal knows
    // no app id (a launch from a terminal), and is part of its name when it does: the same at
    // every launch, so that the keys the person chose stay Pomari's.
    m_portal = std::make_unique<GlobalShortcuts>(QDBusConnection::sessionBus(), open, appId,
                                                 QStringLiteral("Pomari"), shortcuts);
    connect(m_portal.get(), &GlobalShortcuts::activated, this, &DesktopShortcuts::carryOut);
    // Queued: the names must be made with the new table, which is loaded after the signal.
    connect(&Lang::shared(), &Lang::choiceChanged, m_portal.get(), &GlobalShortcuts::renew,
            Qt::QueuedConnection);
    m_portal->start();
}

DesktopShortcuts::~DesktopShortcuts() = default;

void DesktopShortcuts::carryOut(const QString& id) {
    const Phase phase = m_app.phase();
    if (id == startOrPauseId) {
        if (phase == Phase::idle)
            m_app.startFocus();
        else
            m_app.pauseAction();
    } else if (id == skipBreakId && (phase == Phase::shortBreak || phase == Phase::longBreak)) {
        m_app.startFocus();
    }
}
