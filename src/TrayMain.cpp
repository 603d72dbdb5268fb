#include "app/FocusApp.h"
#include "control/ControlClient.h"
#include "control/ControlService.h"
#include "control/DesktopShortcuts.h"
#include "control/InstanceLock.h"
#include "control/SessionBus.h"
#include "lang/QtTranslations.h"
#include "lang/Translate.h"
#include "platform/Activation.h"
#include "system/QuitSignals.h"
#include "tray/StatusItem.h"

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

// Whether there is a display for Qt to open. Without one Qt aborts, advising a reinstall; a
// platform named outright (offscreen, a Wayland socket by its default name) is Qt's to judge.
bool hasDisplay() {
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (!platform.isEmpty() && !platform.startsWith("xcb"))
        return true;
    return !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

// The tray program itself.
int runPomari(int argc, char** argv, const SessionBus::Found& found) {
    if (!hasDisplay()) {
        const QCoreApplication core(argc, argv);
        standardError() << "pomari: "
                        << L(QStringLiteral("Không có màn hình để hiện Pomari: chưa đặt DISPLAY "
                                            "lẫn WAYLAND_DISPLAY; hãy chạy Pomari trong phiên làm "
                                            "việc của màn hình nền."))
                        << Qt::endl;
        return 1;
    }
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
    // One timer per user, whichever bus each launch reaches: the lock is taken first and held
    // for good. The bus name alone would let a launch that reaches another bus, or none, start
    // a second Pomari beside the first.
    InstanceLock lock(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) +
                      QStringLiteral("/pomari.lock"));
    const InstanceLock::Outcome outcome = lock.acquire();
    for (const QString& warning : lock.warnings())
        err << "pomari: " << warning << Qt::endl;
    if (outcome == InstanceLock::Outcome::refused)
        return 1;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (outcome == InstanceLock::Outcome::heldByOther) {
        // Launched again, the running Pomari shows itself, with the launcher's leave to come to
        // the front; one this bus does not reach is only named.
        if (bus.isConnected() && bus.interface()->isServiceRegistered(ControlService::serviceName))
            presentRunning(bus);
        else
            err << "pomari: "
                << L(QStringLiteral("Pomari đã chạy, ngoài tầm bus phiên này (tệp khoá %@ đang "
                                    "được giữ)."),
                     lock.path())
                << Qt::endl;
        return 0;
    }
    // The object is in place before the name is taken, so a client that sees the name can call
    // at once.
    if (bus.isConnected()) {
        service = std::make_unique<ControlService>(focusApp, bus, true);
        service->exportObject();
        const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
            bus.interface()->registerService(ControlService::serviceName,
                                             QDBusConnectionInterface::DontQueueService,
                                             QDBusConnectionInterface::DontAllowReplacement);
        if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceNotRegistered) {
            // A Pomari that holds no lock here (another runtime directory) owns the name.
            presentRunning(bus);
            return 0;
        }
        if (!reply.isValid() || reply.value() != QDBusConnectionInterface::ServiceRegistered)
            err << "pomari: " << cannotOwnName(reply.error().message()) << Qt::endl;
    } else {
        const QString missing =
            found.missing != SessionBus::Missing::nothing
                ? ControlClient::noBusText(found)
                : L(QStringLiteral("Không kết nối được bus phiên: %@"), bus.lastError().message());
        err << "pomari: " << missing << ' ' << L(QStringLiteral("Pomari chạy không có D-Bus."))
            << Qt::endl;
    }

    // Standard dialog buttons follow the language chosen for Pomari, as it stood at launch.
    QtTranslations::install(app);

    focusApp.applicationDidFinishLaunching();
    if (service && focusApp.statusItem())
        QObject::connect(focusApp.statusItem(), &StatusItem::offered, service.get(),
                         &ControlService::takeTodayIntoSnapshot, Qt::SingleShotConnection);
    // Where the desktop's portal offers them, keys bound in the desktop's own settings.
    std::unique_ptr<DesktopShortcuts> shortcuts;
    if (service)
        shortcuts = std::make_unique<DesktopShortcuts>(focusApp, QApplication::desktopFileName());
    return QApplication::exec();
}

} // namespace

// Started by the command `pomari` for a plain launch, in the same process.
int main(int argc, char** argv) {
    // Before anything in the process (Qt's platform theme and accessibility bridge too) opens
    // the bus, and before the programs Pomari starts inherit the address.
    const SessionBus::Found found = SessionBus::settle();
    return runPomari(argc, argv, found);
}
