#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QPushButton;
class QScreen;

// One monitor's cover during a break: what kind of break, the time left, the time of day, and
// either the two ways out or, for a strict break, the keys that close it.
class BreakWindow final : public QWidget {
    Q_OBJECT
public:
    struct Content {
        QString title;
        QString countdown;
        QString spokenCountdown;
        QString timeOfDay;
        QString spokenTimeOfDay;
        QString skipText;
        QString extendText;
        QString strictNote;
        bool strict = false;
    };

    explicit BreakWindow(QScreen& screen);

    void setContent(const Content& content);
    QScreen* coveredScreen() const { return m_screen; }
    // Whether the buttons are offered (never on a strict break).
    bool offersButtons() const;
    QPushButton* skipButton() const { return m_skip; }
    QPushButton* extendButton() const { return m_extend; }
    QLabel* countdownLabel() const { return m_countdown; }
    QLabel* timeLabel() const { return m_time; }
    QLabel* noteLabel() const { return m_note; }
    // Closes for good, past what closeEvent refuses.
    void closeForGood();

Q_SIGNALS:
    void skipClicked();
    void extendClicked();
    // Esc (not on a strict break) or the emergency keys.
    void dismissRequested();

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // A strict break's active window holds the keyboard; any other gives it back.
    void followKeyboard();

    QScreen* m_screen;
    QLabel* m_title;
    QLabel* m_countdown;
    QLabel* m_time;
    QLabel* m_note;
    QPushButton* m_skip;
    QPushButton* m_extend;
    bool m_strict = false;
    bool m_released = false;
};
