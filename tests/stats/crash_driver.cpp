// The writer that scripts/crash-safety.sh kills: it changes settings and records focus periods
// in the defaults store as fast as it can, through the same libraries as Pomari, with a clock
// of its own that runs ahead by half an hour or so at each period. Every period of a day adds
// the same number of minutes, so a day's minutes are always its periods times that number;
// anything else is a period recorded by half.
//
//   crash_driver run <store file> <seed>     says "ready", then writes until killed
//   crash_driver check <store file>          opens the store as a launch does and reports
//                                            "parsed=0|1 half=N temporaries=N copies=N periods=N"

#include "app/FocusSettings.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "stats/FocusStats.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTimeZone>

#include <cstdio>
#include <random>

namespace {

// The minutes each period of the day with this key adds: 1 to 7, the same in every process.
qint64 weight(const QString& dayKey) {
    int sum = 0;
    for (const QChar c : dayKey)
        sum += c.unicode();
    return sum % 7 + 1;
}

[[noreturn]] void run(const QString& store, unsigned seed) {
    std::mt19937 random(seed);
    // Each run starts on a day of its own, somewhere in ten years.
    QDateTime now = QDateTime(QDate(2030, 1, 1), QTime(0, 0), QTimeZone::utc())
                        .addDays(static_cast<qint64>(random() % 3650));
    Clock::setSource([&now] { return now; });
    Defaults::setStandardPathForTesting(store);
    // Started: from here on every moment is a write or the step between two.
    std::puts("ready");
    std::fflush(stdout);
    for (;;) {
        switch (random() % 4) {
        case 0:
            FocusSettings::setFocusMinutes(static_cast<qint64>(random() % 240) + 1);
            break;
        case 1:
            FocusSettings::setSound(random() % 2 == 0);
            break;
        default:
            now = now.addSecs(60 * static_cast<qint64>(20 + random() % 40));
            FocusStats::record(weight(FocusStats::key(now)), now);
            break;
        }
    }
}

int check(const QString& store) {
    bool parsed = true;
    if (QFileInfo::exists(store)) {
        QFile file(store);
        parsed = file.open(QIODevice::ReadOnly) && Defaults::parse(file.readAll()).has_value();
    }
    // A launch: the first use of the store removes what killed writes left behind.
    Defaults::setStandardPathForTesting(store);
    const QMap<QString, qint64> minutes = FocusStats::minutesByDay();
    const QMap<QString, qint64> sessions = FocusStats::sessionsByDay();

    int half = 0;
    qint64 periods = 0;
    QStringList days = minutes.keys() + sessions.keys();
    days.removeDuplicates();
    for (const QString& day : days) {
        const qint64 m = minutes.value(day, 0);
        const qint64 n = sessions.value(day, 0);
        periods += n;
        if (m + weight(day) <= FocusStats::maxMinutesPerDay && m != n * weight(day))
            ++half;
    }
    const QFileInfo info(store);
    static const QRegularExpression temporary(QRegularExpression::anchoredPattern(
        QRegularExpression::escape(info.fileName()) + QStringLiteral("\\.[A-Za-z0-9]{6}")));
    int temporaries = 0;
    int copies = 0;
    for (const QString& name : info.dir().entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (temporary.match(name).hasMatch())
            ++temporaries;
        else if (name.startsWith(info.fileName() + QStringLiteral(".corrupt-")))
            ++copies;
    }
    std::printf("parsed=%d half=%d temporaries=%d copies=%d periods=%lld\n", parsed ? 1 : 0, half,
                temporaries, copies, static_cast<long long>(periods));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 4 && args[1] == u"run")
        run(args[2], args[3].toUInt());
    if (args.size() == 3 && args[1] == u"check")
        return check(args[2]);
    std::fputs("usage: crash_driver run <store file> <seed> | check <store file>\n", stderr);
    return 2;
}
