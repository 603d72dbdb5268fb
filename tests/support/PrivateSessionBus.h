#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// A dbus-daemon of the test's own, made the session bus of this process. It must be set up
// before anything uses QDBusConnection::sessionBus(), which keeps its first connection.
class PrivateSessionBus final : public ::testing::Environment {
public:
    static QString address() { return s_address; }

    void SetUp() override;
    void TearDown() override;

private:
    inline static QString s_address;
    QTemporaryDir m_dir;
    QProcess m_daemon;
};
