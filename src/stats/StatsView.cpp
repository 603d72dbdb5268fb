#include "stats/StatsView.h"

#include "lang/Lang.h"
#include "platform/Clock.h"
#include "stats/BarChart.h"
#include "stats/TextStyle.h"

#include <QBoxLayout>
#include <QEvent>
#include <QLabel>

#include <algorithm>

namespace {

constexpr int margin = 20;
constexpr int sectionSpacing = 16;
constexpr int tileSpacing = 24;
constexpr int lineSpacing = 2;
constexpr int chartHeight = 180;

void setTextStyle(QLabel* label, const QFont& font, const QColor& color) {
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

QLabel* textLine(QWidget* parent, const QString& name) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    return label;
}

} // namespace

StatsView::StatsView(QWidget* parent) : QWidget(parent), m_week(FocusStats::lastWeek()) {
    // The stack is centred vertically in the frame; its children keep to the leading edge.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(margin, margin, margin, margin);
    outer->setSpacing(0);
    outer->addStretch();
    auto* stack = new QVBoxLayout;
    stack->setSpacing(sectionSpacing);
    outer->addLayout(stack);
    outer->addStretch();

    auto* tiles = new QHBoxLayout;
    tiles->setSpacing(tileSpacing);
    m_today = stat(tiles, QStringLiteral("today"));
    m_seven = stat(tiles, QStringLiteral("week"));
    tiles->addStretch();
    stack->addLayout(tiles);

    m_chart = new BarChart(this);
    m_chart->setObjectName(QStringLiteral("chart"));
    m_chart->setFixedHeight(chartHeight);
    stack->addWidget(m_chart);

    m_footer = textLine(this, QStringLiteral("footer"));
    m_footer->setWordWrap(true);
    m_footer->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    stack->addWidget(m_footer);

    applyStyle();
    render();
    // Queued: the new translations are loaded only after the change is announced.
    connect(&Lang::shared(), &Lang::choiceChanged, this, &StatsView::render, Qt::QueuedConnection);
}

StatsView::Tile StatsView::stat(QBoxLayout* row, const QString& name) {
    auto* column = new QVBoxLayout;
    column->setSpacing(lineSpacing);
    Tile tile{textLine(this, name + QStringLiteral("Title")),
              textLine(this, name + QStringLiteral("Value")),
              textLine(this, name + QStringLiteral("Caption"))};
    column->addWidget(tile.title);
    column->addWidget(tile.value);
    column->addWidget(tile.caption);
    row->addLayout(column);
    row->setAlignment(column, Qt::AlignVCenter);
    return tile;
}

void StatsView::render() {
    const QDateTime now = Clock::now();
    // A locale taken now, so day labels follow the language chosen last.
    const QLocale locale(Lang::shared().locale());
    m_content = StatsContent::make(m_week, FocusStats::minutes(now), FocusStats::sessions(now), now,
                                   locale);

    m_today.title->setText(m_content.todayTitle);
    m_today.value->setText(m_content.todayValue);
    m_today.caption->setText(m_content.todayCaption);
    m_seven.title->setText(m_content.weekTitle);
    m_seven.value->setText(m_content.weekValue);
    m_seven.caption->setText(m_content.weekCaption);

    QList<BarChart::Bar> bars;
    bars.reserve(m_content.bars.size());
    for (const StatsContent::Bar& bar : m_content.bars)
        bars.append({bar.label, bar.minutes, bar.isToday});
    m_chart->setLocale(locale);
    m_chart->setAxisTitle(m_content.axisTitle);
    m_chart->setAxisNames(m_content.dayAxisName, m_content.minutesAxisName);
    m_chart->setBars(bars);

    m_footer->setText(m_content.footer);
}

void StatsView::applyStyle() {
    // Font and palette changes may arrive while the children are still being made.
    if (!m_footer)
        return;
    const QFont body = font();
    const QColor primary = palette().color(QPalette::WindowText);
    const QColor secondary = TextStyle::secondary(palette());
    QFont title2 = TextStyle::scaled(body, TextStyle::title2);
    title2.setBold(true);
    for (const Tile& tile : {m_today, m_seven}) {
        setTextStyle(tile.title, TextStyle::scaled(body, TextStyle::callout), secondary);
        setTextStyle(tile.value, title2, primary);
        setTextStyle(tile.caption, TextStyle::scaled(body, TextStyle::caption), secondary);
    }
    setTextStyle(m_footer, TextStyle::scaled(body, TextStyle::callout), secondary);
}

// The designed frame at the default font; larger fonts get the room they need, so that texts
// never overlap.
QSize StatsView::sizeHint() const {
    return QWidget::sizeHint().expandedTo(QSize(contentWidth, contentHeight));
}

QSize StatsView::minimumSizeHint() const {
    return QWidget::minimumSizeHint().expandedTo(QSize(contentWidth, contentHeight));
}

bool StatsView::hasHeightForWidth() const {
    // The window takes the size hint, in which the wrapped best-day line is already counted.
    return false;
}

void StatsView::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange || event->type() == QEvent::PaletteChange)
        applyStyle();
    QWidget::changeEvent(event);
}
