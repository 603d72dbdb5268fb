#pragma once

#include <QObject>

#include <memory>

class ShellExtension;
class StatusItem;

// What is done when no panel shows the item. On GNOME, which has no status area of its own,
// Pomari's top-bar extension is turned on at launch; where nothing can show the item, the
// person hears once what to install (on GNOME, the exact package and command) and the small
// window opens instead.
class TrayNotice final : public QObject {
    Q_OBJECT
public:
    explicit TrayNotice(StatusItem& item, QObject* parent = nullptr);
    ~TrayNotice() override;

    static bool onGnome();
    // Defaults-store key: true once Pomari turned its extension on where another one (the
    // AppIndicator extension) showed the item too; turned off later, it stays off there.
    static inline const QString turnedOnKey = QStringLiteral("PomTopBarTurnedOn");

Q_SIGNALS:
    // Nothing shows the item: the small window should open.
    void windowWanted();

private:
    void askShell(bool remember);
    void announce();

    StatusItem& m_item;
    std::unique_ptr<ShellExtension> m_extension;
    // The shell turns the extension on at the next login only.
    bool m_afterLogin = false;
    bool m_announced = false;
};
