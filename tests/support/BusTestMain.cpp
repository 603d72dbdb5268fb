// The main of suites whose peers are on a session bus: a private dbus-daemon of their own.
#include "support/PrivateSessionBus.h"

#include <QApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Never reach the desktop's own bus, even by accident before ours is up.
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    ::testing::AddGlobalTestEnvironment(new PrivateSessionBus); // owned by GoogleTest
    return RUN_ALL_TESTS();
}
