/*
 * Paints and drives the buttons and tiles of the statistics window, and describes the tiles and
 * the chart to assistive technology. Both button classes take their size and look from controlSize
 * and paintControl, and note on gaining focus whether the ring is to be drawn. For accessibility,
 * factory gives a tile an interface that reads as one text, and a chart one that lists its bars as
 * items made on demand. Qt reaches these interfaces only once StatsAccessible::install has
 * registered the factory.
 */
#include "stats/StatsControls.h"

#include "platform/Contrast.h"
#include "stats/BarChart.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>

#include <algorithm>
#include <vector>

namespace {

constexpr double ringWidth = 2.0;
constexpr int paddingX = 10;
constexpr int paddingY = 3;
constexpr double radius = 5.0;

// The keypad's Enter key carries KeypadModifier, so that one is ignored; with Ctrl, Shift or Alt
// held the key does not count as Enter.
bool isEnter(const QKeyEvent& event) {
    return (event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter) &&
           !(event.modifiers() & ~Qt::KeypadModifier);
}

// Measured in bold even when the text is drawn plain, so a scale keeps its size, and its
// neighbours their place, when it becomes the chosen one.
QSize controlSize(const QWidget& w, const QString& text) {
    QFont bold = w.font();
    bold.setBold(true);
    const QFontMetrics metrics(bold);
    return {metrics.horizontalAdvance(text) + 2 * paddingX, metrics.height() + 2 * paddingY};
}

// A click shows where the focus went; every other way of getting it (the keyboard, a window
// opening) gets the ring.
bool showsRing(const QFocusEvent& event) {
    return event.reason() != Qt::MouseFocusReason;
}

// The order matters: the fill is settled first, pressed shade included, then the text colour is
// checked against that fill, and the ring at the end reuses the text colour.
void paintControl(QWidget& w, const QString& text, bool chosen, bool down, bool ring) {
    QPainter p(&w);
    p.setRenderHint(QPainter::Antialiasing);
    const QPalette& palette = w.palette();
    const QColor window = palette.color(QPalette::Window);
    // Half a pixel in, so that the one-pixel edge covers whole pixels instead of being smeared
    // over two by antialiasing.
    const QRectF box = QRectF(w.rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const bool enabled = w.isEnabled();

    // The chosen one: tinted with the selection's colour and edged with it, its text bold; the
    // text keeps the buttons' own colour, which the tint leaves readable.
    const QColor button = palette.color(QPalette::Button);
    const QColor highlight = palette.color(QPalette::Highlight);
    // Alpha 80 of 255 lets a little under a third of the selection's colour through over the
    // button's.
    QColor fill =
        chosen ? Contrast::over(QColor(highlight.red(), highlight.green(), highlight.blue(), 80),
                                button)
               : button;
    if (down)
        fill = fill.darker(115);
    QColor ink = palette.color(QPalette::ButtonText);
    if (Contrast::ratio(ink, fill) < Contrast::text + 0.3) {
        // Black or white, whichever stands out more: a shade between reads worse.
        const QColor black(Qt::black);
        const QColor white(Qt::white);
        ink = Contrast::ratio(black, fill) > Contrast::ratio(white, fill) ? black : white;
    }
    // The edge is measured against the window's colour, which lies outside it, not against the
    // fill.
    QColor edge =
        chosen ? Contrast::atLeast(highlight, window, Contrast::graphics + 0.2)
               : Contrast::atLeast(palette.color(QPalette::Mid), window, Contrast::graphics + 0.2);
    // Comes after the contrast steps, so the theme's disabled colours are used as they are and not
    // strengthened.
    if (!enabled) {
        // Unavailable controls keep their place but step back, as the theme's own do.
        ink = palette.color(QPalette::Disabled, QPalette::ButtonText);
        edge = palette.color(QPalette::Disabled, QPalette::Mid);
    }
    p.setPen(QPen(edge, 1));
    p.setBrush(fill);
    p.drawRoundedRect(box, radius, radius);

    QFont font = w.font();
    font.setBold(chosen);
    p.setFont(font);
    p.setPen(ink);
    p.drawText(box, Qt::AlignCenter, text);

    // Inside the edge, in the text's own colour: as plain on the chosen fill as on the others.
    if (ring && w.hasFocus()) {
        // This comes to 2.5, or 3 pixels from the widget's border with the half pixel of the box.
        // The ring thus covers pixels 2 to 4 and leaves one pixel of fill between itself and the
        // edge.
        const double inset = 1.5 + ringWidth / 2;
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(ink, ringWidth));
        p.drawRoundedRect(box.adjusted(inset, inset, -inset, -inset), radius - 1.5, radius - 1.5);
    }
}

} // namespace

ActionButton::ActionButton(QWidget* parent) : QPushButton(parent) {
    // Set explicitly because a push button otherwise takes its focus policy from the style, which
    // may leave out clicks.
    setFocusPolicy(Qt::StrongFocus);
}

QSize ActionButton::sizeHint() const {
    return controlSize(*this, text());
}

// A push button acts on Enter by itself only as a default or auto-default button, so Enter is
// handled here; Space and the rest stay with the base class.
void ActionButton::keyPressEvent(QKeyEvent* event) {
    if (isEnter(*event)) {
        click();
        return;
    }
    QPushButton::keyPressEvent(event);
}

void ActionButton::focusInEvent(QFocusEvent* event) {
    // Set before the base handler runs, as that one asks for the repaint that reads it.
    m_ring = showsRing(*event);
    QPushButton::focusInEvent(event);
}

void ActionButton::paintEvent(QPaintEvent*) {
    paintControl(*this, text(), false, isDown(), m_ring);
}

ScaleButton::ScaleButton(QWidget* parent) : QRadioButton(parent) {
    setFocusPolicy(Qt::StrongFocus);
}

QSize ScaleButton::sizeHint() const {
    return controlSize(*this, text());
}

bool ScaleButton::event(QEvent* event) {
    // Arrows move within the scales rather than between periods while a scale has the focus.
    if (event->type() == QEvent::ShortcutOverride) {
        // Accepting a ShortcutOverride makes Qt deliver the key as an ordinary key press, which
        // keyPressEvent then handles, instead of triggering a shortcut bound to it.
        const auto* key = static_cast<QKeyEvent*>(event);
        switch (key->key()) {
        case Qt::Key_Left:
        case Qt::Key_Right:
        case Qt::Key_Up:
        case Qt::Key_Down:
            // macOS marks arrow keys as keypad keys, so that modifier is ignored. Arrows with
            // other modifiers, such as Alt+Left, are not claimed and can still trigger shortcuts.
            if (!(key->modifiers() & ~Qt::KeypadModifier)) {
                event->accept();
                return true;
            }
            break;
        default:
            break;
        }
    }
    return QRadioButton::event(event);
}

bool ScaleButton::hitButton(const QPoint& pos) const {
    // The whole painted box takes clicks; a radio button's own test follows the style's indicator
    // and label, which are not drawn here.
    return rect().contains(pos);
}

void ScaleButton::keyPressEvent(QKeyEvent* event) {
    if (isEnter(*event)) {
        click();
        return;
    }
    // Every arrow moves the choice, round from the last scale to the first as radio groups do.
    const bool reversed = layoutDirection() == Qt::RightToLeft;
    // Stays 0 for keys other than arrows. Left and Right swap in right-to-left layouts, while Up
    // and Down keep their direction.
    int step = 0;
    switch (event->key()) {
    case Qt::Key_Right:
        step = reversed ? -1 : 1;
        break;
    case Qt::Key_Left:
        step = reversed ? 1 : -1;
        break;
    case Qt::Key_Down:
        step = 1;
        break;
    case Qt::Key_Up:
        step = -1;
        break;
    default:
        break;
    }
    QList<ScaleButton*> scales;
    // The buttons come in the order of the parent's children, which has to match their order on
    // screen for the arrows to move the way they point.
    if (parentWidget())
        scales = parentWidget()->findChildren<ScaleButton*>(Qt::FindDirectChildrenOnly);
    const qsizetype at = scales.indexOf(this);
    // Without a parent the list is empty and the index -1, so this also keeps the lookup below
    // within range. Space reaches the base class here.
    if (step == 0 || at < 0 || event->modifiers() & ~Qt::KeypadModifier) {
        QRadioButton::keyPressEvent(event);
        return;
    }
    const qsizetype n = scales.size();
    // Adding n keeps the remainder from going negative: of three scales, Left from the first gives
    // (0 - 1 + 3) % 3 = 2, the last.
    ScaleButton* next = scales[(at + step + n) % n];
    // A Tab reason, unlike a mouse one, makes showsRing true, so the ring follows the choice from
    // button to button.
    next->setFocus(step > 0 ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    next->click();
}

void ScaleButton::focusInEvent(QFocusEvent* event) {
    m_ring = showsRing(*event);
    QRadioButton::focusInEvent(event);
}

void ScaleButton::paintEvent(QPaintEvent*) {
    paintControl(*this, text(), isChecked(), isDown(), m_ring);
}

// The three labels are children of the tile, which deletes them with itself.
StatTile::StatTile(QWidget* parent, const QString& name)
    : QWidget(parent), m_title(new QLabel(this)), m_value(new QLabel(this)),
      m_caption(new QLabel(this)) {
    setObjectName(name);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    for (auto [label, part] : {std::pair(m_title, "Title"), std::pair(m_value, "Value"),
                               std::pair(m_caption, "Caption")}) {
        // The parts are named after the tile: a tile "today" has "todayTitle", "todayValue" and
        // "todayCaption". Renaming a part changes what lookups and style sheets must use.
        label->setObjectName(name + QLatin1String(part));
        // Keeps markup-like characters in a text from being read as rich text.
        label->setTextFormat(Qt::PlainText);
        label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        column->addWidget(label);
    }
}

void StatTile::setSpoken(const QString& text) {
    // The window's texts are built anew at every rendering; an unchanged one must not be announced
    // again.
    if (text == m_spoken)
        return;
    // Stored before the event goes out, because a screen reader may answer it by asking for the
    // name at once, which is read from here.
    m_spoken = text;
    if (QAccessible::isActive()) {
        QAccessibleEvent event(this, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
    }
}

namespace {

// One text, its lines not read apart: the tile hides its labels from the reader.
class TileAccessible final : public QAccessibleWidget {
public:
    explicit TileAccessible(StatTile* tile) : QAccessibleWidget(tile, QAccessible::StaticText) {}

    QString text(QAccessible::Text t) const override {
        // The cast relies on the constructor, which accepts nothing but a StatTile.
        if (t == QAccessible::Name)
            return static_cast<const StatTile*>(object())->spoken();
        return QAccessibleWidget::text(t);
    }
    // This and the three overrides below agree that there are no children, so the labels cannot be
    // reached by count, index or position.
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
};

// A column of the chart as an item of a list. Items are made once per place and live as long as
// the chart's own interface; they read the chart afresh whenever asked.
class BarItem final : public QAccessibleInterface {
public:
    BarItem(BarChart* chart, int index) : m_chart(chart), m_index(index) {}

    // A place can outlast its bar: after going from 31 bars to 7, items 7 to 30 are invalid until
    // the chart has that many again. The chart pointer turns null when the chart is destroyed.
    bool isValid() const override { return m_chart && m_index < m_chart->bars().size(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override {
        return m_chart ? m_chart->window()->windowHandle() : nullptr;
    }
    QList<QPair<QAccessibleInterface*, QAccessible::Relation>>
    relations(QAccessible::Relation) const override {
        return {};
    }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override {
        return QAccessible::queryAccessibleInterface(m_chart.data());
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text t) const override {
        return t == QAccessible::Name && isValid() ? m_chart->bars()[m_index].spoken : QString();
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        if (!isValid())
            return {};
        // The slot is in the chart's coordinates, rounded outwards to whole pixels; accessibility
        // wants screen coordinates, hence the mapping.
        const QRect slot = m_chart->slotRects().value(m_index).toAlignedRect();
        return QRect(m_chart->mapToGlobal(slot.topLeft()), slot.size());
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override {
        QAccessible::State s;
        // Must come first, as the lines after it use the chart, which may be gone.
        if (!isValid()) {
            s.invalid = true;
            return s;
        }
        s.focusable = true;
        s.selectable = true;
        const bool current = m_chart->current() == m_index;
        s.selected = current;
        // The current bar stays selected while focus is elsewhere, but counts as focused only
        // while the chart itself has the focus.
        s.focused = current && m_chart->hasFocus();
        s.invisible = !m_chart->isVisible();
        return s;
    }

    int index() const { return m_index; }
    const BarChart* chart() const { return m_chart.data(); }

private:
    QPointer<BarChart> m_chart;
    int m_index;
};

class ChartAccessible final : public QAccessibleWidget {
public:
    explicit ChartAccessible(BarChart* chart) : QAccessibleWidget(chart, QAccessible::List) {}
    ~ChartAccessible() override {
        // The items stand for no QObject whose end would remove them from Qt's registry, so they
        // are deleted here by their ids.
        for (const QAccessible::Id id : m_items)
            QAccessible::deleteAccessibleInterface(id);
    }

    int childCount() const override { return static_cast<int>(chart()->bars().size()); }
    QAccessibleInterface* child(int index) const override {
        if (index < 0 || index >= childCount())
            return nullptr;
        // Fills the list up to the place asked for, so that an item's index equals its position:
        // asking first for child 4 makes items 0 to 4. Items beyond the present bars are kept for
        // reuse.
        while (static_cast<int>(m_items.size()) <= index) {
            auto* item = new BarItem(chart(), static_cast<int>(m_items.size()));
            m_items.push_back(QAccessible::registerAccessibleInterface(item));
        }
        return QAccessible::accessibleInterface(m_items[static_cast<size_t>(index)]);
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        const auto* item = dynamic_cast<const BarItem*>(child);
        // Null, other kinds of interface, another chart's items and places without a bar all give
        // -1.
        return item && item->chart() == chart() && item->isValid() ? item->index() : -1;
    }
    QAccessibleInterface* focusChild() const override {
        // A current index outside the bars gives null, through the range check in child().
        return chart()->hasFocus() ? child(static_cast<int>(chart()->current())) : nullptr;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        for (int i = 0; i < childCount(); ++i) {
            QAccessibleInterface* item = child(i);
            if (item && item->rect().contains(x, y))
                return item;
        }
        return nullptr;
    }

private:
    BarChart* chart() const { return static_cast<BarChart*>(object()); }

    // Ids of the registered items by place; mutable because child() is const and yet adds to it on
    // demand.
    mutable std::vector<QAccessible::Id> m_items;
};

// Returning null for other classes lets Qt go on to its other factories.
QAccessibleInterface* factory(const QString&, QObject* object) {
    if (auto* chart = qobject_cast<BarChart*>(object))
        return new ChartAccessible(chart);
    if (auto* tile = qobject_cast<StatTile*>(object))
        return new TileAccessible(tile);
    return nullptr;
}

} // namespace

void StatsAccessible::install() {
    // The static is initialised once, so repeated calls do not register the factory again.
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    (void)installed;
}
