// Opening the status menu the way a panel does, over a session bus of its own: AboutToShow
// followed by GetLayout of the whole tree, many times in a row. Prints the round-trip times
// (median, 90th percentile, largest), the private dirty memory of the process before and after
// the openings, and whether any item id was given twice.
//
// usage: menu_bench [openings (2000)] [rebuild-only]

#include "BenchWorld.h"

#include "support/PrivateBus.h"
#include "tray/DBusMenuExporter.h"
#include "tray/StatusItem.h"
#include "tray/WireTypes.h"

#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QFile>
#include <QMenu>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {
qint64 privateDirtyKiB() {
    QFile rollup(QStringLiteral("/proc/self/smaps_rollup"));
    if (!rollup.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> lines = rollup.readAll().split('\n');
    for (const QByteArray& line : lines)
        if (line.startsWith("Private_Dirty:"))
            return line.mid(14).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

void collectIds(const DBusMenuLayoutItem& item, QList<int>& ids) {
    for (const DBusMenuLayoutItem& child : item.children) {
        ids << child.id;
        collectIds(child, ids);
    }
}
} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const int openings = argc > 1 ? std::max(1, atoi(argv[1])) : 2000;
    // The bus address must be set before anything opens the session bus.
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    QApplication qapp(argc, argv);

    QTemporaryDir dir;
    QProcess daemon;
    QString error;
    const QString address = startPrivateBus(dir.path(), daemon, error);
    if (address.isEmpty()) {
        std::fprintf(stderr, "no private bus: %s\n", qPrintable(error));
        return 2;
    }
    qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());

    BenchWorld world(QStringLiteral("vi"));
    if (argc > 2 && QByteArray(argv[2]) == "rebuild-only") {
        // The menu's own part, without the bus: what the rebuild alone costs and keeps.
        QMenu* menu = world.app().statusItem()->menu();
        for (int i = 0; i < 20; ++i)
            world.app().menuNeedsUpdate(menu);
        QApplication::processEvents();
        const qint64 before = privateDirtyKiB();
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < openings; ++i) {
            world.app().menuNeedsUpdate(menu);
            QApplication::processEvents();
        }
        const double rebuildMs = double(t.nsecsElapsed()) / 1e6 / openings;
        const qint64 growth = privateDirtyKiB() - before;
        // The layout as the exporter builds it, without the transport.
        DBusMenuExporter* exporter = world.app().statusItem()->menuExporter();
        t.restart();
        for (int i = 0; i < openings && exporter; ++i) {
            DBusMenuLayoutItem layout;
            exporter->GetLayout(0, -1, {}, layout);
        }
        std::printf("rebuild-only openings=%d rebuild_mean_ms=%.3f layout_mean_ms=%.3f "
                    "rebuild_growth_kib=%lld\n",
                    openings, rebuildMs, double(t.nsecsElapsed()) / 1e6 / openings,
                    static_cast<long long>(growth));
        return 0;
    }
    const QString service = world.app().statusItem()->busName();

    std::vector<double> millis;
    std::vector<double> shownMillis;
    qint64 dirtyBefore = 0;
    qint64 dirtyAfter = 0;
    // A second round of as many openings: memory that a first round keeps for good (caches,
    // the heap's own growth) shows in the first figure, a leak in both.
    qint64 dirtyAfterSecond = 0;
    int repeated = 0;
    int failures = 0;
    // The panel's side runs in a thread of its own and waits for each answer, as a panel does;
    // the program answers from its run loop on the main thread.
    QDBusConnection bus = QDBusConnection::connectToBus(address, QStringLiteral("panel"));
    QThread* panel = QThread::create([&] {
        const auto call = [&](const QString& method, const QVariantList& args) {
            QDBusMessage m =
                QDBusMessage::createMethodCall(service, QStringLiteral("/MenuBar"),
                                               QStringLiteral("com.canonical.dbusmenu"), method);
            m.setArguments(args);
            return bus.call(m, QDBus::Block, 5000);
        };
        // One bit per id, allocated up front so that it does not count as the program's memory.
        std::vector<bool> seen(1 << 23);
        const auto open = [&](bool record) {
            QElapsedTimer t;
            t.start();
            const QDBusMessage shown = call(QStringLiteral("AboutToShow"), {0});
            const qint64 shownNs = t.nsecsElapsed();
            const QDBusMessage layout = call(QStringLiteral("GetLayout"), {0, -1, QStringList()});
            const qint64 ns = t.nsecsElapsed();
            if (record)
                shownMillis.push_back(double(shownNs) / 1e6);
            if (shown.type() != QDBusMessage::ReplyMessage ||
                layout.type() != QDBusMessage::ReplyMessage || layout.arguments().size() != 2) {
                ++failures;
                return;
            }
            if (record)
                millis.push_back(double(ns) / 1e6);
            QList<int> ids;
            collectIds(qdbus_cast<DBusMenuLayoutItem>(layout.arguments().at(1)), ids);
            for (int id : ids) {
                if (id < 0 || size_t(id) >= seen.size() || seen[size_t(id)])
                    ++repeated;
                else
                    seen[size_t(id)] = true;
            }
        };
        for (int i = 0; i < 20; ++i)
            open(false);
        dirtyBefore = privateDirtyKiB();
        for (int i = 0; i < openings; ++i)
            open(true);
        dirtyAfter = privateDirtyKiB();
        for (int i = 0; i < openings; ++i)
            open(false);
        dirtyAfterSecond = privateDirtyKiB();
    });
    QObject::connect(panel, &QThread::finished, &qapp, &QCoreApplication::quit);
    panel->start();
    QApplication::exec();
    panel->wait();
    delete panel;
    QDBusConnection::disconnectFromBus(QStringLiteral("panel"));

    std::sort(millis.begin(), millis.end());
    std::sort(shownMillis.begin(), shownMillis.end());
    const auto at = [&](double q) {
        return millis.empty() ? 0.0
                              : millis[std::min(millis.size() - 1, size_t(q * millis.size()))];
    };
    std::printf("summary openings=%d median_ms=%.3f p90_ms=%.3f max_ms=%.3f "
                "about_to_show_median_ms=%.3f "
                "private_dirty_before_kib=%lld private_dirty_after_kib=%lld growth_kib=%lld "
                "second_round_growth_kib=%lld repeated_ids=%d failures=%d\n",
                int(millis.size()), at(0.5), at(0.9), millis.empty() ? 0.0 : millis.back(),
                shownMillis.empty() ? 0.0 : shownMillis[shownMillis.size() / 2],
                static_cast<long long>(dirtyBefore), static_cast<long long>(dirtyAfter),
                static_cast<long long>(dirtyAfter - dirtyBefore),
                static_cast<long long>(dirtyAfterSecond - dirtyAfter), repeated, failures);
    daemon.terminate();
    daemon.waitForFinished();
    return failures == 0 ? 0 : 1;
}
