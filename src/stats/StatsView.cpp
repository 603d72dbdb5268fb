/*
 * Builds the statistics window's contents and keeps them in step with the chosen period. A button
 * or key picks a new period, showPeriod stores it and reads its days, and render turns both into a
 * StatsContent and copies that into the labels, buttons and chart. The period's days are read
 * again only when the period changes, while today's figures are read at each rendering. A language
 * change therefore needs just another render. Fonts and colours go their own way through
 * applyStyle, which runs again when the widget's font or palette changes.
 */
#include "stats/StatsView.h"

#include "lang/Lang.h"
#include "lang/Translate.h"
#include "platform/Clock.h"
#include "platform/Dialogs.h"
#include "stats/BarChart.h"
#include "stats/HistoryExport.h"
#include "stats/TextStyle.h"

#include <QBoxLayout>
#include <QButtonGroup>
#include <QDir>
#include <QEvent>
#include <QLabel>
#include <QSaveFile>
#include <QShortcut>
#include <QToolButton>

#include <algorithm>
#include <tuple>
#include <utility>

namespace {

// Distances in the layouts below; controlSpacing separates groups within the control row,
// controlsGap the row from what lies under it.
constexpr int margin = 20;
constexpr int sectionSpacing = 16;
constexpr int tileSpacing = 24;
constexpr int lineSpacing = 2;
constexpr int chartHeight = 180;
constexpr int controlSpacing = 12;
constexpr int controlsGap = 12;

// Starts from the label's own palette so that only the text colour changes and its other roles
// stay.
void setTextStyle(QLabel* label, const QFont& font, const QColor& color) {
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

QLabel* textLine(QWidget* parent, const QString& name) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    // Without this a label guesses the format, and text that looks like markup would be rendered
    // as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    return label;
}

QDate today() {
    return Clock::now().toLocalTime().date();
}

} // namespace

// The days are read from m_period in the initializer list, so m_period has to be declared before
// m_days in the class.
StatsView::StatsView(QWidget* parent)
    : QWidget(parent), m_period(StatsPeriod::current(StatsPeriod::Scale::week, today())),
      m_days(FocusStats::days(m_period.first, m_period.last)) {
    // The controls keep to the top; below them the stack is centred vertically in the rest of
    // the frame, its children keeping to the leading edge.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(margin, margin, margin, margin);
    // No automatic spacing, so the gap under the controls is exactly controlsGap plus the upper
    // stretch.
    outer->setSpacing(0);
    auto* controls = new QHBoxLayout;
    outer->addLayout(controls);
    outer->addSpacing(controlsGap);
    outer->addStretch();
    auto* stack = new QVBoxLayout;
    stack->setSpacing(sectionSpacing);
    outer->addLayout(stack);
    outer->addStretch();

    controls->setSpacing(0);
    // A button group is exclusive by default: checking one scale unchecks the other two.
    auto* scales = new QButtonGroup(this);
    // Each tuple carries the address of the member that receives its button; render later needs
    // all three to set their texts and checks.
    for (auto [scale, name, slot] :
         {std::tuple(StatsPeriod::Scale::week, "weekScale", &m_weekScale),
          std::tuple(StatsPeriod::Scale::month, "monthScale", &m_monthScale),
          std::tuple(StatsPeriod::Scale::year, "yearScale", &m_yearScale)}) {
        QToolButton* b = button(controls, QString::fromLatin1(name));
        b->setCheckable(true);
        scales->addButton(b);
        // The scale is copied into the lambda because the loop variable is gone by the time of a
        // click. Clicking the scale already shown also arrives here, and showScale ignores it.
        connect(b, &QToolButton::clicked, this, [this, scale = scale] { showScale(scale); });
        *slot = b;
    }
    // The stretch pushes the moving and export buttons to the trailing edge; the fixed spacing
    // after it keeps the two groups apart when the window is narrow.
    controls->addStretch();
    controls->addSpacing(controlSpacing);
    m_previous = button(controls, QStringLiteral("previous"));
    m_previous->setText(QStringLiteral("‹"));
    m_present = button(controls, QStringLiteral("present"));
    m_next = button(controls, QStringLiteral("next"));
    m_next->setText(QStringLiteral("›"));
    controls->addSpacing(controlSpacing);
    m_export = button(controls, QStringLiteral("export"));
    connect(m_previous, &QToolButton::clicked, this, &StatsView::showPrevious);
    connect(m_present, &QToolButton::clicked, this, &StatsView::showPresent);
    connect(m_next, &QToolButton::clicked, this, &StatsView::showNext);
    connect(m_export, &QToolButton::clicked, this, &StatsView::exportHistory);

    // Whatever has the focus in the window, as long as it is active.
    for (auto [key, step] : {std::pair(Qt::Key_Left, &StatsView::showPrevious),
                             std::pair(Qt::Key_Right, &StatsView::showNext),
                             std::pair(Qt::Key_Home, &StatsView::showPresent)}) {
        // The keys call the same functions as the buttons but do not pass through them, so a
        // disabled button does not stop its key. That is why showNext and showPresent check for
        // themselves whether there is anywhere to go.
        auto* shortcut = new QShortcut(QKeySequence(key), this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, step);
    }

    auto* tiles = new QHBoxLayout;
    tiles->setSpacing(tileSpacing);
    m_today = stat(tiles, QStringLiteral("today"));
    m_shown = stat(tiles, QStringLiteral("period"));
    // Takes up the spare width, so the two tiles stay together at the leading edge.
    tiles->addStretch();
    stack->addLayout(tiles);

    m_chart = new BarChart(this);
    m_chart->setObjectName(QStringLiteral("chart"));
    m_chart->setFixedHeight(chartHeight);
    stack->addWidget(m_chart);

    // Must remain the last label made: applyStyle takes a set m_footer as the sign that the tiles
    // exist too.
    m_footer = textLine(this, QStringLiteral("footer"));
    m_footer->setWordWrap(true);
    // Replaces the fixed height from textLine, so the footer can grow when its text wraps onto
    // more lines.
    m_footer->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    stack->addWidget(m_footer);

    // Style changes that arrived before the footer existed were skipped, so the style is applied
    // here once. Both calls use the finished children and have to come after all of them.
    applyStyle();
    render();
    // Queued: the new translations are loaded only after the change is announced.
    connect(&Lang::shared(), &Lang::choiceChanged, this, &StatsView::render, Qt::QueuedConnection);
}

// Stacks three labels in a column and adds it to the row. Their object names are the given name
// plus a suffix, such as todayTitle, todayValue and todayCaption.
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

QToolButton* StatsView::button(QBoxLayout* row, const QString& name) {
    auto* b = new QToolButton(this);
    b->setObjectName(name);
    b->setToolButtonStyle(Qt::ToolButtonTextOnly);
    row->addWidget(b);
    return b;
}

// The single way to change the period: m_period and m_days are replaced together before rendering,
// because the bars and totals are made from both and would disagree if one were old.
void StatsView::showPeriod(const StatsPeriod& period) {
    m_period = period;
    m_days = FocusStats::days(period.first, period.last);
    render();
}

void StatsView::showPrevious() {
    showPeriod(m_period.previous());
}

void StatsView::showNext() {
    const QDate day = today();
    // A month or year that holds today counts as current although its last day may lie ahead, so
    // there is no step into the future.
    if (!m_period.isCurrent(day))
        showPeriod(m_period.next(day));
}

void StatsView::showPresent() {
    // Compares whole periods, not just the scale: a week opened yesterday differs from today's and
    // is replaced.
    const StatsPeriod present = StatsPeriod::current(m_period.scale, today());
    if (present != m_period)
        showPeriod(present);
}

void StatsView::showScale(StatsPeriod::Scale scale) {
    // The new period is derived from the one on screen, so switching from a past month to the year
    // shows that month's year.
    if (scale != m_period.scale)
        showPeriod(m_period.rescaled(scale, today()));
}

// Saves the whole recorded history whatever period is shown. True means the file is in place;
// false means either that no path was chosen or that saving failed, and only the failure raises an
// alert.
bool StatsView::exportHistory() {
    const QString path = Dialogs::current().chooseSaveFile(
        {L(QStringLiteral("Xuất lịch sử tập trung")),
         QDir::home().filePath(QStringLiteral("pomari-history.csv")),
         L(QStringLiteral("Tệp CSV (*.csv)"))});
    if (path.isEmpty())
        return false;
    // Read only after a path is chosen, so a cancelled export does not touch the store.
    const QByteArray bytes = HistoryExport::csv(FocusStats::history());
    // Written beside the target and moved over it: an old file is never left half replaced.
    QSaveFile file(path);
    // The steps stop at the first failure. A short write never reaches commit, and QSaveFile then
    // discards its temporary file and leaves the target as it was; errorString still tells the
    // reason below.
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit())
        return true;
    Dialogs::current().runAlert(
        {L(QStringLiteral("Không lưu được lịch sử tập trung")), file.errorString(), {}});
    return false;
}

void StatsView::render() {
    // One moment serves the whole rendering, so today's figures, the highlighted bar and the state
    // of the buttons agree even if midnight passes meanwhile.
    const QDateTime now = Clock::now();
    // A locale taken now, so day labels follow the language chosen last.
    const QLocale locale(Lang::shared().locale());
    m_content = StatsContent::make(m_period, m_days, FocusStats::minutes(now),
                                   FocusStats::sessions(now), now, locale);

    m_today.title->setText(m_content.todayTitle);
    m_today.value->setText(m_content.todayValue);
    m_today.caption->setText(m_content.todayCaption);
    m_shown.title->setText(m_content.periodTitle);
    m_shown.value->setText(m_content.periodValue);
    m_shown.caption->setText(m_content.periodCaption);

    const bool current = m_period.isCurrent(now.toLocalTime().date());
    for (auto [b, scale, name] :
         {std::tuple(m_weekScale, StatsPeriod::Scale::week, m_content.weekName),
          std::tuple(m_monthScale, StatsPeriod::Scale::month, m_content.monthName),
          std::tuple(m_yearScale, StatsPeriod::Scale::year, m_content.yearName)}) {
        b->setText(name);
        // setChecked does not emit clicked, so this cannot call showScale and start another
        // rendering.
        b->setChecked(scale == m_period.scale);
    }
    // The arrows show only a sign as their text, so assistive technology needs a spoken name,
    // which changes with the scale.
    m_previous->setAccessibleName(m_content.previousName);
    m_previous->setToolTip(m_content.previousName);
    m_next->setAccessibleName(m_content.nextName);
    m_next->setToolTip(m_content.nextName);
    m_next->setEnabled(!current);
    m_present->setText(m_content.presentName);
    m_present->setToolTip(m_content.presentTip);
    m_present->setEnabled(!current);
    m_export->setText(m_content.exportName);
    m_export->setToolTip(m_content.exportTip);

    // The chart knows nothing of periods: each bar is reduced to a label, a value and whether to
    // highlight it.
    QList<BarChart::Bar> bars;
    bars.reserve(m_content.bars.size());
    for (const StatsContent::Bar& bar : m_content.bars)
        bars.append({bar.label, bar.minutes, bar.isToday});
    // Set explicitly so that the chart uses the same language as the texts made above, not the
    // locale it would inherit.
    m_chart->setLocale(locale);
    m_chart->setAxisTitle(m_content.axisTitle);
    m_chart->setAxisNames(m_content.categoryAxisName, m_content.minutesAxisName);
    m_chart->setBars(bars);

    m_footer->setText(m_content.footer);
}

// The labels carry fonts and colours of their own derived from this widget's, so they would not
// follow a change here without being set again.
void StatsView::applyStyle() {
    // Font and palette changes may arrive while the children are still being made.
    if (!m_footer)
        return;
    const QFont body = font();
    const QColor primary = palette().color(QPalette::WindowText);
    const QColor secondary = TextStyle::secondary(palette());
    QFont title2 = TextStyle::scaled(body, TextStyle::title2);
    title2.setBold(true);
    for (const Tile& tile : {m_today, m_shown}) {
        setTextStyle(tile.title, TextStyle::scaled(body, TextStyle::callout), secondary);
        setTextStyle(tile.value, title2, primary);
        setTextStyle(tile.caption, TextStyle::scaled(body, TextStyle::caption), secondary);
    }
    setTextStyle(m_footer, TextStyle::scaled(body, TextStyle::callout), secondary);
}

// The designed frame at the default font; larger fonts get the room they need, so that texts
// never overlap.
QSize StatsView::sizeHint() const {
    // Width and height are compared separately, so a long text can widen the window without
    // changing its designed height.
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
    // Only the children are restyled, and their change events go to them, so this does not call
    // itself again.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::PaletteChange)
        applyStyle();
    QWidget::changeEvent(event);
}
