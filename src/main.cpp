#include "control/CommandLine.h"
#include "control/ControlClient.h"
#include "lang/Translate.h"
#include "platform/Bundle.h"
#include "system/LoginItem.h"

#include <QCoreApplication>
#include <QFile>
#include <QTextStream>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {
// The tray program takes over this process, so whoever started Pomari (a desktop session, a
// script keeping the process id) goes on watching the program that runs.
int launchTray(int argc, char** argv) {
    const QString tray = Bundle::trayProgramPath();
    const QByteArray path = QFile::encodeName(tray);
    ::execv(path.constData(), argv);
    const int error = errno;
    QCoreApplication app(argc, argv);
    QTextStream err(stderr);
    err << "pomari: "
        << L(QStringLiteral("Không chạy được %@ (%@)."), tray,
             QString::fromLocal8Bit(std::strerror(error)))
        << '\n';
    return 1;
}

// A command for the running Pomari: no display needed.
int runCommand(int argc, char** argv, const CommandLine& line) {
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    switch (line.kind) {
    case CommandLine::Kind::help:
        out << CommandLine::usage();
        return 0;
    case CommandLine::Kind::version:
        out << "pomari " << AppInfo::version() << '\n';
        return 0;
    case CommandLine::Kind::launch:
    case CommandLine::Kind::command:
    case CommandLine::Kind::status:
        break;
    }
    // A connection of its own, closed before the program ends: messages still on their way
    // would otherwise reach the bus thread while the program is being torn down.
    const QString connectionName = QStringLiteral("pomari-command");
    int code = 1;
    {
        ControlClient client(
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName), out, err);
        QObject::connect(&client, &ControlClient::finished, &app, &QCoreApplication::exit,
                         Qt::QueuedConnection);
        client.run(line);
        code = QCoreApplication::exec();
    }
    QDBusConnection::disconnectFromBus(connectionName);
    return code;
}
} // namespace

int main(int argc, char** argv) {
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    QString error;
    const std::optional<CommandLine> line = CommandLine::parse(arguments, &error);
    if (!line) {
        QTextStream err(stderr);
        err << "pomari: " << error << "\n\n" << CommandLine::usage();
        return 2;
    }
    if (line->kind == CommandLine::Kind::launch)
        return launchTray(argc, argv);
    return runCommand(argc, argv, *line);
}
