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
#include <optional>
#include <string>
#include <vector>

namespace {
constexpr int waitMs = 10000;

class NotifyTest : public ::testing::Test {
protected:
    void SetUp() override {
        EventSound::setPlayerForTesting([this](const EventSound::Properties& props) {
            played << heard(props);
            playedProps.push_back(props);
        });
    }
    void TearDown() override { EventSound::setPlayerForTesting({}); }

    // A server that has taken the name.
    std::unique_ptr<FakeNotificationServer>
    startServer(FakeNotificationServer::Answer answer = FakeNotificationServer::Answer::accept,
                FakeNotificationServer::Sound sound = FakeNotificationServer::Sound::plays) {
        auto server =
            std::make_unique<FakeNotificationServer>(PrivateSessionBus::address(), answer, sound);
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

    // The event or file a sound names.
    static QString heard(const EventSound::Properties& props) {
        return props.isEmpty() ? QString() : QString::fromUtf8(props.first().second);
    }

    TestEnvironment env;
    QStringList played;
    std::vector<EventSound::Properties> playedProps;
};

TEST_F(NotifyTest, PostsTitleBodyAndAsksTheServerForSilence) {
    for (const bool sound : {true, false}) {
        SCOPED_TRACE(sound ? "sound on" : "sound off");
        const auto server = startServer();
        Notify::send(QStringLiteral("Hết giờ tập trung 🎉"), QStringLiteral("Hôm nay: 25 phút"),
                     sound);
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
        EXPECT_EQ(r.hints.value(QStringLiteral("suppress-sound")), QVariant(true));
        EXPECT_FALSE(r.hints.contains(QStringLiteral("sound-name")));
    }
}

// Whatever sound is chosen, the server is asked for silence and names none: Pomari plays it,
// at its volume, so that no server adds its own or plays the event at full volume.
TEST_F(NotifyTest, TheChosenSoundPlaysHereAndTheServerStaysSilent) {
    const QString file = env.path() + QStringLiteral("/chime.oga");
    const struct {
        const char* name;
        EventSound::Sound sound;
        EventSound::Properties expected;
    } cases[] = {
        {"theme event at full volume",
         EventSound::Sound::event(QStringLiteral("bell")),
         {{"event.id", "bell"}, {"event.description", "Time is up"}}},
        {"theme event at half volume",
         EventSound::Sound::event(QStringLiteral("message"), 50),
         {{"event.id", "message"},
          {"event.description", "Time is up"},
          {"canberra.volume", "-18.06"}}},
        {"file",
         EventSound::Sound::fromFile(file, 80),
         {{"media.filename", file.toUtf8()},
          {"event.description", "Time is up"},
          {"canberra.volume", "-5.81"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        playedProps.clear();
        const auto server = startServer();
        Notify::send(QStringLiteral("Hết giờ nghỉ"), QStringLiteral("body"), true, c.sound);
        ASSERT_TRUE(waitForRequests(*server, 1));
        settle();
        const QVariantMap& hints = server->requests.front().hints;
        EXPECT_EQ(hints.value(QStringLiteral("suppress-sound")), QVariant(true));
        EXPECT_FALSE(hints.contains(QStringLiteral("sound-name")));
        EXPECT_FALSE(hints.contains(QStringLiteral("sound-file")));
        ASSERT_EQ(playedProps.size(), 1u);
        EXPECT_EQ(playedProps.front(), c.expected);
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
    EXPECT_EQ(played, QStringList(2, QStringLiteral("complete")));
}

// With sound on, the sound is heard exactly once per phase end whatever the server: one that
// says it plays sounds (and may not), one that plays none, one that refuses, none at all.
TEST_F(NotifyTest, TheEventSoundPlaysOnceWhateverTheServer) {
    using Answer = FakeNotificationServer::Answer;
    using Sound = FakeNotificationServer::Sound;
    struct Case {
        const char* name;
        std::optional<Answer> answer; // none: no server
        Sound sound;
    };
    const Case cases[] = {
        {"says it plays sounds", Answer::accept, Sound::plays},
        {"plays no sounds", Answer::accept, Sound::silent},
        {"refuses", Answer::refuse, Sound::plays},
        {"no server", std::nullopt, Sound::plays},
    };
    for (const Case& c : cases) {
        for (const bool soundOn : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (soundOn ? ", sound on" : ", sound off"));
            played.clear();
            std::unique_ptr<FakeNotificationServer> server;
            if (c.answer)
                server = startServer(*c.answer, c.sound);
            Notify::send(QStringLiteral("Hết giờ tập trung 🎉"), QStringLiteral("body"), soundOn);
            if (server) {
                ASSERT_TRUE(waitForRequests(*server, 1));
            }
            settle();
            EXPECT_EQ(played, QStringList(soundOn ? 1 : 0, QStringLiteral("complete")));
        }
    }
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
