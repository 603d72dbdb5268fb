#pragma once

#include "stats/FocusStats.h"
#include "stats/StatsContent.h"

#include <QList>
#include <QWidget>

class BarChart;
class QBoxLayout;
class QLabel;

// The statistics window's content: today's figures, the last seven days as two figures and a
// chart, and the best day. The week is read once, at construction; the texts are rendered
// again whenever the language changes, with today's figures read afresh.
class StatsView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int contentWidth = 460;
    static constexpr int contentHeight = 360;

    explicit StatsView(QWidget* parent = nullptr);

    const QList<FocusStats::Day>& week() const { return m_week; }
    // What is on screen since the last rendering.
    const StatsContent& content() const { return m_content; }
    BarChart* chart() const { return m_chart; }

    // 460×360 at the default font, and what the content needs where that is more.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;

protected:
    void changeEvent(QEvent* event) override;

private:
    struct Tile {
        QLabel* title = nullptr;
        QLabel* value = nullptr;
        QLabel* caption = nullptr;
    };

    void render();
    void applyStyle();
    Tile stat(QBoxLayout* row, const QString& name);

    QList<FocusStats::Day> m_week;
    StatsContent m_content;
    Tile m_today;
    Tile m_seven;
    BarChart* m_chart = nullptr;
    QLabel* m_footer = nullptr;
};
