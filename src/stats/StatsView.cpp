#include "stats/StatsView.h"

#include "lang/Lang.h"
#include "lang/Translate.h"
#include "platform/Clock.h"
#include "platform/Dialogs.h"
#include "stats/BarChart.h"
#include "stats/HistoryExport.h"
#include "stats/StatsControls.h"
#include "stats/TextStyle.h"

#include <QAccessible>
#include <QBoxLayout>
#include <QDir>
#include <QEvent>
#include <QLabel>
#include <QSaveFile>
#include <QShortcut>

#include <algorithm>
#include <tuple>
#include <utility>

namespace {

constexpr int margin = 20;
constexpr int sectionSpacing = 16;
constexpr int tileSpacing = 24;
constexpr int lineSpacing = 2;
constexpr int chartHeight = 180;
constexpr int controlSpacing = 12;
constexpr int scaleSpacing = 2;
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

StatsView::StatsView(QWidget* parent)
    : QWidget(parent), m_period(StatsPeriod::current(StatsPeriod::Scale::week, today())),
      m_days(FocusStats::days(m_period.first, m_period.last)) {
    StatsAccessible::install();
    // The controls keep to the top; below them the stack is centred vertically in the rest of
    // the frame, its children keeping to the leading edge.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(margin, margin, margin, margin);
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
    for (auto [scale, name, slot] :
         {std::tuple(StatsPeriod::Scale::week, "weekScale", &m_weekScale),
          std::tuple(StatsPeriod::Scale::month, "monthScale", &m_monthScale),
          std::tuple(StatsPeriod::Scale::year, "yearScale", &m_yearScale)}) {
        // Siblings of one parent, exclusive among themselves: a radio group to the keyboard and
        // to assistive technology.
        auto* b = new ScaleButton(this);
        b->setObjectName(QString::fromLatin1(name));
        if (scale != StatsPeriod::Scale::week)
            controls->addSpacing(scaleSpacing);
        controls->addWidget(b);
        connect(b, &QAbstractButton::clicked, this, [this, scale = scale] { showScale(scale); });
        *slot = b;
    }
    controls->addStretch();
    controls->addSpacing(controlSpacing);
    m_previous = button(controls, QStringLiteral("previous"));
    m_previous->setText(QStringLiteral("‹"));
    m_present = button(controls, QStringLiteral("present"));
    m_next = button(controls, QStringLiteral("next"));
    m_next->setText(QStringLiteral("›"));
    controls->addSpacing(controlSpacing);
    m_export = button(controls, QStringLiteral("export"));
    connect(m_previous, &QAbstractButton::clicked, this, &StatsView::showPrevious);
    connect(m_present, &QAbstractButton::clicked, this, &StatsView::showPresent);
    connect(m_next, &QAbstractButton::clicked, this, &StatsView::showNext);
    connect(m_export, &QAbstractButton::clicked, this, &StatsView::exportHistory);

    // Whatever has the focus in the window, as long as it is active, but for the scales and the
    // chart, which keep the arrows for themselves.
    for (auto [key, step] : {std::pair(Qt::Key_Left, &StatsView::showPrevious),
                             std::pair(Qt::Key_Right, &StatsView::showNext),
                             std::pair(Qt::Key_Home, &StatsView::showPresent)}) {
        auto* shortcut = new QShortcut(QKeySequence(key), this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, step);
    }

    auto* tiles = new QHBoxLayout;
    tiles->setSpacing(tileSpacing);
    m_today = new StatTile(this, QStringLiteral("today"));
    m_shown = new StatTile(this, QStringLiteral("period"));
    for (StatTile* tile : {m_today, m_shown})
        tiles->addWidget(tile, 0, Qt::AlignVCenter);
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

    // Reading order: the controls as they stand, then the chart.
    QWidget* order[] = {m_weekScale, m_monthScale, m_yearScale, m_previous,
                        m_present,   m_next,       m_export,    m_chart};
    for (size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);
    // The window opens with the keyboard on ‹, where the arrows move between periods at once;
    // the scales and the chart, which keep the arrows for themselves, are a Tab away.
    m_previous->setFocus(Qt::OtherFocusReason);

    applyStyle();
    render();
    // Queued: the new translations are loaded only after the change is announced.
    connect(&Lang::shared(), &Lang::choiceChanged, this, &StatsView::render, Qt::QueuedConnection);
}

ActionButton* StatsView::button(QBoxLayout* row, const QString& name) {
    auto* b = new ActionButton(this);
    b->setObjectName(name);
    row->addWidget(b);
    return b;
}

void StatsView::showPeriod(const StatsPeriod& period) {
    m_period = period;
    m_days = FocusStats::days(period.first, period.last);
    render();
    announce();
}

void StatsView::announce() {
    m_announced = m_content.periodSpoken;
    if (!QAccessible::isActive())
        return;
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    QAccessibleAnnouncementEvent event(this, m_announced);
    QAccessible::updateAccessibility(&event);
#else
    // Without announcements, a reader still says a new description of what has the focus: the
    // controls that change the period describe the one shown.
    for (QWidget* control : std::initializer_list<QWidget*>{m_weekScale, m_monthScale, m_yearScale,
                                                            m_previous, m_present, m_next})
        control->setAccessibleDescription(m_announced);
#endif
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
    const QDateTime now = Clock::now();
    // A locale taken now, so day labels follow the language chosen last.
    const QLocale locale(Lang::shared().locale());
    m_content = StatsContent::make(m_period, m_days, FocusStats::minutes(now),
                                   FocusStats::sessions(now), now, locale);

    m_today->title()->setText(m_content.todayTitle);
    m_today->value()->setText(m_content.todayValue);
    m_today->caption()->setText(m_content.todayCaption);
    m_today->setSpoken(m_content.todaySpoken);
    m_shown->title()->setText(m_content.periodTitle);
    m_shown->value()->setText(m_content.periodValue);
    m_shown->caption()->setText(m_content.periodCaption);
    m_shown->setSpoken(m_content.periodSpoken);

    const bool current = m_period.isCurrent(now.toLocalTime().date());
    for (auto [b, scale, name] :
         {std::tuple(m_weekScale, StatsPeriod::Scale::week, m_content.weekName),
          std::tuple(m_monthScale, StatsPeriod::Scale::month, m_content.monthName),
          std::tuple(m_yearScale, StatsPeriod::Scale::year, m_content.yearName)}) {
        b->setText(name);
        b->setChecked(scale == m_period.scale);
    }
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

    QList<BarChart::Bar> bars;
    bars.reserve(m_content.bars.size());
    for (const StatsContent::Bar& bar : m_content.bars)
        bars.append({bar.label, bar.minutes, bar.isToday, bar.spoken});
    m_chart->setLocale(locale);
    m_chart->setAxisTitle(m_content.axisTitle);
    m_chart->setAccessibleName(m_content.chartName);
    m_chart->setBars(bars);

    m_footer->setText(m_content.footer);
    m_footer->setAccessibleName(m_content.footerSpoken);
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
    for (const StatTile* tile : {m_today, m_shown}) {
        setTextStyle(tile->title(), TextStyle::scaled(body, TextStyle::callout), secondary);
        setTextStyle(tile->value(), title2, primary);
        setTextStyle(tile->caption(), TextStyle::scaled(body, TextStyle::caption), secondary);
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
