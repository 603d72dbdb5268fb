#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The status item speaks to the session bus: never to the desktop's own from a test, nor to
    // one started on demand (an unset address would autolaunch a bus).
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/pomari-test-bus");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
