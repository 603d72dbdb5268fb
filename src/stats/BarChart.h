#pragma once

#include <QList>
#include <QRectF>
#include <QString>
#include <QWidget>

// A column chart of whole numbers with a labelled category per column: rounded top corners,
// the highlighted columns drawn solid and the rest faded, a y axis with a few round ticks. Where
// the labels of every column would not fit, only every k-th column is labelled, counted from
// the first highlighted one so that it always keeps its label.
class BarChart final : public QWidget {
    Q_OBJECT
public:
    struct Bar {
        QString label;
        qint64 value = 0;
        bool highlighted = false;
    };

    static constexpr double fadedOpacity = 0.45;
    static constexpr double cornerRadius = 4.0;

    explicit BarChart(QWidget* parent = nullptr);

    void setBars(const QList<Bar>& bars);
    const QList<Bar>& bars() const { return m_bars; }
    void setAxisTitle(const QString& title);
    const QString& axisTitle() const { return m_axisTitle; }
    // What assistive technology calls the categories and the values.
    void setAxisNames(const QString& categories, const QString& values);

    // Round tick values from 0 up to at least max, about four steps.
    static QList<qint64> ticks(qint64 max);

    // Where things land at the current size: one column per bar (empty for a zero value), the
    // rectangle of each category label drawn, left to right, and the bar each belongs to.
    QList<QRectF> barRects() const;
    QList<QRectF> labelRects() const;
    QList<qsizetype> labelledBars() const;

    QSize sizeHint() const override { return {400, 180}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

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
    void updateAccessibleText();

    QList<Bar> m_bars;
    QString m_axisTitle;
    QString m_categoriesName;
    QString m_valuesName;
};
