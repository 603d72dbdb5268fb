#pragma once

#include "stats/FocusStats.h"
#include "stats/StatsContent.h"
#include "stats/StatsPeriod.h"

#include <QList>
#include <QWidget>

class ActionButton;
class BarChart;
class QAbstractButton;
class QBoxLayout;
class QLabel;
class ScaleButton;
class StatTile;

// The statistics window's content: today's figures, a period (the last seven days at first, or
// a week, month or year the user moves to) as two figures and a chart, and its best day. A
// period's days are read when it is shown; the texts are rendered again whenever the language
// changes, with today's figures read afresh.
//
// Every control is reached with Tab and pressed with Space or Enter; the arrow keys move
// between periods, within the scales and within the chart while they have the focus. A change
// of period is said to assistive technology in words.
class StatsView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int contentWidth = 460;
    static constexpr int contentHeight = 360;

    explicit StatsView(QWidget* parent = nullptr);

    const StatsPeriod& period() const { return m_period; }
    // The shown period's days, oldest first.
    const QList<FocusStats::DayRecord>& days() const { return m_days; }
    // What is on screen since the last rendering.
    const StatsContent& content() const { return m_content; }
    BarChart* chart() const { return m_chart; }
    // What was last said to assistive technology of a change of period or scale.
    const QString& announced() const { return m_announced; }

    void showPeriod(const StatsPeriod& period);
    void showPrevious();
    // Stays where it is at the period holding today.
    void showNext();
    void showPresent();
    // The period of the scale that holds the shown period's last day.
    void showScale(StatsPeriod::Scale scale);

    // Writes the whole history as CSV where the file dialog says; tells the user when that
    // fails. True once the file is in place.
    bool exportHistory();

    // 460×360 at the default font, and what the content needs where that is more.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;

protected:
    void changeEvent(QEvent* event) override;

private:
    void render();
    void announce();
    void applyStyle();
    ActionButton* button(QBoxLayout* row, const QString& name);

    StatsPeriod m_period;
    QList<FocusStats::DayRecord> m_days;
    StatsContent m_content;
    ScaleButton* m_weekScale = nullptr;
    ScaleButton* m_monthScale = nullptr;
    ScaleButton* m_yearScale = nullptr;
    ActionButton* m_previous = nullptr;
    ActionButton* m_present = nullptr;
    ActionButton* m_next = nullptr;
    ActionButton* m_export = nullptr;
    StatTile* m_today = nullptr;
    StatTile* m_shown = nullptr;
    BarChart* m_chart = nullptr;
    QLabel* m_footer = nullptr;
    QString m_announced;
};
