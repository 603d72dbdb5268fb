#pragma once

#include <QList>
#include <QRectF>
#include <QString>
#include <QWidget>

// A column chart of whole numbers with a labelled category per column: rounded top corners,
// the highlighted columns in a stronger shade with their labels bold and underlined, a y axis
// with a few round ticks. Where the labels of every column would not fit, only every k-th column
// is labelled, counted from the first highlighted one so that it always keeps its label.
//
// It takes the keyboard focus: the arrow keys, Home and End move a current column, whose value
// is then written above it; assistive technology reads the chart as a list with one item per
// column, named by the column's spoken text.
class BarChart final : public QWidget {
    Q_OBJECT
public:
    struct Bar {
        QString label;
        qint64 value = 0;
        bool highlighted = false;
        // What a screen reader says for the column: its category and value in words.
        QString spoken;
    };

    static constexpr double cornerRadius = 4.0;
    // The contrast of the columns against the background: every column reads as a graphic, the
    // highlighted ones stand out from the rest by lightness as well as by their labels.
    static constexpr double columnContrast = 3.2;
    static constexpr double highlightContrast = 6.0;

    explicit BarChart(QWidget* parent = nullptr);

    void setBars(const QList<Bar>& bars);
    const QList<Bar>& bars() const { return m_bars; }
    void setAxisTitle(const QString& title);
    const QString& axisTitle() const { return m_axisTitle; }
    // The column the keyboard is on: the first highlighted one after new bars, else the last.
    qsizetype current() const { return m_current; }
    void setCurrent(qsizetype index);

    // The colours the columns are drawn in on this palette.
    QColor columnColor() const;
    QColor highlightColor() const;

    // Round tick values from 0 up to at least max, about four steps.
    static QList<qint64> ticks(qint64 max);

    // Where things land at the current size: one column per bar (empty for a zero value), the
    // rectangle of each category label drawn, left to right, and the bar each belongs to.
    QList<QRectF> barRects() const;
    // The full height of the plot across each column's share of its width.
    QList<QRectF> slotRects() const;
    QList<QRectF> labelRects() const;
    QList<qsizetype> labelledBars() const;

    QSize sizeHint() const override { return {400, 180}; }

Q_SIGNALS:
    void currentChanged(qsizetype index);

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    struct Geometry {
        QRectF plot;
        QList<qint64> ticks;
        QFont labelFont;
        QList<QRectF> bars;
        QList<qsizetype> labelled;
        QList<QString> labels;
        QList<QRectF> labelRects;
        QRectF axisTitleRect;
        double tickLabelX = 0;
    };
    Geometry arrange() const;
    // Labels every step-th bar in the font at the columns' centres, kept inside the widget;
    // false when two would come closer than the gap between labels.
    bool placeLabels(Geometry& g, const QFont& font, qsizetype step, double slot, bool elide) const;
    // Where the key moves the current column to, or -1 for a key the chart leaves alone.
    qsizetype target(const QKeyEvent& event) const;

    QList<Bar> m_bars;
    QString m_axisTitle;
    qsizetype m_current = -1;
    bool m_ring = false;
};
