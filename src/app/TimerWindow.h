#pragma once

#include <QWidget>

#include <memory>

class FocusApp;
class QLabel;
class QMenu;
class QPushButton;
class QTimer;

// Pomari's small window, for a desktop where no panel shows its item (a bare compositor, GNOME
// before its top-bar extension is loaded) and for a second launch: the phase's symbol, the time
// left and the phase, and a button that opens the item's own menu, rebuilt as it opens.
class TimerWindow final : public QWidget {
    Q_OBJECT
public:
    TimerWindow(FocusApp& app, QMenu* menu, QWidget* parent = nullptr);
    ~TimerWindow() override;

    // Reads the state again; the countdown also follows the clock by itself while shown.
    void refresh();
    QString timeText() const;
    QString phaseText() const;
    QPushButton* menuButton() const { return m_menuButton; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // The countdown alone, each second.
    void showTime();

    FocusApp& m_app;
    QLabel* m_symbol;
    QLabel* m_time;
    QLabel* m_phase;
    QPushButton* m_menuButton;
    std::unique_ptr<QTimer> m_ticker;
};
