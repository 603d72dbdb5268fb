#pragma once

#include <QObject>
#include <QString>

#include <memory>

class FocusApp;
class GlobalShortcuts;

// Pomari's two keys in the desktop's own shortcut settings, where its portal offers them:
// start or pause (what `pomari toggle` does) and skip the break, each carried out by the menu's
// command.
class DesktopShortcuts final : public QObject {
    Q_OBJECT
public:
    static inline const QString startOrPauseId = QStringLiteral("start-or-pause");
    static inline const QString skipBreakId = QStringLiteral("skip-break");

    // Offers them on a session bus connection of their own, for the app id given.
    DesktopShortcuts(FocusApp& app, const QString& appId);
    ~DesktopShortcuts() override;

    // What the shortcut with this id does; nothing for another id.
    void carryOut(const QString& id);

private:
    FocusApp& m_app;
    std::unique_ptr<GlobalShortcuts> m_portal;
};
