#include "app/FocusApp.h"
#include "control/ControlService.h"
#include "control/InstanceLock.h"
#include "lang/QtTranslations.h"
#include "lang/Translate.h"
#include "platform/Activation.h"
#include "system/QuitSignals.h"

#include <QApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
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

void presentRunning(QDBusConnection& bus) {
    const auto call = [&bus](const QString& method, const QVariantList& arguments) {
        QDBusMessage message =
            QDBusMessage::createMethodCall(ControlService::serviceName, ControlService::objectPath,
                                           ControlService::interfaceName, method);
        message.setArguments(arguments);
        bus.call(message, QDBus::Block, 5000);
    };
    const QString token = Activation::takeKept();
    if (!token.isEmpty())
        call(QStringLiteral("ProvideXdgActivationToken"), {token});
    call(QStringLiteral("Present"), {});
}

// The tray program itself.
int runPomari(int argc, char** argv) {
    QApplication app(argc, argv);
    // Before the name is taken: from then on a session may end the program.
    QuitSignals::quitApplicationOn(app);
    QApplication::setApplicationName(QStringLiteral("Pomari"));
    // No display name: Qt would append it to every window title that does not already end
    // with it ("Pomari Statistics — Pomari").
    QApplication::setDesktopFileName(QStringLiteral("org.pomari.Pomari"));
    QApplication::setQuitOnLastWindowClosed(false);
    Activation::adoptLaunchToken();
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
        if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceNotRegistered) {
            // Another Pomari owns the name and stays the only one; launched again, it shows
            // itself, with the launcher's leave to come to the front.
            presentRunning(bus);
            return 0;
        }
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
        if (outcome == InstanceLock::Outcome::refused)
            return 1;
    }

    // Standard dialog buttons follow the language chosen for Pomari, as it stood at launch.
    QtTranslations::install(app);

    focusApp.applicationDidFinishLaunching();
    return QApplication::exec();
}

} // namespace

// Started by the command `pomari` for a plain launch, in the same process.
int main(int argc, char** argv) {
    return runPomari(argc, argv);
}
