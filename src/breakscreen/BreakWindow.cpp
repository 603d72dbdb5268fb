#include "breakscreen/BreakWindow.h"

#include "platform/Overlay.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace {
QLabel* addLabel(QVBoxLayout* layout, QWidget* parent, int pointSize, bool bold) {
    auto* label = new QLabel(parent); // owned by the window
    QFont font = label->font();
    font.setPointSize(pointSize);
    font.setBold(bold);
    label->setFont(font);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    layout->addWidget(label);
    return label;
}

bool isEmergency(const QKeyEvent& event) {
    const Qt::KeyboardModifiers held = event.modifiers() & (Qt::ControlModifier | Qt::AltModifier |
                                                            Qt::ShiftModifier | Qt::MetaModifier);
    return event.key() == Qt::Key_E &&
           held == (Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier);
}
} // namespace

BreakWindow::BreakWindow(QScreen& screen) : m_screen(&screen) {
    setObjectName(QStringLiteral("break-screen"));
    // Light text on a calm dark ground, whatever the theme: the screen is meant to be seen
    // from a step back.
    setAutoFillBackground(true);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, QColor(0x1d, 0x2b, 0x2a));
    colours.setColor(QPalette::WindowText, QColor(0xf2, 0xf2, 0xee));
    setPalette(colours);
    // Keys reach the window itself when no button holds the focus (a strict break has none).
    setFocusPolicy(Qt::StrongFocus);

    auto* column = new QVBoxLayout(this);
    column->addStretch(3);
    m_title = addLabel(column, this, 28, false);
    m_countdown = addLabel(column, this, 96, true);
    m_countdown->setObjectName(QStringLiteral("countdown"));
    m_time = addLabel(column, this, 20, false);
    m_time->setObjectName(QStringLiteral("time-of-day"));
    column->addSpacing(32);
    m_note = addLabel(column, this, 16, false);
    m_note->setObjectName(QStringLiteral("strict-note"));

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    m_skip = new QPushButton(this);
    m_skip->setObjectName(QStringLiteral("skip-break"));
    m_extend = new QPushButton(this);
    m_extend->setObjectName(QStringLiteral("extend-break"));
    for (QPushButton* button : {m_skip, m_extend}) {
        QFont font = button->font();
        font.setPointSize(16);
        button->setFont(font);
        button->setFocusPolicy(Qt::StrongFocus);
        button->setMinimumHeight(48);
        buttons->addWidget(button);
    }
    buttons->addStretch();
    column->addLayout(buttons);
    column->addStretch(4);
    setTabOrder(m_skip, m_extend);

    connect(m_skip, &QPushButton::clicked, this, &BreakWindow::skipClicked);
    connect(m_extend, &QPushButton::clicked, this, &BreakWindow::extendClicked);
}

void BreakWindow::setContent(const Content& content) {
    setWindowTitle(content.title);
    m_title->setText(content.title);
    m_countdown->setText(content.countdown);
    m_countdown->setAccessibleName(content.spokenCountdown);
    m_time->setText(content.timeOfDay);
    m_time->setAccessibleName(content.spokenTimeOfDay);
    m_skip->setText(content.skipText);
    m_extend->setText(content.extendText);
    // Empty as well as hidden outside a strict break: a reader walking the window finds none.
    m_note->setText(content.strict ? content.strictNote : QString());
    m_note->setVisible(content.strict);
    if (content.strict != m_strict) {
        m_strict = content.strict;
        const bool hadFocus = m_skip->hasFocus() || m_extend->hasFocus();
        m_skip->setVisible(!m_strict);
        m_extend->setVisible(!m_strict);
        if (m_strict && hadFocus)
            setFocus();
        followKeyboard();
    }
}

void BreakWindow::followKeyboard() {
    Overlay::holdKeyboard(*this, m_strict && !m_released && isActiveWindow());
}

bool BreakWindow::event(QEvent* event) {
    // Activated, the window is on screen: only then does the X server let it take the keyboard.
    if (event->type() == QEvent::WindowActivate || event->type() == QEvent::WindowDeactivate)
        followKeyboard();
    return QWidget::event(event);
}

bool BreakWindow::offersButtons() const {
    return !m_strict;
}

void BreakWindow::closeForGood() {
    m_released = true;
    followKeyboard();
    close();
}

void BreakWindow::keyPressEvent(QKeyEvent* event) {
    if (isEmergency(*event) ||
        (!m_strict && event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier)) {
        Q_EMIT dismissRequested();
        return;
    }
    // Outside a dialog a button takes Space only; Enter presses it too.
    if (!m_strict && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        if (auto* button = qobject_cast<QPushButton*>(focusWidget());
            button && button->isVisible()) {
            button->click();
            return;
        }
    }
    QWidget::keyPressEvent(event);
}

void BreakWindow::closeEvent(QCloseEvent* event) {
    // The window manager's close (Alt+F4) would leave a strict break, and a break screen that
    // is not strict is left with Esc: it is refused. A close the program asks for (its own, the
    // application quitting, which a refused close would stop, or a compositor taking away a
    // removed monitor's surface) is taken.
    if (event->spontaneous() && !m_released)
        event->ignore();
    else
        event->accept();
}
