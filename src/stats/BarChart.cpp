/*
 * Draws a column chart with gridlines, value labels on the right and category labels below. The
 * setters store data and refresh the accessible text, the picture or both. The layout is not
 * stored: arrange() derives it from the current bars, size and font for each paint and each query,
 * so the rectangles handed out follow the same rules as the drawing. Bar rectangles share their
 * index with m_bars, while labels, which may be fewer, find their bar through the labelled list.
 */
#include "stats/BarChart.h"

#include "stats/TextStyle.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <array>
#include <cmath>

namespace {

const QColor barColor(0xe5, 0x48, 0x4d);
constexpr double tickGap = 6.0;
constexpr double labelGap = 4.0;
constexpr double minLabelPointSize = 6.0;
constexpr double minLabelScale = 0.65;

// Scales the alpha the colour already has: 0.5 at a factor of 0.12 becomes 0.06.
QColor withAlpha(QColor color, double alpha) {
    color.setAlphaF(static_cast<float>(color.alphaF() * alpha));
    return color;
}

// A column whose top corners are rounded and whose foot stays square on the baseline.
QPainterPath column(const QRectF& bar) {
    // The radius is held to half the width and the full height, so a bar 2 high gets at most 2.
    // The rounded shape is then made taller by that radius, which puts its lower corners below the
    // foot, where the intersection cuts them off.
    const double r = std::min({BarChart::cornerRadius, bar.width() / 2, bar.height()});
    QPainterPath rounded;
    rounded.addRoundedRect(bar.adjusted(0, 0, 0, r), r, r);
    QPainterPath clip;
    clip.addRect(bar);
    return rounded.intersected(clip);
}

} // namespace

BarChart::BarChart(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void BarChart::setBars(const QList<Bar>& bars) {
    m_bars = bars;
    updateAccessibleText();
    update();
}

void BarChart::setAxisTitle(const QString& title) {
    m_axisTitle = title;
    update();
}

// These names go only into the accessible text, so no repaint is requested.
void BarChart::setAxisNames(const QString& categories, const QString& values) {
    m_categoriesName = categories;
    m_valuesName = values;
    updateAccessibleText();
}

// Spells out the chart for screen readers: names "Day" and "Minutes" with a bar "Mon" of 25 give
// "Day Mon, Minutes 25", and bars are joined by semicolons.
void BarChart::updateAccessibleText() {
    setAccessibleName(m_categoriesName + QStringLiteral(", ") + m_valuesName);
    QStringList lines;
    for (const Bar& bar : m_bars)
        lines.append(
            QStringLiteral("%1 %2, %3 %4")
                .arg(m_categoriesName, bar.label, m_valuesName, locale().toString(bar.value)));
    setAccessibleDescription(lines.join(QStringLiteral("; ")));
}

// Takes the smallest listed step that covers max in four intervals. For 100, 20 reaches only 80,
// so the step is 30 and the ticks are 0, 30, 60, 90 and 120. Above 11520 the step stays at 2880
// and the number of ticks grows instead.
QList<qint64> BarChart::ticks(qint64 max) {
    static constexpr std::array<qint64, 17> steps{1,   2,   5,   10,  15,  20,  30,   60,  90,
                                                  120, 180, 240, 360, 480, 720, 1440, 2880};
    constexpr qint64 intervals = 4;
    // An empty or all-zero chart gets a scale up to 60, which also keeps the top tick above zero
    // for the divisions by it.
    if (max <= 0)
        max = 60;
    qint64 step = steps.back();
    for (const qint64 s : steps) {
        if (s * intervals >= max) {
            step = s;
            break;
        }
    }
    // Rounds max up to a whole step, so fewer than four intervals are possible: 45 with step 15
    // ends at 45.
    const qint64 upper = (max + step - 1) / step * step;
    QList<qint64> result;
    for (qint64 t = 0; t <= upper; t += step)
        result.append(t);
    return result;
}

// The order matters: the widest tick label fixes the right edge, that fixes the slot per bar, the
// slots decide which label font fits, and the height of that font fixes the baseline.
BarChart::Geometry BarChart::arrange() const {
    Geometry g;
    const QRectF area(rect());
    const QFont small = TextStyle::scaled(font(), TextStyle::caption);
    const QFontMetricsF smallMetrics(small);
    const double line = smallMetrics.height();

    qint64 max = 0;
    for (const Bar& bar : m_bars)
        max = std::max(max, bar.value);
    g.ticks = ticks(max);
    double tickWidth = 0;
    for (const qint64 t : g.ticks)
        tickWidth = std::max(tickWidth, smallMetrics.horizontalAdvance(locale().toString(t)));

    // With a line height of 14 the title ends at 14 and the top gridline lies at 23, so the tick
    // label centred there starts at 16.
    g.axisTitleRect = QRectF(area.left(), area.top(), area.width(), line);
    // The top tick label is centred on the top gridline and must clear the axis title.
    const double top = area.top() + line * 1.5 + 2;
    const double right = area.right() - tickWidth - tickGap;
    g.tickLabelX = right + tickGap;

    const qsizetype n = m_bars.size();
    const double slot = n > 0 ? (right - area.left()) / static_cast<double>(n) : 0;

    // Every column keeps its label if a somewhat smaller font allows it; a dense chart keeps
    // the font and labels fewer columns instead, rather than shrink them past reading; a label
    // wider than the whole chart is elided.
    bool placed = placeLabels(g, small, 1, slot, false);
    // A 10 point caption may shrink to 6.5, an 8 point one only to 6, as 5.2 is below the minimum.
    // Clamping each half-point step makes the last try land exactly on the limit.
    const double smallest = std::max(minLabelPointSize, small.pointSizeF() * minLabelScale);
    QFont shrunk = small;
    while (!placed && shrunk.pointSizeF() > smallest) {
        shrunk.setPointSizeF(std::max(smallest, shrunk.pointSizeF() - 0.5));
        placed = placeLabels(g, shrunk, 1, slot, false);
    }
    // Goes back to the full-size font and tries every second bar, then every third, until the
    // labels no longer collide.
    for (qsizetype step = 2; !placed && step <= n; ++step)
        placed = placeLabels(g, small, step, slot, false);
    if (!placed)
        placeLabels(g, small, std::max<qsizetype>(n, 1), slot, true);
    const QFontMetricsF labelMetrics(g.labelFont);

    const double bottom = area.bottom() - labelMetrics.height() - labelGap;
    g.plot = QRectF(QPointF(area.left(), top), QPointF(right, bottom));
    // placeLabels() sets only the horizontal positions; the vertical one has to wait for the
    // chosen font.
    for (QRectF& label : g.labelRects)
        label.moveTop(bottom + labelGap);

    const double upper = static_cast<double>(g.ticks.back());
    // Columns take 62% of their slot up to a cap: a slot of 50 gives 31, a slot of 100 gives 40.
    const double barWidth = std::min(slot * 0.62, 40.0);
    for (qsizetype i = 0; i < n; ++i) {
        const double centre = area.left() + slot * (static_cast<double>(i) + 0.5);
        const double height = g.plot.height() * static_cast<double>(m_bars[i].value) / upper;
        // A bar without a positive value still adds an empty rectangle, so the indexes stay in
        // line with m_bars.
        g.bars.append(m_bars[i].value > 0
                          ? QRectF(centre - barWidth / 2, bottom - height, barWidth, height)
                          : QRectF());
    }
    return g;
}

// Tries to label every step-th bar in the given font and returns false at the first collision.
// Each try clears the results of the one before, since a failed try leaves a partial list behind.
bool BarChart::placeLabels(Geometry& g, const QFont& font, qsizetype step, double slot,
                           bool elide) const {
    g.labelFont = font;
    g.labelled.clear();
    g.labels.clear();
    g.labelRects.clear();
    const QFontMetricsF metrics(font);
    const QRectF area(rect());
    const double left = area.left();
    const double right = area.right();
    const qsizetype n = m_bars.size();
    qsizetype anchor = 0;
    for (qsizetype i = 0; i < n; ++i) {
        if (m_bars[i].highlighted) {
            anchor = i;
            break;
        }
    }
    // Starts one gap before zero so that a first label flush with the left edge passes the
    // collision test.
    double end = -labelGap;
    // Starting at the remainder keeps the first highlighted bar among the labelled ones: index 6
    // with step 4 labels 2, 6, 10 and so on.
    for (qsizetype i = anchor % step; i < n; i += step) {
        const QString text =
            elide ? metrics.elidedText(m_bars[i].label, Qt::ElideRight, std::max(right - left, 1.0))
                  : m_bars[i].label;
        const double w = metrics.horizontalAdvance(text);
        const double centre = left + slot * (static_cast<double>(i) + 0.5);
        // Centred under the column, but never past the chart's edges.
        const double x = std::max(left, std::min(centre - w / 2, right - w));
        if (x < end + labelGap)
            return false;
        end = x + w;
        g.labelled.append(i);
        g.labels.append(text);
        g.labelRects.append(QRectF(x, 0, w, metrics.height()));
    }
    return true;
}

QList<QRectF> BarChart::barRects() const {
    return arrange().bars;
}

QList<QRectF> BarChart::labelRects() const {
    return arrange().labelRects;
}

// Entry k is the index of the bar that labelRects()[k] belongs to.
QList<qsizetype> BarChart::labelledBars() const {
    return arrange().labelled;
}

void BarChart::paintEvent(QPaintEvent*) {
    const Geometry g = arrange();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink = palette().color(QPalette::WindowText);
    const QColor faint = TextStyle::secondary(palette());
    const QFont small = TextStyle::scaled(font(), TextStyle::caption);

    p.setFont(small);
    p.setPen(faint);
    p.drawText(g.axisTitleRect, Qt::AlignRight | Qt::AlignTop, m_axisTitle);

    const double upper = static_cast<double>(g.ticks.back());
    for (const qint64 t : g.ticks) {
        // Widget coordinates grow downwards, so values are measured up from the bottom of the
        // plot.
        const double y = g.plot.bottom() - g.plot.height() * static_cast<double>(t) / upper;
        // Crisp one-pixel lines: snap to the pixel centre.
        const double snapped = std::floor(y) + 0.5;
        p.setPen(QPen(withAlpha(ink, t == 0 ? 0.35 : 0.12), 1));
        p.drawLine(QPointF(g.plot.left(), snapped), QPointF(g.plot.right(), snapped));
        p.setPen(faint);
        // The box reaches 20 above and below y, so vertical centring puts the number level with
        // its gridline.
        p.drawText(QRectF(g.tickLabelX, y - 20, width() - g.tickLabelX, 40),
                   Qt::AlignLeft | Qt::AlignVCenter, locale().toString(t));
    }

    p.setPen(Qt::NoPen);
    for (qsizetype i = 0; i < g.bars.size(); ++i) {
        if (g.bars[i].isEmpty())
            continue;
        p.setOpacity(m_bars[i].highlighted ? 1.0 : fadedOpacity);
        p.fillPath(column(g.bars[i]), barColor);
    }
    // Without this reset the labels would inherit the opacity of the last bar drawn.
    p.setOpacity(1.0);

    p.setFont(g.labelFont);
    for (qsizetype i = 0; i < g.labels.size(); ++i) {
        p.setPen(m_bars[g.labelled[i]].highlighted ? ink : faint);
        p.drawText(g.labelRects[i], Qt::AlignCenter, g.labels[i]);
    }
}

// The accessible text stores numbers already formatted for the locale, so it must be rebuilt; tick
// labels are formatted anew at each paint.
void BarChart::changeEvent(QEvent* event) {
    if (event->type() == QEvent::LocaleChange)
        updateAccessibleText();
    QWidget::changeEvent(event);
}
