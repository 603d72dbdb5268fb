// Notifications in a session without any D-Bus session bus.
#include "system/EventSound.h"
#include "system/Notify.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusPendingCallWatcher>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {
TEST(NoSessionBus, FallbackSoundPlaysAtOnceAndNothingWaitsForAnAnswer) {
    ASSERT_FALSE(QDBusConnection::sessionBus().isConnected());
    QStringList played;
    EventSound::setPlayerForTesting(
        [&](const EventSound::Properties& props) { played << QString::fromUtf8(props[0].second); });

    Notify::requestPermission();
    Notify::send(QStringLiteral("Hết giờ nghỉ"), QStringLiteral("body"), false);
    EXPECT_EQ(played, QStringList());
    for (int i = 0; i < 3; ++i)
        Notify::send(QStringLiteral("Hết giờ tập trung 🎉"), QStringLiteral("body"), true);
    // Known without a round of the event loop, since no answer can ever come.
    EXPECT_EQ(played, QStringList(3, QStringLiteral("complete")));
    QCoreApplication::processEvents();
    EXPECT_EQ(played.size(), 3);
    EXPECT_TRUE(qApp->findChildren<QDBusPendingCallWatcher*>().isEmpty());

    EventSound::setPlayerForTesting({});
}
} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // A bus address where no bus listens: the session has no bus at all.
    const QTemporaryDir dir;
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir.filePath("no-bus").toUtf8());
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
