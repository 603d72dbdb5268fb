#include "BenchWorld.h"

#include "lang/Lang.h"
#include "platform/Bundle.h"
#include "platform/Defaults.h"
#include "system/Notify.h"

#include <QFile>

BenchWorld::BenchWorld(const QString& language) {
    // The drawings and tables this build ships, rather than the empty bundle of a unit test.
    Bundle::setMainForTesting(QStringLiteral(POMARI_BUNDLE_DIR));
    m_env.defaults().setObject(QStringLiteral("PomLanguage"), language);
    Lang::resetSharedForTesting();
    Notify::setDeliveryForTesting(
        [this](const QString&, const QString&, bool) { ++m_notifications; });
    m_app = std::make_unique<FocusApp>();
    m_app->applicationDidFinishLaunching();
}

BenchWorld::~BenchWorld() {
    m_app.reset();
    Notify::setDeliveryForTesting({});
    Lang::resetSharedForTesting();
}

void BenchWorld::pass() {
    m_clock.advance(1);
    if (m_app->tickerRunning())
        m_app->tick();
}

qint64 residentKiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    // Files in /proc report no size, so they are read whole rather than up to their end.
    const QList<QByteArray> lines = status.readAll().split('\n');
    for (const QByteArray& line : lines) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}
