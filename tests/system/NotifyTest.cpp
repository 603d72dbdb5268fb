#include "FakeNotificationServer.h"
#include "support/PrivateSessionBus.h"

#include "platform/Bundle.h"
#include "support/TestEnvironment.h"
#include "system/EventSound.h"
#include "system/NotificationsProxy.h"
#include "system/Notify.h"

#include <QDBusPendingCallWatcher>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {
constexpr int waitMs = 10000;

class NotifyTest : public ::testing::Test {
protected:
    void SetUp() override {
        EventSound::setPlayerForTesting([this] { ++sounds; });
    }
    void TearDown() override { EventSound::setPlayerForTesting({}); }

    std::unique_ptr<FakeNotificationServer>
    startServer(FakeNotificationServer::Answer answer = FakeNotificationServer::Answer::accept) {
        auto server =
            std::make_unique<FakeNotificationServer>(PrivateSessionBus::address(), answer);
        EXPECT_TRUE(server->ownsName());
        return server;
    }

    // Every answer to an earlier call has been handled once the answer to a later call on the
    // same connection has: the bus keeps their order, and so does the event queue.
    void settle() {
        QDBusPendingCallWatcher marker(
            NotificationsProxy(QDBusConnection::sessionBus()).getCapabilities());
        QSignalSpy finished(&marker, &QDBusPendingCallWatcher::finished);
        ASSERT_TRUE(finished.wait(waitMs));
        // Queued calls posted by the finished handlers run with the next round of events.
        QCoreApplication::processEvents();
    }

    static bool waitForRequests(const FakeNotificationServer& server, size_t count) {
        return QTest::qWaitFor([&] { return server.requests.size() >= count; }, waitMs);
    }

    TestEnvironment env;
    int sounds = 0;
};

TEST_F(NotifyTest, PostsTitleBodyAndSoundHint) {
    struct Case {
        bool sound;
    };
    for (const Case c : {Case{true}, Case{false}}) {
        SCOPED_TRACE(c.sound ? "sound on" : "sound off");
        const auto server = startServer();
        Notify::send(QStringLiteral("Hết giờ tập trung 🎉"), QStringLiteral("Hôm nay: 25 phút"),
                     c.sound);
        ASSERT_TRUE(waitForRequests(*server, 1));
        settle();

        ASSERT_EQ(server->requests.size(), 1u);
        const auto& r = server->requests.front();
        EXPECT_EQ(r.appName, QStringLiteral("Pomari"));
        EXPECT_EQ(r.summary, QStringLiteral("Hết giờ tập trung 🎉"));
        EXPECT_EQ(r.body, QStringLiteral("Hôm nay: 25 phút"));
        EXPECT_EQ(r.replacesId, 0u);
        EXPECT_TRUE(r.actions.isEmpty());
        EXPECT_EQ(r.expireTimeout, -1);
        if (c.sound) {
            EXPECT_EQ(r.hints.value(QStringLiteral("sound-name")),
                      QVariant(QStringLiteral("complete")));
            EXPECT_FALSE(r.hints.contains(QStringLiteral("suppress-sound")));
        } else {
            EXPECT_EQ(r.hints.value(QStringLiteral("suppress-sound")), QVariant(true));
            EXPECT_FALSE(r.hints.contains(QStringLiteral("sound-name")));
        }
        // The server played its own sound; the fallback stays silent.
        EXPECT_EQ(sounds, 0);
    }
}

TEST_F(NotifyTest, IconIsTheBundleIconOrItsThemeName) {
    const auto server = startServer();
    Notify::send(QStringLiteral("a"), QStringLiteral("b"), true);
    ASSERT_TRUE(waitForRequests(*server, 1));
    EXPECT_EQ(server->requests.back().appIcon, QStringLiteral("pomari"));

    ASSERT_TRUE(QDir().mkpath(env.bundleDir() + QStringLiteral("/icons")));
    QFile icon(env.bundleDir() + QStringLiteral("/icons/pomari.svg"));
    ASSERT_TRUE(icon.open(QIODevice::WriteOnly));
    icon.write("<svg xmlns=\"http://www.w3.org/2000/svg\"/>");
    icon.close();
    Notify::send(QStringLiteral("a"), QStringLiteral("b"), true);
    ASSERT_TRUE(waitForRequests(*server, 2));
    const QString path = server->requests.back().appIcon;
    EXPECT_TRUE(QDir::isAbsolutePath(path)) << path.toStdString();
    EXPECT_EQ(QFileInfo(path).canonicalFilePath(), QFileInfo(icon).canonicalFilePath());
}

TEST_F(NotifyTest, TwoSendsGiveTwoNotifications) {
    const auto server = startServer();
    Notify::send(QStringLiteral("Hết giờ tập trung 🎉"), QStringLiteral("1"), true);
    Notify::send(QStringLiteral("Hết giờ nghỉ"), QStringLiteral("2"), true);
    ASSERT_TRUE(waitForRequests(*server, 2));
    settle();
    ASSERT_EQ(server->requests.size(), 2u);
    for (const auto& r : server->requests)
        EXPECT_EQ(r.replacesId, 0u) << "a notification must never replace an earlier one";
    EXPECT_EQ(server->requests[0].body, QStringLiteral("1"));
    EXPECT_EQ(server->requests[1].body, QStringLiteral("2"));
    EXPECT_EQ(sounds, 0);
}

TEST_F(NotifyTest, RefusedRequestFallsBackToTheEventSoundOnlyWithSoundOn) {
    struct Case {
        bool sound;
        int expectedSounds;
    };
    for (const Case c : {Case{true, 1}, Case{false, 0}}) {
        SCOPED_TRACE(c.sound ? "sound on" : "sound off");
        sounds = 0;
        const auto server = startServer(FakeNotificationServer::Answer::refuse);
        Notify::send(QStringLiteral("Hết giờ tập trung 🎉"), QStringLiteral("body"), c.sound);
        ASSERT_TRUE(waitForRequests(*server, 1));
        settle();
        EXPECT_EQ(sounds, c.expectedSounds);
    }
}

TEST_F(NotifyTest, NoServerFallsBackToTheEventSoundOnlyWithSoundOn) {
    Notify::send(QStringLiteral("Hết giờ tập trung 🎉"), QStringLiteral("body"), false);
    settle();
    EXPECT_EQ(sounds, 0);

    Notify::send(QStringLiteral("Hết giờ tập trung 🎉"), QStringLiteral("body"), true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sounds > 0; }, waitMs));
    settle();
    EXPECT_EQ(sounds, 1);
}

TEST_F(NotifyTest, RequestPermissionAsksForCapabilitiesAndNothingElse) {
    {
        const auto server = startServer();
        Notify::requestPermission();
        EXPECT_TRUE(QTest::qWaitFor([&] { return server->capabilityRequests >= 1; }, waitMs));
        EXPECT_TRUE(server->requests.empty());
    }
    // Without a server the question goes unanswered, silently.
    Notify::requestPermission();
    settle();
    EXPECT_EQ(sounds, 0);
}

// The real player: without a sound device it must neither crash nor hang.
TEST(EventSoundTest, PlaysOrStaysSilentWithoutADevice) {
    EventSound::play();
    EventSound::play();
    SUCCEED();
}

} // namespace
