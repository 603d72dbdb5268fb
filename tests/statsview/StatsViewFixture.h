#pragma once

#include "lang/Lang.h"
#include "platform/Defaults.h"
#include "stats/FocusStats.h"
#include "stats/StatsPeriod.h"
#include "stats/StatsView.h"
#include "support/TestEnvironment.h"
#include "support/Themes.h"

#include <QCoreApplication>
#include <QImage>
#include <QLabel>
#include <QWidget>

#include <gtest/gtest.h>

#include <initializer_list>
#include <ostream>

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

    // Drawn at the size the statistics window gives it, as a pointer user sees it: no focus ring.
    static QImage picture(StatsView& view) {
        view.resize(view.sizeHint());
        view.show();
        QCoreApplication::processEvents();
        if (QWidget* focus = view.focusWidget())
            focus->clearFocus();
        return view.grab().toImage().convertToFormat(QImage::Format_RGB32);
    }

    static QString text(const QWidget& root, const char* name) {
        const auto* label = root.findChild<QLabel*>(QString::fromLatin1(name));
        return label ? label->text() : QStringLiteral("<no %1>").arg(QString::fromLatin1(name));
    }

    TestEnvironment env;
    ManualClock clock;
};
