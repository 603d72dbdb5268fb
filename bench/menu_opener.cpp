// A panel's part in opening a tray item's menu, many times over: AboutToShow on the root, then
// GetLayout of the whole tree, as hosts do before they draw the menu. Reports the round-trip
// times and whether any item id of an opening was already used by an earlier opening.
//
// usage: menu_opener <bus name> <menu object path> <openings>
// prints: openings=N median_ms=… p90_ms=… max_ms=… ids_reused=… max_id=…

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <set>
#include <vector>

namespace {

void collectIds(const QDBusArgument& node, std::vector<int>& ids) {
    node.beginStructure();
    int id = 0;
    node >> id;
    ids.push_back(id);
    QVariantMap properties;
    node >> properties;
    node.beginArray();
    while (!node.atEnd()) {
        QDBusVariant child;
        node >> child;
        collectIds(child.variant().value<QDBusArgument>(), ids);
    }
    node.endArray();
    node.endStructure();
}

double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(p * static_cast<double>(values.size() - 1))];
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: menu_opener <bus name> <menu object path> <openings>\n");
        return 2;
    }
    const QString service = QString::fromLocal8Bit(argv[1]);
    const QString path = QString::fromLocal8Bit(argv[2]);
    const int openings = std::max(1, std::atoi(argv[3]));
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString iface = QStringLiteral("com.canonical.dbusmenu");

    std::vector<double> times;
    times.reserve(static_cast<size_t>(openings));
    std::set<int> seenBefore;
    long reused = 0;
    int maxId = 0;
    for (int i = 0; i < openings; ++i) {
        QDBusMessage aboutToShow =
            QDBusMessage::createMethodCall(service, path, iface, QStringLiteral("AboutToShow"));
        aboutToShow << 0;
        QDBusMessage getLayout =
            QDBusMessage::createMethodCall(service, path, iface, QStringLiteral("GetLayout"));
        getLayout << 0 << -1 << QStringList();

        QElapsedTimer timer;
        timer.start();
        const QDBusMessage shown = bus.call(aboutToShow);
        const QDBusMessage layout = bus.call(getLayout);
        times.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
        if (shown.type() == QDBusMessage::ErrorMessage ||
            layout.type() == QDBusMessage::ErrorMessage || layout.arguments().size() < 2) {
            std::fprintf(stderr, "opening %d failed: %s\n", i,
                         qPrintable(layout.errorMessage() + shown.errorMessage()));
            return 1;
        }
        std::vector<int> ids;
        collectIds(layout.arguments().at(1).value<QDBusArgument>(), ids);
        // The root (id 0) stays; every other row of a rebuilt menu must be new.
        std::set<int> current;
        for (int id : ids) {
            if (id == 0)
                continue;
            maxId = std::max(maxId, id);
            if (seenBefore.count(id) && !current.count(id))
                ++reused;
            current.insert(id);
        }
        seenBefore.insert(current.begin(), current.end());
    }
    std::printf("openings=%d median_ms=%.3f p90_ms=%.3f max_ms=%.3f ids_reused=%ld max_id=%d\n",
                openings, percentile(times, 0.5), percentile(times, 0.9), percentile(times, 1.0),
                reused, maxId);
    return 0;
}
