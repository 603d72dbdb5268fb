#include "stats/StatsView.h"

StatsView::StatsView(QWidget* parent) : QWidget(parent) {}
