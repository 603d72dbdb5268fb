// The update checker against a real HTTP server on the loopback interface.

#include "UpdaterFixture.h"

#include "platform/Clock.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMenu>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTcpServer>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <functional>

using namespace std::chrono_literals;
using Available = UpdateChecker::Available;

namespace {

// A failed check's message is this Vietnamese opening followed by the cause, so tests compare
// either the whole text or just the prefix. It must be defined before badResponse, which is built
// from it: constants of one file are initialised in their order.
const QString failedPrefix = QStringLiteral("Không kiểm tra được cập nhật: ");
const QString badResponse = failedPrefix + QStringLiteral("The server returned a bad response.");
// The underscore at the end is needed because unsigned is a keyword.
const QString unsigned_ =
    QStringLiteral("Thông tin cập nhật không có chữ ký hợp lệ nên bị bỏ qua.");
const QString notFound = QStringLiteral("Không tìm thấy thông tin phiên bản.");
const QString noAddress = QStringLiteral("Chưa cấu hình địa chỉ kiểm tra cập nhật.");
const QString upToDate = QStringLiteral("Bạn đang dùng bản mới nhất (1.0).");

const QByteArray newerVersion = R"({"version": "1.1", "build": 11, "notes": ["Sửa lỗi"]})";
// What the checker should make of newerVersion above; the two have to be changed together.
const Available announced{"1.1", 11, {"Sửa lỗi"}};
// Set before a check, to see whether the check keeps, clears or replaces an announcement.
const Available earlier{"0.9", 9, {"cũ"}};

// A loopback port where nothing listens.
quint16 closedPort() {
    // Listening without naming a port lets the system pick a free one. The number is read before
    // probe is destroyed, which ends the listening.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

// A failed transfer, a malformed feed or one without an entry for the app leaves the earlier
// announcement in place. A missing or wrong signature, or a feed with no newer build, clears it.
// Each case runs as a manual and as an automatic check, which must treat the announcement alike.
TEST_F(UpdaterTest, EveryOutcomeOfACheck) {
    enum class After { unchanged, none, announced };
    struct Case {
        const char* name;
        std::function<void()> setup;
        After available;
        // For a manual check; an automatic one leaves the message alone.
        QString message;
        // message is only the beginning of the expected text.
        bool prefix = false;
    };
    const auto feedRoute = [this](int status, QByteArray body = {}, bool drop = false) {
        server.serve(QString::fromLatin1(feedPath), LoopbackServer::Route{status, body, drop});
    };
    // Publishes a newer build as well, so that an unchanged announcement comes from the setting
    // and not from a server with nothing to offer.
    const auto withInfo = [this](const char* key, const QJsonValue& value) {
        configure(with(info(), key, value));
        publish(feedWith(newerVersion));
    };
    const Case cases[] = {
        {"no feed address", [&] { withInfo("PomUpdateFeedURL", QJsonValue::Undefined); },
         After::unchanged, noAddress},
        {"feed address not a text", [&] { withInfo("PomUpdateFeedURL", 5); }, After::unchanged,
         noAddress},
        {"http feed address off the loopback host",
         [&] { withInfo("PomUpdateFeedURL", "http://example.org/d/feed.json"); }, After::unchanged,
         noAddress},
        {"feed connection refused",
         [&] {
             // The port is looked for when the case is set up, just before its check runs.
             withInfo("PomUpdateFeedURL",
                      QStringLiteral("http://127.0.0.1:%1/feed.json").arg(closedPort()));
         },
         After::unchanged, failedPrefix + QStringLiteral("Connection refused")},
        {"feed status 404", [&] { feedRoute(404, feedWith(newerVersion)); }, After::unchanged,
         badResponse},
        {"feed status 500", [&] { feedRoute(500); }, After::unchanged, badResponse},
        {"feed status 204", [&] { feedRoute(204); }, After::unchanged, badResponse},
        {"feed connection dropped", [&] { feedRoute(200, {}, true); }, After::unchanged,
         failedPrefix, true},
        {"signature connection dropped",
         [&] {
             publish(feedWith(newerVersion));
             // Serving a path again replaces the route that publish() gave it, so this has to come
             // second, here and in the cases below.
             server.serve(QString::fromLatin1(signaturePath), {200, {}, true});
         },
         After::unchanged, failedPrefix, true},
        {"signed feed that is not JSON", [&] { publish("<html></html>"); }, After::unchanged,
         failedPrefix + QStringLiteral("The update feed is not valid JSON"), true},
        {"signed feed with build as text",
         [&] { publish(feedWith(R"({"version": "1.1", "build": "11"})")); }, After::unchanged,
         failedPrefix + QStringLiteral("The update feed is invalid: "), true},
        {"signature status 404",
         [&] {
             publish(feedWith(newerVersion));
             server.serve(QString::fromLatin1(signaturePath), 404);
         },
         After::none, unsigned_},
        {"signature status 500",
         [&] {
             publish(feedWith(newerVersion));
             server.serve(QString::fromLatin1(signaturePath), 500, key.signatureFile("x"));
         },
         After::none, unsigned_},
        {"signature status 204",
         [&] {
             publish(feedWith(newerVersion));
             server.serve(QString::fromLatin1(signaturePath), 204);
         },
         After::none, unsigned_},
        {"signature by another key",
         [&] { publish(feedWith(newerVersion), TestKey().signatureFile(feedWith(newerVersion))); },
         After::none, unsigned_},
        {"no public key", [&] { withInfo("PomUpdatePublicKey", QJsonValue::Undefined); },
         After::none, unsigned_},
        {"no entry for the app", [&] { publish(feedWith(newerVersion, "other")); },
         After::unchanged, notFound},
        {"an id that differs only in case", [&] { publish(feedWith(newerVersion, "Pomari")); },
         After::unchanged, notFound},
        {"an entry without versions", [&] { publish(feedWith("")); }, After::unchanged, notFound},
        {"no apps", [&] { publish(R"({"apps": []})"); }, After::unchanged, notFound},
        {"the running build is the newest",
         [&] { publish(feedWith(R"({"version": "1.0", "build": 10})")); }, After::none, upToDate},
        {"the running build is newer",
         [&] { publish(feedWith(R"({"version": "0.8", "build": 8})")); }, After::none, upToDate},
        {"a newer build", [&] { publish(feedWith(newerVersion)); }, After::announced,
         QStringLiteral("sentinel")},
    };
    for (const bool manual : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (manual ? " (manual)" : " (automatic)"));
            // The order matters. A new configuration takes effect with a new checker, and setup
            // may bring yet another one, so the announcement and the message are set last, on the
            // checker that will run.
            configure(info());
            server.reset();
            c.setup();
            checker().setAvailable(earlier);
            checker().setMessage(QStringLiteral("sentinel"));

            runCheck(manual);

            switch (c.available) {
            case After::unchanged:
                EXPECT_EQ(checker().available(), earlier);
                break;
            case After::none:
                EXPECT_EQ(checker().available(), std::nullopt);
                break;
            case After::announced:
                EXPECT_EQ(checker().available(), announced);
                break;
            }
            // A message that was cleared shows up as (none) and fails the comparison.
            const QString message = checker().message().value_or(QStringLiteral("(none)"));
            if (!manual) {
                EXPECT_EQ(message, "sentinel");
            } else if (c.prefix) {
                EXPECT_TRUE(message.startsWith(c.message)) << message.toStdString();
                // A cause has to follow the prefix. badResponse begins with the same prefix, so
                // the next line rules it out separately.
                EXPECT_GT(message.size(), c.message.size());
                EXPECT_NE(message, badResponse);
            } else {
                // For a newer build the expected text is the sentinel: even a manual check then
                // leaves the message alone and reports through available().
                EXPECT_EQ(message, c.message);
            }
        }
    }
}

TEST_F(UpdaterTest, NoSignatureRequestWithoutAUsableKey) {
    // The raw 32 bytes, from which the cases take one away or to which they add one, to get keys
    // of nearly the right length.
    const QByteArray key32 = QByteArray::fromBase64(key.publicBase64().toLatin1());
    const std::pair<const char*, QJsonValue> settings[] = {
        {"absent", QJsonValue::Undefined},
        {"not a text", QJsonArray{key.publicBase64()}},
        {"not Base64", "-----BEGIN PUBLIC KEY-----"},
        {"31 bytes", QString::fromLatin1(key32.left(31).toBase64())},
        {"33 bytes", QString::fromLatin1((key32 + '\x01').toBase64())},
        {"not a valid point", QString::fromLatin1(QByteArray(32, '\xff').toBase64())},
    };
    for (const auto& [name, setting] : settings) {
        SCOPED_TRACE(name);
        configure(with(info(), "PomUpdatePublicKey", setting));
        server.reset();
        publish(feedWith(newerVersion));
        runCheck(true);
        // The feed is still fetched, but without a key a signature would be of no use, so it isn't
        // asked for. The outcome is the same as for a bad signature.
        EXPECT_EQ(server.count(QString::fromLatin1(feedPath)), 1);
        EXPECT_EQ(server.count(QString::fromLatin1(signaturePath)), 0);
        EXPECT_EQ(checker().message(), unsigned_);
        EXPECT_EQ(checker().available(), std::nullopt);
    }
}

TEST_F(UpdaterTest, AKeyAndASignatureWithWhiteSpaceAroundThemAreAccepted) {
    configure(
        with(info(), "PomUpdatePublicKey", QStringLiteral("  ") + key.publicBase64() + u'\n'));
    const QByteArray feed = feedWith(newerVersion);
    // Trimmed, so that the cases below alone decide what white space surrounds the signature.
    const QByteArray signature = key.signatureFile(feed).trimmed();
    // In the last case a lone byte c3 follows the line break. It begins a two-byte UTF-8 character
    // that never comes, so it isn't white space to be skipped and must spoil the signature.
    const std::pair<QByteArray, bool> files[] = {
        {signature + '\n', true},
        {"\r\n  " + signature + " \r\n", true},
        {signature + "\n\xc3", false},
    };
    for (const auto& [file, trusted] : files) {
        // Percent encoding keeps line breaks and the stray byte readable in a failure's output.
        SCOPED_TRACE(file.toPercentEncoding().toStdString());
        server.reset();
        publish(feed, file);
        // Otherwise the announcement of an accepted round could pass for the result of the next
        // one.
        checker().setAvailable(std::nullopt);
        runCheck(true);
        // The request shows that the key was taken as usable in spite of its white space, since
        // without a usable key none goes out.
        EXPECT_EQ(server.count(QString::fromLatin1(signaturePath)), 1);
        EXPECT_EQ(checker().available(), trusted ? std::optional(announced) : std::nullopt);
    }
}

TEST_F(UpdaterTest, OnlyTheExactSignedBytesAreTrusted) {
    // The signature covers exactly these bytes. The variants below hold the same JSON content, so
    // a checker that verified a parsed and rewritten feed would wrongly accept them.
    const QByteArray signedFeed = "{\n  \"apps\": [\n    {\"id\": \"pomari\", \"versions\": [\n"
                                  "      {\"version\": \"1.1\", \"build\": 11}]}\n  ]\n}\n";
    const std::pair<const char*, QByteArray> served[] = {
        {"extra white space", signedFeed + ' '},
        {"trailing line break removed", signedFeed.chopped(1)},
        {"CRLF line endings", QByteArray(signedFeed).replace("\n", "\r\n")},
        {"keys in another order",
         "{\n  \"apps\": [\n    {\"versions\": [\n      {\"build\": 11, \"version\": \"1.1\"}], "
         "\"id\": \"pomari\"}\n  ]\n}\n"},
    };
    for (const auto& [name, feed] : served) {
        SCOPED_TRACE(name);
        checker().setAvailable(earlier);
        // With one argument publish() signs what it serves; here the signature of the original
        // bytes goes out beside the changed ones.
        publish(feed, key.signatureFile(signedFeed));
        runCheck(false);
        EXPECT_EQ(checker().available(), std::nullopt);
    }
    // The counter-check: the original bytes pass, so the refusals above come from the changes
    // alone. This feed has no notes, hence the empty list.
    publish(signedFeed);
    runCheck(false);
    EXPECT_EQ(checker().available(), (Available{"1.1", 11, {}}));
}

TEST_F(UpdaterTest, ASignatureRequestThatTimesOutFailsTheCheck) {
    checker().setRequestTimeoutForTesting(50ms);
    checker().setAvailable(earlier);
    publish(feedWith(newerVersion));
    // The fourth value holds the answer back: the request arrives, but only the 50 ms limit can
    // end it.
    server.serve(QString::fromLatin1(signaturePath), {200, {}, false, true});
    runCheck(true);
    EXPECT_EQ(server.held(), 1);
    EXPECT_TRUE(checker().message()->startsWith(failedPrefix))
        << checker().message()->toStdString();
    // A timeout says nothing about the signature, so unlike a 404 answer it must not clear the
    // announcement.
    EXPECT_EQ(checker().available(), earlier);
}

TEST_F(UpdaterTest, EachRequestHasALimitForItsWholeTransfer) {
    // The answers go out one byte every 20 ms: every byte comes well within the limit, the whole
    // answer long after it.
    const QByteArray feed = feedWith(newerVersion);
    const auto slow = [](const QByteArray& body) {
        LoopbackServer::Route route{200, body};
        route.trickleBytes = 1;
        route.trickleEvery = 20ms;
        return route;
    };
    const std::pair<const char*, std::function<void()>> cases[] = {
        {"slow feed", [&] { server.serve(QString::fromLatin1(feedPath), slow(feed)); }},
        {"slow signature",
         [&] { server.serve(QString::fromLatin1(signaturePath), slow(key.signatureFile(feed))); }},
    };
    for (const auto& [name, slowDown] : cases) {
        SCOPED_TRACE(name);
        server.reset();
        publish(feed);
        // Has to follow publish(), so that the slow route replaces the quick one.
        slowDown();
        // In 300 ms about 15 bytes get out at one every 20 ms, and both bodies are longer. A limit
        // on idle time alone would never fire, since each byte would start it again.
        checker().setRequestTimeoutForTesting(300ms);
        checker().setAvailable(earlier);
        runCheck(true);
        EXPECT_EQ(checker().message(), failedPrefix + QStringLiteral("The request timed out."));
        EXPECT_EQ(checker().available(), earlier);
    }
}

TEST_F(UpdaterTest, PeriodicChecksGoOnPastASlowServer) {
    // The 4000 extra bytes at 20 ms each would take 80 seconds, so no check can end by getting its
    // whole answer; the 100 ms limit has to end it.
    LoopbackServer::Route slow{200, feedWith(newerVersion) + QByteArray(4000, ' ')};
    slow.trickleBytes = 1;
    slow.trickleEvery = 20ms;
    server.serve(QString::fromLatin1(feedPath), slow);
    checker().setRequestTimeoutForTesting(100ms);
    checker().setCheckIntervalForTesting(1ms);
    QSignalSpy finished(&checker(), &UpdateChecker::checkFinished);
    checker().start();
    // Three ends show that the periodic task plans the next check after a failed one, instead of
    // stopping or waiting for the old answer.
    while (finished.count() < 3)
        ASSERT_TRUE(finished.wait(2000));
    EXPECT_GE(server.count(QString::fromLatin1(feedPath)), 3);
}

TEST_F(UpdaterTest, AnswersBeyondTheirCapFailTheCheck) {
    const QByteArray feed = feedWith(newerVersion);
    // Read whole up to the cap (then found to be no valid signature), cut off past it.
    const auto paddedSignature = [&](qsizetype size) {
        QByteArray file = key.signatureFile(feed);
        return file + QByteArray(size - file.size(), ' ');
    };
    // Trailing white space is part of the signed bytes: a longer feed, signed as served.
    const auto paddedFeed = [&](qsizetype size) {
        return feed + QByteArray(size - feed.size(), '\n');
    };
    struct Case {
        const char* name;
        std::function<void()> setup;
        enum { announced, untrusted, tooLarge } outcome;
    };
    const Case cases[] = {
        {"a feed of exactly 1 MiB", [&] { publish(paddedFeed(1 << 20)); }, Case::announced},
        {"a feed one byte over", [&] { publish(paddedFeed((1 << 20) + 1)); }, Case::tooLarge},
        // White space at its end is no part of the signature's text.
        {"a signature of exactly 1 KiB", [&] { publish(feed, paddedSignature(1024)); },
         Case::announced},
        {"a signature one byte over", [&] { publish(feed, paddedSignature(1025)); },
         Case::tooLarge},
        {"a feed followed by 256 MiB",
         [&] {
             publish(feed);
             LoopbackServer::Route huge{200, feed};
             // This makes 268435456 bytes, 256 times the cap of 1 MiB, enough to show whether the
             // checker stops reading or takes everything and complains afterwards.
             huge.fillerBytes = qint64{256} << 20;
             server.serve(QString::fromLatin1(feedPath), huge);
         },
         Case::tooLarge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.reset();
        c.setup();
        checker().setAvailable(earlier);
        runCheck(true);
        if (c.outcome == Case::announced) {
            EXPECT_EQ(checker().available(), announced);
            continue;
        }
        if (c.outcome == Case::untrusted) {
            EXPECT_EQ(checker().available(), std::nullopt);
            EXPECT_EQ(checker().message(), unsigned_);
            continue;
        }
        // Too large an answer counts as a failed transfer, not as a bad signature, so the earlier
        // announcement stays.
        EXPECT_EQ(checker().available(), earlier);
        ASSERT_TRUE(checker().message());
        EXPECT_TRUE(checker().message()->startsWith(failedPrefix + "The server's answer is larger"))
            << checker().message()->toStdString();
    }
    // Reading stopped at the cap: the server handed out only a little of what it had.
    EXPECT_LT(server.fillerSent(), qint64{32} << 20);
}

// A loopback server on a thread of its own, so that it sends as fast as the network takes the
// bytes, whatever the checker's thread is doing.
class ServerThread final : public QThread {
public:
    using Routes = QList<std::pair<QString, LoopbackServer::Route>>;

    // Serves routes (a later one for the same path wins) and counts the requests for counted.
    ServerThread(Routes routes, QString counted)
        : m_routes(std::move(routes)), m_counted(std::move(counted)) {
        // All members are built by now, which run() relies on, and the class is final, so no
        // derived run() could be missed. Waiting for the semaphore means that url() has a port to
        // give as soon as the constructor returns.
        start();
        m_ready.acquire();
    }
    ~ServerThread() override {
        // Ends exec() and waits for run() to return, so that the members it uses aren't destroyed
        // under a running thread.
        quit();
        wait();
    }

    QUrl url(const QString& path) const {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_port.load()).arg(path));
    }
    int requests() const { return m_requests; }
    // Valid only while the thread runs: the pointer leads to a local of run() and isn't reset when
    // run() returns.
    qint64 fillerSent() const { return m_server.load()->fillerSent(); }

protected:
    void run() override {
        // Made here and not as a member, so that the server belongs to this thread and is driven
        // by its event loop.
        LoopbackServer server;
        for (const auto& [path, route] : m_routes)
            server.serve(path, route);
        // The server is the context, so the count is made in this thread. With the ServerThread as
        // context the call would be queued to the thread that created it, and the count would lag
        // behind.
        connect(&server, &LoopbackServer::requestReceived, &server, [this](const QString& path) {
            if (path == m_counted)
                ++m_requests;
        });
        // Pointer and port are both stored before the release, which lets the constructor return
        // and the accessors be used.
        m_server = &server;
        m_port = server.port();
        m_ready.release();
        exec();
    }

private:
    const Routes m_routes;
    const QString m_counted;
    QSemaphore m_ready;
    std::atomic<LoopbackServer*> m_server = nullptr;
    std::atomic<quint16> m_port = 0;
    // Atomic because the server's thread counts while the test's thread reads.
    std::atomic<int> m_requests = 0;
};

TEST_F(UpdaterTest, AnEndlessAnswerIsCutOffAtItsCapAndTheNextCheckStillGoesOut) {
    const QByteArray feed = feedWith(newerVersion);
    LoopbackServer::Route endless{200, {}};
    endless.endless = true;
    // The endless body is tried as the feed and then as the signature. In the second round the
    // feed itself is valid, so that the check has a reason to want the signature.
    for (const char* path : {feedPath, signaturePath}) {
        SCOPED_TRACE(path);
        const QString endlessPath = QString::fromLatin1(path);
        // The endless route stands last in the list, so it wins over the ordinary one for its
        // path.
        ServerThread fast({{QString::fromLatin1(feedPath), {200, feed}},
                           {QString::fromLatin1(signaturePath), {200, key.signatureFile(feed)}},
                           {endlessPath, endless}},
                          endlessPath);
        // Only the feed's address is configured; the signature is requested from the same server.
        configure(
            with(info(), "PomUpdateFeedURL", fast.url(QString::fromLatin1(feedPath)).toString()));
        // Far more than reading up to the cap takes: a check that ends by this limit was not cut
        // off at the cap.
        checker().setRequestTimeoutForTesting(10s);
        // A reply that was cut off must leave nothing behind that keeps a later request from going
        // out, so the check is repeated on the same checker.
        for (int check = 1; check <= 3; ++check) {
            SCOPED_TRACE(check);
            QElapsedTimer elapsed;
            elapsed.start();
            runCheck(true);
            EXPECT_LT(elapsed.elapsed(), 5000);
            ASSERT_TRUE(checker().message());
            EXPECT_TRUE(
                checker().message()->startsWith(failedPrefix + "The server's answer is larger"))
                << checker().message()->toStdString();
            // Exactly one more request for each check: none repeated, none held back.
            EXPECT_EQ(fast.requests(), check);
        }
        // Each reply stopped taking bytes at its cap: what the server got into the network is a
        // little over the caps and the socket buffers, not what it could send meanwhile.
        EXPECT_LT(fast.fillerSent(), qint64{3} * (16 << 20));
    }
}

TEST_F(UpdaterTest, ABodyThatCannotBeDecompressedIsATransportFailure) {
    const QByteArray feed = feedWith(newerVersion);
    const auto encoded = [&](const char* encoding, const QByteArray& body) {
        publish(feed);
        // Replaces the feed's route but keeps the signature, which was made for the plain feed.
        // The last value is a raw header line and brings its own line ending.
        server.serve(
            QString::fromLatin1(feedPath),
            {200, body, false, false, QByteArray("Content-Encoding: ") + encoding + "\r\n"});
    };
    // A zlib stream, which "deflate" stands for; qCompress puts the length in front of one.
    const QByteArray deflated = qCompress(feed).mid(4);
    for (const bool manual : {true, false}) {
        SCOPED_TRACE(manual ? "manual" : "automatic");
        server.reset();
        // The header promises gzip while the body is plain text, so decompression has to fail.
        encoded("gzip", feed);
        checker().setAvailable(earlier);
        // Cleared, so that the message tested below can only come from this check.
        checker().setMessage(std::nullopt);
        runCheck(manual);
        EXPECT_EQ(checker().available(), earlier) << "an announcement stays";
        if (manual) {
            // It must read as a failed transfer. A checker that took the undecoded body for a feed
            // would find the signature wrong, say unsigned_ and drop the announcement.
            EXPECT_TRUE(checker().message() && checker().message()->startsWith(failedPrefix) &&
                        *checker().message() != unsigned_)
                << checker().message().value_or("(none)").toStdString();
        }

        server.reset();
        // The signature was made for the plain bytes, so this passes only if it is checked against
        // the feed after decompression.
        encoded("deflate", deflated);
        runCheck(manual);
        EXPECT_EQ(checker().available(), announced) << "what Qt can decompress is trusted";
    }
}

TEST_F(UpdaterTest, TheFirstOfTheHighestBuildsIsAnnounced) {
    // Both lists hold build 13 twice. The second begins with 12, so a higher build must replace an
    // earlier choice while an equal one must not: 1.3 wins and 1.3-again is passed over.
    const std::pair<const char*, QByteArray> feeds[] = {
        {"newest first",
         R"({"version": "1.3", "build": 13}, {"version": "1.2", "build": 12},
            {"version": "1.3-again", "build": 13})"},
        {"newest last",
         R"({"version": "1.2", "build": 12}, {"version": "1.3", "build": 13},
            {"version": "1.3-again", "build": 13})"},
    };
    for (const auto& [name, versions] : feeds) {
        SCOPED_TRACE(name);
        publish(feedWith(versions));
        runCheck(false);
        EXPECT_EQ(checker().available(), (Available{"1.3", 13, {}}));
    }
}

// In English, notes_en wins whenever the key is there, even with an empty list; only a missing key
// falls back to notes. Vietnamese reads notes alone and doesn't show the English list in its
// place.
TEST_F(UpdaterTest, NotesFollowTheInterfaceLanguage) {
    struct Case {
        const char* name;
        const char* language;
        QByteArray version;
        QStringList expected;
    };
    const Case cases[] = {
        {"English uses notes_en",
         "en",
         R"({"version": "1.1", "build": 11, "notes": ["Sửa lỗi"], "notes_en": ["Fixes"]})",
         {"Fixes"}},
        {"English without notes_en uses notes",
         "en",
         R"({"version": "1.1", "build": 11, "notes": ["Sửa lỗi"]})",
         {"Sửa lỗi"}},
        {"English with empty notes_en has no notes",
         "en",
         R"({"version": "1.1", "build": 11, "notes": ["Sửa lỗi"], "notes_en": []})",
         {}},
        {"Vietnamese with only notes_en has no notes",
         "vi",
         R"({"version": "1.1", "build": 11, "notes_en": ["Fixes"]})",
         {}},
        {"Vietnamese uses notes",
         "vi",
         R"({"version": "1.1", "build": 11, "notes": ["Sửa lỗi"], "notes_en": ["Fixes"]})",
         {"Sửa lỗi"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        configure(info(), QString::fromLatin1(c.language));
        // Stops here if the language did not change, since the notes would then be judged against
        // the wrong one.
        ASSERT_EQ(Lang::shared().code(), c.language);
        publish(feedWith(c.version));
        runCheck(false);
        ASSERT_TRUE(checker().available());
        EXPECT_EQ(checker().available()->notes, c.expected);
    }
}

// A signed feed is trusted for what it announces, not for the room its texts take in a menu
// row and an alert: the version comes as one line of at most 40 characters, the notes as at
// most 20 lines of at most 300.
TEST_F(UpdaterTest, TheAnnouncedTextsAreBoundedLines) {
    // Of these 500004 characters 39 are kept, and the ellipsis makes 40.
    const QString longVersion = QStringLiteral("1.1-") + QString(500000, u'x');
    const QString longNote = QString(5000, u'n');
    // Twice as many notes as allowed, each far above 300 characters, so one case meets both
    // limits.
    QJsonArray notes;
    for (int i = 0; i < 40; ++i)
        notes.append(longNote);
    // An emoji (two UTF-16 units) where the version is cut is kept whole or dropped whole.
    const QString emojiAtCut = QString(38, u'v') + QStringLiteral("😀tail");
    struct Case {
        const char* name;
        QJsonObject version;
        QString shown;
        qsizetype noteLines;
    } cases[] = {
        {"half a megabyte of version and forty long notes",
         {{"version", longVersion}, {"build", 11}, {"notes", notes}},
         longVersion.left(39) + u'…',
         20},
        {"line breaks in the version",
         {{"version", "1.1\nrc\t2"}, {"build", 11}},
         QStringLiteral("1.1 rc 2"),
         0},
        {"a pair of UTF-16 units at the cut",
         {{"version", emojiAtCut}, {"build", 11}},
         emojiAtCut.left(38) + u'…',
         0},
        {"a short version as it is",
         {{"version", "1.1"}, {"build", 11}, {"notes", QJsonArray{"Fixes"}}},
         QStringLiteral("1.1"),
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // feedWith() takes the version entries as JSON text, so the object is written out first.
        publish(feedWith(QJsonDocument(c.version).toJson(QJsonDocument::Compact)));
        runCheck(false);
        ASSERT_TRUE(checker().available());
        EXPECT_EQ(checker().available()->version, c.shown);
        const QStringList shownNotes = checker().available()->notes;
        EXPECT_EQ(shownNotes.size(), c.noteLines);
        // Only the limit is tested; how a long note is cut is left open.
        for (const QString& line : shownNotes)
            EXPECT_LE(line.size(), 300);
    }
}

TEST_F(UpdaterTest, ABuildNumberWithPointsAnnouncesEveryBuild) {
    configure(with(info(), "CFBundleVersion", "1.2.3"));
    // 1.2.3 is no whole number, so the build counts as 0 and even build 1 is newer. Builds alone
    // are compared: 0.0.1 is announced although the running version is 1.0.
    EXPECT_EQ(checker().currentBuild(), 0);
    publish(feedWith(R"({"version": "0.0.1", "build": 1})"));
    runCheck(false);
    EXPECT_EQ(checker().available(), (Available{"0.0.1", 1, {}}));
}

TEST_F(UpdaterTest, SettingsComeFromTheInformationDictionaryOnce) {
    configure(QJsonObject{{"CFBundleName", "Tom & Jerry"},
                          {"CFBundleShortVersionString", "2.5"},
                          {"CFBundleVersion", "-4"}});
    EXPECT_EQ(checker().appName(), "Tom & Jerry");
    // The id is the name in lower case and nothing more: the spaces and the ampersand stay.
    EXPECT_EQ(checker().appID(), "tom & jerry");
    EXPECT_EQ(checker().currentVersion(), "2.5");
    // A negative whole number is taken as it is, unlike a text such as 1.2.3, which counts as 0.
    EXPECT_EQ(checker().currentBuild(), -4);

    // Read when the checker was made: a later change of the bundle is not seen.
    env().writeInfo(QJsonObject{{"CFBundleName", "Other"}});
    EXPECT_EQ(checker().appName(), "Tom & Jerry");

    // A missing key and a value of the wrong JSON type lead to the same defaults. CFBundleVersion
    // as the number 3 gives build 0, not 3, because a text is expected.
    for (const QJsonObject& info :
         {QJsonObject{}, QJsonObject{{"CFBundleName", 1},
                                     {"CFBundleShortVersionString", 2},
                                     {"CFBundleVersion", 3},
                                     {"PomUpdateFeedURL", QJsonArray{"https://example.org/f"}}}}) {
        configure(info);
        EXPECT_EQ(checker().appName(), "Pom");
        EXPECT_EQ(checker().appID(), "pom");
        EXPECT_EQ(checker().currentVersion(), "0");
        EXPECT_EQ(checker().currentBuild(), 0);
        EXPECT_EQ(checker().feedURL(), std::nullopt);
        EXPECT_EQ(checker().downloadPageURL(), std::nullopt);
    }
}

TEST_F(UpdaterTest, OpensTheDownloadPageOfTheConfiguredFeed) {
    // Collects the addresses the checker opens, so it has to exist before openDownloadPage() is
    // called.
    RecordingDialogs dialogs;
    configure(with(info(), "PomUpdateFeedURL",
                   server.url(QStringLiteral("/d/feed.json?channel=beta")).toString()));
    // Derived from the feed's address: the last part of the path and the query go, and the app's
    // id and the running version come in. /d/feed.json?channel=beta thus leads to
    // /d/apps/pomari/?installed=pomari:1.0.
    const QUrl page = server.url(QStringLiteral("/d/apps/pomari/?installed=pomari:1.0"));
    EXPECT_EQ(checker().downloadPageURL(), page);
    checker().openDownloadPage();
    EXPECT_EQ(dialogs.urls, std::vector<QUrl>{page});

    // Without a feed there is no page to derive, so the call must open nothing and the count stays
    // at one.
    configure(with(info(), "PomUpdateFeedURL", QJsonValue::Undefined));
    checker().openDownloadPage();
    EXPECT_EQ(dialogs.urls.size(), 1u);
}

TEST_F(UpdaterTest, StartWithoutAFeedAddressMakesNoTask) {
    // A feed can't be read over ftp, so this address counts as none at all.
    configure(with(info(), "PomUpdateFeedURL", "ftp://example.org/feed.json"));
    QSignalSpy finished(&checker(), &UpdateChecker::checkFinished);
    checker().start();
    EXPECT_FALSE(checker().isRunning());
    // Gives a task started by mistake the chance to run before the signals are counted.
    QCoreApplication::processEvents();
    EXPECT_EQ(finished.count(), 0);
}

// As built: a check every six hours by the clock, each request bounded to fifteen seconds.
TEST_F(UpdaterTest, TheBuiltCadenceIsSixHoursAndTheRequestLimitFifteenSeconds) {
    using namespace std::chrono_literals;
    configure(info());
    // Time stands still until advance() is called, so the differences below can be compared
    // exactly, however long the check really takes.
    ManualClock clock;
    publish(feedWith(newerVersion));
    EXPECT_EQ(checker().requestLimit(), 15s);
    // -1 means that no check is planned, since start() has not been called yet.
    EXPECT_EQ(checker().nextCheckDue(), -1);
    QSignalSpy finished(&checker(), &UpdateChecker::checkFinished);
    checker().start();
    ASSERT_TRUE(finished.wait());
    const qint64 began = Clock::elapsed();
    EXPECT_EQ(checker().nextCheckDue() - began, std::chrono::milliseconds(6h).count());
    // An hour on, the next is still five hours away; no check went out meanwhile.
    clock.advance(3600);
    // The due time is a fixed point: 6 hours are 21600000 ms, and after 3600 seconds 18000000 ms
    // of them are left.
    EXPECT_EQ(checker().nextCheckDue() - Clock::elapsed(), std::chrono::milliseconds(5h).count());
    EXPECT_EQ(server.count(QString::fromLatin1(feedPath)), 1);
}

TEST_F(UpdaterTest, StartTwiceRunsOnePeriodicTaskThatOutlivesErrors) {
    // Every check fails with this status, and the periodic task has to go on all the same.
    server.serve(QString::fromLatin1(feedPath), 500);
    checker().setCheckIntervalForTesting(1ms);
    // With one task each check ends before the next begins; a second task would interleave.
    std::vector<int> requestsAtEnd;
    // Connected before the spy below, since slots run in the order of connection: the list has its
    // entry by the time the spy's count goes up.
    QObject::connect(&checker(), &UpdateChecker::checkFinished, &checker(), [&](bool manual) {
        EXPECT_FALSE(manual);
        requestsAtEnd.push_back(server.count(QString::fromLatin1(feedPath)));
    });
    QSignalSpy finished(&checker(), &UpdateChecker::checkFinished);

    checker().start();
    // The second call must find the task running and start no other.
    checker().start();
    EXPECT_TRUE(checker().isRunning());
    EXPECT_EQ(server.total(), 0) << "the first check waits for the event loop";
    while (finished.count() < 3)
        ASSERT_TRUE(finished.wait());
    // With two tasks, both first requests could be out before either check ends, and the list
    // could begin with 2.
    EXPECT_EQ(requestsAtEnd, (std::vector<int>{1, 2, 3}));
}

TEST_F(UpdaterTest, AWaitingCheckDoesNotBlockTheMainThread) {
    publish(feedWith(newerVersion));
    // The last value holds the answer back until release(), so the check waits for as long as the
    // test needs.
    server.serve(QString::fromLatin1(feedPath), {200, feedWith(newerVersion), false, true});
    QSignalSpy received(&server, &LoopbackServer::requestReceived);

    auto task = checker().check(true);
    ASSERT_TRUE(received.wait());
    EXPECT_FALSE(task.isReady());

    // A timer of 0 ms fires only if the event loop turns, which shows that the waiting check has
    // given control back.
    QTimer timer;
    timer.setSingleShot(true);
    QSignalSpy fired(&timer, &QTimer::timeout);
    timer.start(0);
    EXPECT_TRUE(fired.wait());
    // The menu is built while the check is still waiting, to show that this works too; one of its
    // items is visible then.
    QMenu menu;
    UpdateMenu::addItems(&menu);
    const QList<QAction*> actions = menu.actions();
    EXPECT_EQ(std::count_if(actions.cbegin(), actions.cend(),
                            [](const QAction* a) { return a->isVisible(); }),
              1);
    EXPECT_FALSE(task.isReady());

    server.release();
    // Runs the event loop until the check is done, now that its answer has been let go.
    QCoro::waitFor(task);
    EXPECT_EQ(checker().available(), announced);
}

TEST_F(UpdaterTest, ACheckWaitingForTheServerEndsWhenTheCheckerGoes) {
    publish(feedWith(newerVersion));
    server.serve(QString::fromLatin1(feedPath), {200, feedWith(newerVersion), false, true});
    QSignalSpy received(&server, &LoopbackServer::requestReceived);
    auto task = checker().check(true);
    ASSERT_TRUE(received.wait());
    // If the check had already ended here, its being ready after the reset would prove nothing.
    ASSERT_FALSE(task.isReady());

    // Its request is cancelled with the checker, and the check ends there and then, touching
    // nothing of the checker: otherwise it would wait for good, and hold its memory.
    UpdateChecker::resetSharedForTesting();
    // No event loop has run since the reset, so the check must have ended inside that call.
    EXPECT_TRUE(task.isReady());
    // The server still holds an answer; it is let go although the checker that asked for it no
    // longer exists.
    server.release();
}

} // namespace
