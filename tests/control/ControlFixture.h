/*
 * Builds the setting for the D-Bus tests: a timer engine, its interface exported under the real
 * name on a private bus, and a second connection from which the tests call. SetUp fixes the
 * language, launches the engine, exports the object, takes the name and then connects the client;
 * TearDown undoes this. Everything runs in one thread, so the helpers that wait also process
 * events, which is what lets the interface answer.
 */
#pragma once

#include "app/FocusApp.h"
#include "control/ControlService.h"
#include "lang/Lang.h"
#include "platform/Defaults.h"
#include "support/PrivateSessionBus.h"
#include "support/TestEnvironment.h"
#include "system/Notify.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDeadlineTimer>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <memory>

// Records the PropertiesChanged signals of the interface as a client on the bus sees them.
class PropertiesRecorder final : public QObject {
    Q_OBJECT
public:
    QList<QVariantMap> changes;
public Q_SLOTS:
    // The signal belongs to the shared Properties interface, so its first argument tells whose
    // properties changed; others are skipped.
    void changed(const QString& interface, const QVariantMap& properties, const QStringList&) {
        if (interface == ControlService::interfaceName)
            changes.append(properties);
    }
};

// A Pomari engine with its D-Bus interface under the real name on the private bus, and a
// second connection that plays the client.
class ControlFixture : public ::testing::Test {
protected:
    void SetUp() override {
        env.defaults().setObject(QStringLiteral("PomLanguage"), QStringLiteral("vi"));
        Lang::resetSharedForTesting();
        Notify::setDeliveryForTesting(
            [this](const QString& title, const QString&, bool) { posted.push_back(title); });
        app.applicationDidFinishLaunching();
        service = std::make_unique<ControlService>(app, QDBusConnection::sessionBus());
        service->setQuitHandler([this] { ++quits; });
        // The object is exported before the name is taken, so a client that sees the name can call
        // it at once.
        ASSERT_TRUE(service->exportObject());
        ASSERT_TRUE(takeName());
        client = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(PrivateSessionBus::address(), clientName()));
        ASSERT_TRUE(client->isConnected());
    }
    void TearDown() override {
        dropName();
        service.reset();
        // The held connection goes before disconnectFromBus, as Qt closes a bus connection only
        // when its last reference is gone.
        client.reset();
        QDBusConnection::disconnectFromBus(clientName());
        Notify::setDeliveryForTesting({});
        Lang::resetSharedForTesting();
    }

    static QString clientName() { return QStringLiteral("pomari-test-client"); }
    static bool takeName() {
        return QDBusConnection::sessionBus().registerService(ControlService::serviceName);
    }
    static void dropName() {
        // Only the name goes; engine and object stay as they are, so takeName can bring the same
        // state back.
        QDBusConnection::sessionBus().unregisterService(ControlService::serviceName);
    }

    // Waits for a pending call while the event loop serves the interface in this thread.
    static QDBusMessage await(const QDBusPendingCall& pending) {
        // A blocking wait would stop this thread from serving the very call it waits for.
        QDBusPendingCallWatcher watcher(pending);
        const QDeadlineTimer deadline(10000);
        while (!watcher.isFinished() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        return watcher.reply();
    }
    QDBusMessage callFromClient(const QString& method) {
        return await(client->asyncCall(
            QDBusMessage::createMethodCall(ControlService::serviceName, ControlService::objectPath,
                                           ControlService::interfaceName, method)));
    }
    QVariantMap properties() {
        QDBusMessage call = QDBusMessage::createMethodCall(
            ControlService::serviceName, ControlService::objectPath,
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("GetAll"));
        call << ControlService::interfaceName;
        const QDBusMessage reply = await(client->asyncCall(call));
        // On an error the map is empty, and its values read as 0, false or empty text.
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return {};
        return qdbus_cast<QVariantMap>(reply.arguments().first());
    }
    bool record(PropertiesRecorder& recorder) {
        return client->connect(ControlService::serviceName, ControlService::objectPath,
                               QStringLiteral("org.freedesktop.DBus.Properties"),
                               QStringLiteral("PropertiesChanged"), &recorder,
                               SLOT(changed(QString, QVariantMap, QStringList)));
    }
    // Moves the clock and lets the one-second timer fire once, as the run loop would.
    void pass(double seconds) {
        clock.advance(seconds);
        // One tick however far the clock moved: pass(25 * 60) ends a running focus in a single
        // step.
        if (app.tickerRunning())
            app.tick();
    }

    // Members are built in this order and destroyed in reverse, so the environment and the clock
    // outlast the engine, and the engine outlasts the service that refers to it.
    TestEnvironment env;
    ManualClock clock;
    std::vector<QString> posted;
    FocusApp app;
    std::unique_ptr<ControlService> service;
    std::unique_ptr<QDBusConnection> client;
    int quits = 0;
};
