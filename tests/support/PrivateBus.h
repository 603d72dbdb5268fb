#pragma once

#include <QFile>
#include <QProcess>
#include <QString>

// Starts daemon as a dbus-daemon of its own listening in dir (tests/support/private-bus.conf,
// shared with the scripts that need such a bus) and returns its address; empty, with the reason
// in error, when it does not start.
inline QString startPrivateBus(const QString& dir, QProcess& daemon, QString& error) {
    QFile source(QStringLiteral(POMARI_SOURCE_DIR "/tests/support/private-bus.conf"));
    QFile config(dir + QStringLiteral("/bus.conf"));
    if (!source.open(QIODevice::ReadOnly) || !config.open(QIODevice::WriteOnly)) {
        error = QStringLiteral("cannot write the bus configuration");
        return {};
    }
    config.write(source.readAll().replace("@DIR@", dir.toUtf8()));
    config.close();
    daemon.setProgram(QStringLiteral("dbus-daemon"));
    daemon.setArguments({QStringLiteral("--config-file=") + config.fileName(),
                         QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    daemon.start();
    if (!daemon.waitForStarted(10000)) {
        error = daemon.errorString();
        return {};
    }
    while (!daemon.canReadLine()) {
        if (!daemon.waitForReadyRead(10000)) {
            error = QStringLiteral("dbus-daemon printed no address");
            return {};
        }
    }
    return QString::fromUtf8(daemon.readLine()).trimmed();
}
