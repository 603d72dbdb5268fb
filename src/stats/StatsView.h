#pragma once

#include <QWidget>

// The statistics window's content.
class StatsView final : public QWidget {
    Q_OBJECT
public:
    explicit StatsView(QWidget* parent = nullptr);
};
