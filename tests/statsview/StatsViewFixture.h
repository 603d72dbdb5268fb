#pragma once

#include "lang/Lang.h"
#include "platform/Defaults.h"
#include "stats/FocusStats.h"
#include "stats/StatsPeriod.h"
#include "support/TestEnvironment.h"

#include <QLabel>
#include <QPalette>
#include <QWidget>

#include <gtest/gtest.h>

#include <initializer_list>
#include <ostream>
#include <utility>
#include <vector>

// Readable failure messages for texts.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

// For names of test cases.
inline const char* scaleName(StatsPeriod::Scale scale) {
    switch (scale) {
    case StatsPeriod::Scale::month:
        return "month";
    case StatsPeriod::Scale::year:
        return "year";
    case StatsPeriod::Scale::week:
        break;
    }
    return "week";
}

// The style's own light palette and a dark one as dark desktop themes give it: a dimmed
// placeholder text and a selection colour close to the buttons'.
inline std::vector<std::pair<const char*, QPalette>> themes() {
    QPalette dark;
    for (auto [role, color] : {std::pair(QPalette::Window, QColor(0x24, 0x24, 0x24)),
                               std::pair(QPalette::WindowText, QColor(0xee, 0xee, 0xee)),
                               std::pair(QPalette::Base, QColor(0x1e, 0x1e, 0x1e)),
                               std::pair(QPalette::Text, QColor(0xee, 0xee, 0xee)),
                               std::pair(QPalette::Button, QColor(0x30, 0x30, 0x30)),
                               std::pair(QPalette::ButtonText, QColor(0xee, 0xee, 0xee)),
                               std::pair(QPalette::Mid, QColor(0x3a, 0x3a, 0x3a)),
                               std::pair(QPalette::Highlight, QColor(0x3a, 0x3a, 0x4a)),
                               std::pair(QPalette::HighlightedText, QColor(0xff, 0xff, 0xff)),
                               std::pair(QPalette::PlaceholderText, QColor(0xee, 0xee, 0xee, 80))})
        dark.setColor(role, color);
    return {{"light", QPalette()}, {"dark", dark}};
}

// A fresh store and clock (noon on Tuesday 10 March 2026; the zone is pinned in TimeZone.cpp),
// with the shipped English table in the bundle and Vietnamese chosen.
class StatsViewFixture : public ::testing::Test {
protected:
    void SetUp() override {
        env.installEnglishTable();
        useLanguage("vi");
    }
    void TearDown() override { Lang::resetSharedForTesting(); }

    void useLanguage(const char* code) {
        env.defaults().setObject(QStringLiteral("PomLanguage"), QString::fromLatin1(code));
        Lang::resetSharedForTesting();
    }

    // Minutes of the last seven days, oldest first, the last one today.
    void storeWeek(std::initializer_list<qint64> minutes) {
        QMap<QString, qint64> days;
        qint64 offset = -static_cast<qint64>(minutes.size()) + 1;
        for (const qint64 m : minutes)
            days.insert(FocusStats::key(clock.now().addDays(offset++)), m);
        FocusStats::setMinutesByDay(days);
    }
    void storeTodaySessions(qint64 n) {
        FocusStats::setSessionsByDay({{FocusStats::key(clock.now()), n}});
    }

    static QString text(const QWidget& root, const char* name) {
        const auto* label = root.findChild<QLabel*>(QString::fromLatin1(name));
        return label ? label->text() : QStringLiteral("<no %1>").arg(QString::fromLatin1(name));
    }

    TestEnvironment env;
    ManualClock clock;
};
