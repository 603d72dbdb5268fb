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
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {
constexpr int waitMs = 10000;

class NotifyTest : public ::testing::Test {
protected:
    void SetUp() override {
        EventSound::setPlayerForTesting([this](const QString& id) { played << id; });
    }
    void TearDown() override { EventSound::setPlayerForTesting({}); }

    // A server that has taken the name and been asked what it can do, its answer handled.
    std::unique_ptr<FakeNotificationServer>
    startServer(FakeNotificationServer::Answer answer = FakeNotificationServer::Answer::accept,
                FakeNotificationServer::Sound sound = FakeNotificationServer::Sound::plays) {
        auto server =
            std::make_unique<FakeNotificationServer>(PrivateSessionBus::address(), answer, sound);
        EXPECT_TRUE(server->ownsName());
        Notify::requestPermission();
        EXPECT_TRUE(QTest::qWaitFor([&] { return server->capabilityRequests >= 1; }, waitMs));
        settle();
        server->capabilityRequests = 0;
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
    QStringList played;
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
        EXPECT_EQ(played, QStringList());
    }
}

TEST_F(NotifyTest, IconIsTheBundleIconOrItsThemeName) {
    const auto server = startServer();
    Notify::send(QStringLiteral("a"), QStringLiteral("b"), true);
    ASSERT_TRUE(waitForRequests(*server, 1));
    EXPECT_EQ(server->requests.back().appIcon, QStringLiteral("org.pomari.Pomari"));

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
    EXPECT_EQ(played, QStringList());
}

// With sound on, the event sound plays exactly once per notification whenever the server
// will not: it refuses, or it plays no sounds; with sound off, never.
TEST_F(NotifyTest, EventSoundPlaysWhenTheServerWillNot) {
    using Answer = FakeNotificationServer::Answer;
    using Sound = FakeNotificationServer::Sound;
    struct Case {
        const char* name;
        Answer answer;
        Sound sound;
        bool soundOn;
        int expected;
    };
    const Case cases[] = {
        {"plays sounds", Answer::accept, Sound::plays, true, 0},
        {"silent server", Answer::accept, Sound::silent, true, 1},
        {"silent server, sound off", Answer::accept, Sound::silent, false, 0},
        {"refused", Answer::refuse, Sound::plays, true, 1},
        {"refused, sound off", Answer::refuse, Sound::plays, false, 0},
        {"silent server refusing", Answer::refuse, Sound::silent, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        played.clear();
        const auto server = startServer(c.answer, c.sound);
        Notify::send(QStringLiteral("Hết giờ tập trung 🎉"), QStringLiteral("body"), c.soundOn);
        ASSERT_TRUE(waitForRequests(*server, 1));
        settle();
        EXPECT_EQ(played, QStringList(c.expected, QStringLiteral("complete")));
        // The server is hinted all the same, should it play sounds after all.
        EXPECT_EQ(server->requests.front().hints.contains(QStringLiteral("sound-name")), c.soundOn);
    }
}

// A server taking over the name is asked again: what the one before said does not hold.
TEST_F(NotifyTest, ANewServerIsAskedWhatItCanDo) {
    using Sound = FakeNotificationServer::Sound;
    Notify::requestPermission();
    for (const Sound sound : {Sound::silent, Sound::plays, Sound::silent}) {
        played.clear();
        FakeNotificationServer server(PrivateSessionBus::address(),
                                      FakeNotificationServer::Answer::accept, sound);
        ASSERT_TRUE(server.ownsName());
        // No call of ours: the change of owner is enough.
        ASSERT_TRUE(QTest::qWaitFor([&] { return server.capabilityRequests >= 1; }, waitMs));
        settle();
        Notify::send(QStringLiteral("a"), QStringLiteral("b"), true);
        ASSERT_TRUE(waitForRequests(server, 1));
        settle();
        EXPECT_EQ(played.size(), sound == Sound::silent ? 1 : 0);
    }
}

TEST_F(NotifyTest, NoServerFallsBackToTheEventSoundOnlyWithSoundOn) {
    // What a server that has gone said of itself no longer counts.
    startServer(FakeNotificationServer::Answer::accept, FakeNotificationServer::Sound::plays);
    settle();
    Notify::send(QStringLiteral("Hết giờ tập trung 🎉"), QStringLiteral("body"), false);
    settle();
    EXPECT_EQ(played, QStringList());

    Notify::send(QStringLiteral("Hết giờ tập trung 🎉"), QStringLiteral("body"), true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !played.isEmpty(); }, waitMs));
    settle();
    EXPECT_EQ(played, QStringList{QStringLiteral("complete")});
}

TEST_F(NotifyTest, CapabilitiesAreAskedOnceWhileTheServerStays) {
    const auto server = startServer();
    Notify::requestPermission();
    Notify::send(QStringLiteral("a"), QStringLiteral("b"), true);
    Notify::send(QStringLiteral("c"), QStringLiteral("d"), false);
    ASSERT_TRUE(waitForRequests(*server, 2));
    settle();
    EXPECT_EQ(server->capabilityRequests, 1) << "only the marker of settle()";
    EXPECT_EQ(played, QStringList());
}

// The real player: without a sound server it must neither crash nor hang.
TEST(EventSoundTest, PlaysOrStaysSilentWithoutADevice) {
    // A server address where none listens, so that none is started on demand either.
    const QTemporaryDir dir;
    qputenv("PULSE_SERVER", "unix:" + dir.filePath(QStringLiteral("none")).toUtf8());
    EventSound::play();
    EventSound::play();
    SUCCEED();
}

} // namespace
