/*
 * Shows the timer's phase and remaining time from FocusApp and keeps no copy of that state. A
 * state change runs refresh(), which redraws everything and decides whether the one-second ticker
 * is needed; each tick then runs showTime() alone.
 */
#include "app/TimerWindow.h"

#include "app/FocusApp.h"
#include "lang/Translate.h"
#include "platform/Symbols.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

TimerWindow::TimerWindow(FocusApp& app, QMenu* menu, QWidget* parent)
    : QWidget(parent), m_app(app), m_symbol(new QLabel(this)), m_time(new QLabel(this)),
      m_phase(new QLabel(this)), m_menuButton(new QPushButton(this)),
      m_ticker(std::make_unique<QTimer>()) {
    setWindowTitle(QStringLiteral("Pomari"));
    QFont big = m_time->font();
    big.setPointSizeF(big.pointSizeF() * 2.5);
    big.setBold(true);
    m_time->setFont(big);
    m_time->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* top = new QHBoxLayout;
    top->addWidget(m_symbol);
    top->addWidget(m_time, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(m_phase);
    layout->addWidget(m_menuButton);
    // QPushButton does not take ownership of the menu, so it must be kept alive elsewhere.
    m_menuButton->setMenu(menu);
    m_menuButton->setDefault(true);
    m_ticker->setInterval(1000);
    connect(m_ticker.get(), &QTimer::timeout, this, &TimerWindow::showTime);
    connect(&m_app, &FocusApp::stateChanged, this, &TimerWindow::refresh);
    // Fills the labels before the first showing. The window is not yet visible, so the ticker
    // waits for showEvent().
    refresh();
}

// Defined here because the header only declares QTimer, and unique_ptr needs the full type to
// delete it.
TimerWindow::~TimerWindow() = default;

QString TimerWindow::timeText() const {
    if (m_app.phase() == Phase::idle)
        return QStringLiteral("--:--");
    return FocusApp::countdownText(m_app.secondsLeft()).trimmed();
}

QString TimerWindow::phaseText() const {
    if (m_app.phase() == Phase::idle)
        return L(QStringLiteral("Sẵn sàng"));
    const QString phase = title(m_app.phase());
    return m_app.isPaused() ? L(QStringLiteral("%@ (tạm dừng)"), phase) : phase;
}

void TimerWindow::showTime() {
    m_time->setText(timeText());
    // Built from the phase label's text, so refresh() must set that label before calling
    // showTime().
    setAccessibleName(m_phase->text() + QStringLiteral(", ") + m_time->text());
}

void TimerWindow::refresh() {
    m_symbol->setPixmap(Symbols::image(m_app.symbol()).pixmap(48, 48));
    m_phase->setText(phaseText());
    m_menuButton->setText(L(QStringLiteral("Trình đơn")));
    showTime();
    const bool counting = isVisible() && m_app.phase() != Phase::idle && !m_app.isPaused();
    // Starting a running QTimer begins its interval anew, so repeated state changes would keep
    // delaying the next tick.
    if (counting && !m_ticker->isActive())
        m_ticker->start();
    else if (!counting)
        m_ticker->stop();
}

void TimerWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The time may be stale after a spell without ticks, so it is read again, and the ticker
    // restarts if a phase is running.
    refresh();
}

void TimerWindow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Stopped directly, not through refresh(): Qt still reports a minimised window as visible, so
    // refresh() could keep the ticker going.
    m_ticker->stop();
}
