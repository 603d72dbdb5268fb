#pragma once

#include "FakeStatusHost.h"
#include "WireTypes.h"

#include "app/FocusApp.h"
#include "lang/Lang.h"
#include "platform/Defaults.h"
#include "support/FakeIdleSource.h"
#include "support/TestEnvironment.h"
#include "system/Notify.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <memory>

// Pomari launched in a world of its own (defaults, bundle with this build's icons, Vietnamese,
// a hand-moved clock), with a fake panel on the test's bus.
class TrayWorld : public ::testing::Test {
protected:
    void SetUp() override {
        env.writeInfo({{QStringLiteral("CFBundleName"), QStringLiteral("Pomari")},
                       {QStringLiteral("CFBundleShortVersionString"), QStringLiteral("1.2.3")}});
        env.installEnglishTable();
        const QDir icons(QStringLiteral(POMARI_BUNDLE_DIR "/icons"));
        QDir().mkpath(env.bundleDir() + QStringLiteral("/icons"));
        for (const QString& name : icons.entryList(QDir::Files))
            QFile::copy(icons.filePath(name), env.bundleDir() + QStringLiteral("/icons/") + name);
        env.defaults().setObject(QStringLiteral("PomLanguage"), QStringLiteral("vi"));
        Lang::resetSharedForTesting();
        Notify::setDeliveryForTesting(
            [this](const QString& title, const QString&, bool) { notices << title; });
    }
    void TearDown() override {
        app.reset();
        hosts.clear();
        Notify::setDeliveryForTesting({});
        Lang::resetSharedForTesting();
    }

    // "label" or "icon": how the panel is said to show the time.
    void panelShows(const QString& way) {
        env.defaults().setObject(QStringLiteral("PomTrayTime"), way);
    }
    FakeStatusHost& startHost() {
        static int started = 0;
        hosts.push_back(
            std::make_unique<FakeStatusHost>(QStringLiteral("fake-panel-%1").arg(++started)));
        return *hosts.back();
    }
    void stopHost() { hosts.pop_back(); }
    void launch() {
        app = std::make_unique<FocusApp>();
        app->applicationDidFinishLaunching();
        // Whether the desktop tells of idleness must not depend on the machine the tests run on.
        app->setIdleMonitor(monitorWithFakeSource());
    }
    FakeStatusHost& launchOnPanel() {
        FakeStatusHost& host = startHost();
        launch();
        EXPECT_TRUE(host.waitForItem());
        host.sync();
        return host;
    }
    // One second of the running phase, as the one-second timer delivers it.
    void pass(FakeStatusHost& host, int seconds = 1) {
        for (int i = 0; i < seconds; ++i) {
            clock.advance(1);
            app->tick();
            host.sync();
        }
    }

    TestEnvironment env;
    ManualClock clock;
    RecordingDialogs dialogs;
    std::vector<std::unique_ptr<FakeStatusHost>> hosts;
    std::unique_ptr<FocusApp> app;
    QStringList notices;
};
