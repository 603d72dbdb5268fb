/*
 * Draws whole numbers as columns over a scale of round values and lets the keyboard and assistive
 * technology move through them. No geometry is stored: arrange works it out from the bars, font,
 * locale and size whenever painting or one of the rectangle queries needs it. setBars replaces the
 * data and picks the current column, which stays a valid index, or -1 without bars; painting
 * relies on this. A key goes through target twice, in event to claim it from the window's
 * shortcuts and in keyPressEvent to move the current column.
 */
#include "stats/BarChart.h"

#include "platform/Contrast.h"
#include "stats/TextStyle.h"

#include <QAccessible>
#include <QEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <array>
#include <cmath>

namespace {

const QColor barColor(0xe5, 0x48, 0x4d);
constexpr double focusWidth = 2.0;
constexpr double tickGap = 6.0;
constexpr double labelGap = 4.0;
constexpr double minLabelPointSize = 6.0;
constexpr double minLabelScale = 0.65;

QColor withAlpha(QColor color, double alpha) {
    color.setAlphaF(static_cast<float>(color.alphaF() * alpha));
    return color;
}

// A column whose top corners are rounded and whose foot stays square on the baseline.
QPainterPath column(const QRectF& bar) {
    // The radius shrinks for a low or narrow column: one 2 high gets 2 rather than 4. The shape is
    // made longer by that radius, so its lower rounding falls below the baseline, where the clip
    // cuts it off.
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
    setFocusPolicy(Qt::StrongFocus);
}

// Replaces all bars and chooses the current column without emitting currentChanged, so whoever
// follows that signal has to read current() after this call.
void BarChart::setBars(const QList<Bar>& bars) {
    const qsizetype before = m_bars.size();
    m_bars = bars;
    m_current = bars.isEmpty() ? -1 : bars.size() - 1;
    for (qsizetype i = 0; i < bars.size(); ++i) {
        if (bars[i].highlighted) {
            m_current = i;
            break;
        }
    }
    update();
    if (!QAccessible::isActive())
        return;
    // A reader that keeps the list's items learns which came, went and were renamed.
    const auto tell = [this](QAccessible::Event type, qsizetype child) {
        QAccessibleEvent event(this, type);
        event.setChild(static_cast<int>(child));
        QAccessible::updateAccessibility(&event);
    };
    // Children are numbered like the bars. Going from 7 bars to 5, items 6 and 5 are reported
    // gone, highest first so that the lower numbers still hold, and items 0 to 4 as renamed.
    for (qsizetype i = before - 1; i >= bars.size(); --i)
        tell(QAccessible::ObjectDestroyed, i);
    for (qsizetype i = before; i < bars.size(); ++i)
        tell(QAccessible::ObjectCreated, i);
    for (qsizetype i = 0; i < std::min(before, bars.size()); ++i)
        tell(QAccessible::NameChanged, i);
}

// Ignores an index that is out of range or already current, so currentChanged marks real moves
// only. The index is stored before the signal, so a slot asking for current() gets the new one.
void BarChart::setCurrent(qsizetype index) {
    if (index < 0 || index >= m_bars.size() || index == m_current)
        return;
    m_current = index;
    update();
    Q_EMIT currentChanged(index);
    if (hasFocus() && QAccessible::isActive()) {
        QAccessibleEvent event(this, QAccessible::Focus);
        event.setChild(static_cast<int>(index));
        QAccessible::updateAccessibility(&event);
    }
}

QColor BarChart::columnColor() const {
    return Contrast::atLeast(barColor, palette().color(QPalette::Window), columnContrast);
}

QColor BarChart::highlightColor() const {
    return Contrast::atLeast(barColor, palette().color(QPalette::Window), highlightContrast);
}

qsizetype BarChart::target(const QKeyEvent& event) const {
    // Keys held with Ctrl, Shift or Alt are left to others; the keypad flag is let through because
    // the keypad's arrow keys carry it.
    if (m_bars.isEmpty() || event.modifiers() & ~Qt::KeypadModifier)
        return -1;
    const bool reversed = layoutDirection() == Qt::RightToLeft;
    switch (event.key()) {
    case Qt::Key_Left:
        return std::max<qsizetype>(m_current + (reversed ? 1 : -1), 0);
    case Qt::Key_Right:
        return std::min(m_current + (reversed ? -1 : 1), m_bars.size() - 1);
    case Qt::Key_Home:
        return 0;
    case Qt::Key_End:
        return m_bars.size() - 1;
    default:
        return -1;
    }
}

bool BarChart::event(QEvent* event) {
    // The window's own uses of these keys (moving between periods) wait while the chart has
    // the focus: here they move between its columns.
    if (event->type() == QEvent::ShortcutOverride && target(*static_cast<QKeyEvent*>(event)) >= 0) {
        // Accepting the override makes Qt deliver the key as an ordinary press, which arrives in
        // keyPressEvent. Asking target in both places keeps the keys claimed and the keys handled
        // the same.
        event->accept();
        return true;
    }
    return QWidget::event(event);
}

void BarChart::keyPressEvent(QKeyEvent* event) {
    const qsizetype index = target(*event);
    if (index < 0) {
        QWidget::keyPressEvent(event);
        return;
    }
    // target limits each arrow on one side only; this supplies the other, as setCurrent would
    // ignore an index past the end.
    setCurrent(std::min(std::max<qsizetype>(index, 0), m_bars.size() - 1));
}

void BarChart::focusInEvent(QFocusEvent* event) {
    // As the window's buttons: a click shows where the focus went, other ways get the ring.
    m_ring = event->reason() != Qt::MouseFocusReason;
    QWidget::focusInEvent(event);
    update();
    if (m_current >= 0 && QAccessible::isActive()) {
        QAccessibleEvent focus(this, QAccessible::Focus);
        focus.setChild(static_cast<int>(m_current));
        QAccessible::updateAccessibility(&focus);
    }
}

void BarChart::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    update();
}

void BarChart::setAxisTitle(const QString& title) {
    m_axisTitle = title;
    update();
}

// Takes the smallest step of which four cover max, then rounds max up to a multiple of it. For
// 100, four times 20 is too little, so the step is 30 and the ticks are 0, 30, 60, 90, 120. Fewer
// can do: 5 gives 0, 2, 4, 6. Above 11520 the step stays 2880 and the ticks grow in number.
QList<qint64> BarChart::ticks(qint64 max) {
    static constexpr std::array<qint64, 17> steps{1,   2,   5,   10,  15,  20,  30,   60,  90,
                                                  120, 180, 240, 360, 480, 720, 1440, 2880};
    constexpr qint64 intervals = 4;
    // Without a value above zero the scale still runs to 60, so the last tick is never 0; arrange
    // and paintEvent divide by it.
    if (max <= 0)
        max = 60;
    qint64 step = steps.back();
    for (const qint64 s : steps) {
        if (s * intervals >= max) {
            step = s;
            break;
        }
    }
    const qint64 upper = (max + step - 1) / step * step;
    QList<qint64> result;
    for (qint64 t = 0; t <= upper; t += step)
        result.append(t);
    return result;
}

// The order follows the dependencies: the tick labels' width fixes the plot's right edge, that the
// width of a slot, that the font of the category labels, and the font's height the plot's bottom.
// Only then can the columns be scaled.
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

    // With a line height of 16 the title takes 0 to 16 and the plot starts at 26, so the top tick
    // label, reaching 8 above its gridline, begins at 18.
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
    // The larger limit wins: a 10-point font may shrink to 6.5, an 8-point one to 6.
    const double smallest = std::max(minLabelPointSize, small.pointSizeF() * minLabelScale);
    QFont shrunk = small;
    while (!placed && shrunk.pointSizeF() > smallest) {
        shrunk.setPointSizeF(std::max(smallest, shrunk.pointSizeF() - 0.5));
        placed = placeLabels(g, shrunk, 1, slot, false);
    }
    // Back to the unshrunk font. A wider step labels fewer columns, down to a single one when it
    // reaches n.
    for (qsizetype step = 2; !placed && step <= n; ++step)
        placed = placeLabels(g, small, step, slot, false);
    if (!placed)
        placeLabels(g, small, std::max<qsizetype>(n, 1), slot, true);
    const QFontMetricsF labelMetrics(g.labelFont);

    const double bottom = area.bottom() - labelMetrics.height() - labelGap;
    g.plot = QRectF(QPointF(area.left(), top), QPointF(right, bottom));
    // placeLabels leaves the tops at 0, because the plot's bottom depends on the font it settles
    // on.
    for (QRectF& label : g.labelRects)
        label.moveTop(bottom + labelGap);

    const double upper = static_cast<double>(g.ticks.back());
    const double barWidth = std::min(slot * 0.62, 40.0);
    for (qsizetype i = 0; i < n; ++i) {
        const double centre = area.left() + slot * (static_cast<double>(i) + 0.5);
        // A value of 45 on a scale to 60 fills three quarters of the plot. Zero still adds an
        // empty rectangle, so that g.bars and m_bars share their indexes.
        const double height = g.plot.height() * static_cast<double>(m_bars[i].value) / upper;
        g.bars.append(m_bars[i].value > 0
                          ? QRectF(centre - barWidth / 2, bottom - height, barWidth, height)
                          : QRectF());
    }
    return g;
}

bool BarChart::placeLabels(Geometry& g, const QFont& font, qsizetype step, double slot,
                           bool elide) const {
    // Each try starts with empty lists, because a failed one returns with some labels already
    // entered.
    g.labelFont = font;
    g.labelled.clear();
    g.labels.clear();
    g.labelRects.clear();
    const QFontMetricsF metrics(font);
    QFont boldFont = font;
    boldFont.setBold(true);
    const QFontMetricsF boldMetrics(boldFont);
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
    double end = -labelGap;
    // Keeps the anchor among the labelled columns: with column 5 highlighted and a step of 3, the
    // labels go to 2, 5, 8 and so on.
    for (qsizetype i = anchor % step; i < n; i += step) {
        const QString text =
            elide ? metrics.elidedText(m_bars[i].label, Qt::ElideRight, std::max(right - left, 1.0))
                  : m_bars[i].label;
        // A highlighted label is drawn bold: it needs that room.
        const double w = (m_bars[i].highlighted ? boldMetrics : metrics).horizontalAdvance(text);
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

// A slot has its full rectangle for a zero value too, where barRects has an empty one; the focus
// ring relies on that.
QList<QRectF> BarChart::slotRects() const {
    const Geometry g = arrange();
    QList<QRectF> result;
    const double slot = m_bars.isEmpty() ? 0 : g.plot.width() / static_cast<double>(m_bars.size());
    for (qsizetype i = 0; i < m_bars.size(); ++i)
        result.append(QRectF(g.plot.left() + slot * static_cast<double>(i), g.plot.top(), slot,
                             g.plot.height()));
    return result;
}

QList<QRectF> BarChart::labelRects() const {
    return arrange().labelRects;
}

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
        // The same scale as the column heights in arrange, so a column whose value equals a tick
        // ends at that tick's line.
        const double y = g.plot.bottom() - g.plot.height() * static_cast<double>(t) / upper;
        // Crisp one-pixel lines: snap to the pixel centre.
        const double snapped = std::floor(y) + 0.5;
        p.setPen(QPen(withAlpha(ink, t == 0 ? 0.35 : 0.12), 1));
        p.drawLine(QPointF(g.plot.left(), snapped), QPointF(g.plot.right(), snapped));
        p.setPen(faint);
        p.drawText(QRectF(g.tickLabelX, y - 20, width() - g.tickLabelX, 40),
                   Qt::AlignLeft | Qt::AlignVCenter, locale().toString(t));
    }

    p.setPen(Qt::NoPen);
    const QColor plain = columnColor();
    const QColor strong = highlightColor();
    for (qsizetype i = 0; i < g.bars.size(); ++i) {
        if (!g.bars[i].isEmpty())
            p.fillPath(column(g.bars[i]), m_bars[i].highlighted ? strong : plain);
    }

    // The highlighted columns' labels are bold and underlined: not told by colour alone.
    for (qsizetype i = 0; i < g.labels.size(); ++i) {
        // There may be fewer labels than bars, so the bar is found through labelled, not by the
        // label's own index.
        const bool highlighted = m_bars[g.labelled[i]].highlighted;
        QFont font = g.labelFont;
        font.setBold(highlighted);
        p.setFont(font);
        p.setPen(highlighted ? ink : faint);
        p.drawText(g.labelRects[i], Qt::AlignCenter, g.labels[i]);
        if (highlighted) {
            const QFontMetricsF metrics(font);
            const QRectF& r = g.labelRects[i];
            const double w = std::min(metrics.horizontalAdvance(g.labels[i]), width() - r.left());
            const double x = r.center().x() - w / 2;
            const double y = std::min(r.center().y() + metrics.height() / 2, height() - 1.0);
            p.fillRect(QRectF(std::max(x, 0.0), y - 1, w, 1.5), ink);
        }
    }

    if (!hasFocus() || m_current < 0)
        return;

    // The keyboard's place: a ring round the current column's slot, its value written above.
    const double slot = g.plot.width() / static_cast<double>(m_bars.size());
    const QRectF ring = slotRects()[m_current].adjusted(1, 0, -1, 0);
    const QColor focus = Contrast::atLeast(palette().color(QPalette::Highlight),
                                           palette().color(QPalette::Window), Contrast::graphics);
    // Clicked into, the current column's value still shows, without the ring.
    if (m_ring) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(focus, focusWidth));
        p.drawRoundedRect(ring.adjusted(focusWidth / 2, focusWidth / 2, -focusWidth / 2, 0), 3, 3);
    }
    QFont bold = small;
    bold.setBold(true);
    p.setFont(bold);
    p.setPen(ink);
    // A zero column has no rectangle: a strip on the baseline takes its place, and the value is
    // written just above it.
    const QRectF top = g.bars[m_current].isEmpty()
                           ? QRectF(ring.left(), g.plot.bottom() - 1, ring.width(), 1)
                           : g.bars[m_current];
    const double line = QFontMetricsF(bold).height();
    // One slot of extra room on each side makes space for a number wider than its column. The box
    // starts at most one line above the plot, which is where the value of a full-height column
    // goes.
    p.drawText(QRectF(ring.left() - slot, std::max(top.top() - line - 2, g.plot.top() - line),
                      ring.width() + 2 * slot, line),
               Qt::AlignHCenter | Qt::AlignBottom, locale().toString(m_bars[m_current].value));
}
