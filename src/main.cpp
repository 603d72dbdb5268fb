#include "app/FocusApp.h"
#include "control/CommandLine.h"
#include "control/ControlClient.h"
#include "control/ControlService.h"
#include "control/InstanceLock.h"
#include "lang/QtTranslations.h"
#include "lang/Translate.h"
#include "platform/Symbols.h"
#include "system/LoginItem.h"

#include <QApplication>
#include <QDBusConnectionInterface>
#include <QStandardPaths>
#include <QTextStream>

#include <cstdio>
#include <memory>

namespace {
QTextStream& standardError() {
    static QTextStream err(stderr);
    return err;
}

QString cannotOwnName(const QString& why) {
    return L(QStringLiteral("Không giữ được tên %@ trên bus (%@); vẫn khởi động."),
             ControlService::serviceName, why);
}

// The tray program itself.
int runPomari(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Pomari"));
    // No display name: Qt would append it to every window title that does not already end
    // with it ("Pomari Statistics — Pomari").
    QApplication::setDesktopFileName(QStringLiteral("org.pomari.Pomari"));
    QApplication::setQuitOnLastWindowClosed(false);
    QTextStream& err = standardError();

    FocusApp focusApp;
    std::unique_ptr<ControlService> service;
    std::unique_ptr<InstanceLock> lock;
    // One timer per user. The bus name decides where there is a session bus; the object is in
    // place before the name is taken, so a client that sees the name can call at once.
    QDBusConnection bus = QDBusConnection::sessionBus();
    bool haveName = false;
    if (bus.isConnected()) {
        service = std::make_unique<ControlService>(focusApp, bus);
        service->exportObject();
        const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
            bus.interface()->registerService(ControlService::serviceName,
                                             QDBusConnectionInterface::DontQueueService,
                                             QDBusConnectionInterface::DontAllowReplacement);
        if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceNotRegistered)
            return 0; // another Pomari owns the name: it stays the only one
        haveName = reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered;
        if (!haveName)
            err << "pomari: " << cannotOwnName(reply.error().message()) << Qt::endl;
    }
    if (!haveName) {
        lock = std::make_unique<InstanceLock>(
            QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) +
            QStringLiteral("/pomari.lock"));
        const InstanceLock::Outcome outcome = lock->acquire();
        for (const QString& warning : lock->warnings())
            err << "pomari: " << warning << Qt::endl;
        if (outcome == InstanceLock::Outcome::heldByOther)
            return 0;
    }

    QApplication::setWindowIcon(Symbols::applicationIcon());
    // Standard dialog buttons follow the language chosen for Pomari, as it stood at launch.
    QtTranslations::install(app);

    focusApp.applicationDidFinishLaunching();
    return QApplication::exec();
}

// A command for the running Pomari: no display needed.
int runCommand(int argc, char** argv, const CommandLine& line) {
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream& err = standardError();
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
        return runPomari(argc, argv);
    return runCommand(argc, argv, *line);
}
