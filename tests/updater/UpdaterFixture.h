#pragma once

#include "LoopbackServer.h"
#include "support/TestEnvironment.h"

#include "lang/Lang.h"
#include "platform/Defaults.h"
#include "updater/Feed.h"
#include "updater/Updater.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>

#include <gtest/gtest.h>
#include <sodium.h>

#include <memory>
#include <ostream>
#include <stdexcept>

// Readable failure output for texts and lists of texts.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

// info with key set to value, or removed when value is undefined.
inline QJsonObject with(QJsonObject info, const char* key, const QJsonValue& value) {
    if (value.isUndefined())
        info.remove(QString::fromLatin1(key));
    else
        info.insert(QString::fromLatin1(key), value);
    return info;
}

// An Ed25519 key pair made for one test, signing the way the publisher's tool does.
class TestKey {
public:
    TestKey() {
        if (sodium_init() < 0)
            throw std::runtime_error("libsodium cannot be initialised");
        crypto_sign_keypair(m_public, m_secret);
    }

    QString publicBase64() const {
        return QString::fromLatin1(bytes(m_public, sizeof m_public).toBase64());
    }
    // The contents of the signature file for message: Base64 and a line break.
    QByteArray signatureFile(const QByteArray& message) const {
        unsigned char signature[crypto_sign_BYTES];
        crypto_sign_detached(signature, nullptr,
                             reinterpret_cast<const unsigned char*>(message.data()),
                             static_cast<unsigned long long>(message.size()), m_secret);
        return bytes(signature, sizeof signature).toBase64() + '\n';
    }

    static QByteArray bytes(const unsigned char* data, std::size_t size) {
        return QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    }

private:
    unsigned char m_public[crypto_sign_PUBLICKEYBYTES];
    unsigned char m_secret[crypto_sign_SECRETKEYBYTES];
};

// A loopback feed server, a signing key and a fresh bundle whose information dictionary points
// the checker at them: "Pomari" version 1.0, build 10, feed at /d/feed.json.
class UpdaterTest : public ::testing::Test {
protected:
    static constexpr const char* feedPath = "/d/feed.json";
    static constexpr const char* signaturePath = "/d/feed.json.sig";

    void SetUp() override { configure(info()); }

    void TearDown() override {
        UpdateChecker::resetSharedForTesting();
        Lang::resetSharedForTesting();
        m_env.reset();
    }

    QJsonObject info() const {
        return {{"CFBundleName", "Pomari"},
                {"CFBundleShortVersionString", "1.0"},
                {"CFBundleVersion", "10"},
                {"PomUpdateFeedURL", server.url(QString::fromLatin1(feedPath)).toString()},
                {"PomUpdatePublicKey", key.publicBase64()}};
    }

    // A new bundle and defaults store, with the language and the checker built afresh on them.
    void configure(const QJsonObject& info, const QString& language = QStringLiteral("vi")) {
        UpdateChecker::resetSharedForTesting();
        m_env.reset();
        m_env = std::make_unique<TestEnvironment>(info);
        m_env->defaults().setObject(QStringLiteral("PomLanguage"), language);
        Lang::resetSharedForTesting();
    }

    TestEnvironment& env() { return *m_env; }
    UpdateChecker& checker() { return UpdateChecker::shared(); }

    // Serves feed at the feed address and its signature beside it.
    void publish(const QByteArray& feed) { publish(feed, key.signatureFile(feed)); }
    void publish(const QByteArray& feed, const QByteArray& signatureFile) {
        server.serve(QString::fromLatin1(feedPath), 200, feed);
        server.serve(QString::fromLatin1(signaturePath), 200, signatureFile);
    }

    void runCheck(bool manual) { QCoro::waitFor(checker().check(manual)); }

    static QByteArray feedWith(const QByteArray& versions, const QByteArray& id = "pomari") {
        return R"({"apps": [{"id": ")" + id + R"(", "versions": [)" + versions + "]}]}";
    }

    LoopbackServer server;
    TestKey key;

private:
    std::unique_ptr<TestEnvironment> m_env;
};
