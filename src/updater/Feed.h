#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <array>
#include <optional>

// The update feed: a signed JSON document listing the published builds of one or more
// applications. Everything here is pure and needs only Qt Core and libsodium, so the
// publisher's tool and the fuzzer share it with the application.

struct Version {
    QString version;
    qint64 build = 0;
    // Absent (or null) in the feed is nothing, which differs from an empty list.
    std::optional<QStringList> notes;
    std::optional<QStringList> notes_en;

    friend bool operator==(const Version&, const Version&) = default;
};

struct App {
    QString id;
    QList<Version> versions;

    friend bool operator==(const App&, const App&) = default;
};

struct Feed {
    QList<App> apps;

    friend bool operator==(const Feed&, const Feed&) = default;
};

// The most a client reads of a feed and of its signature file; anything longer fails the check.
inline constexpr qsizetype maxFeedBytes = qsizetype{1} << 20;
inline constexpr qsizetype maxSignatureBytes = 1024;

// Decodes a feed document. Any missing required key, null required value or value of another
// JSON type rejects the whole document; unknown keys are ignored. "build" must be a number with
// an integral value within 64 bits: 42 and also 42.0 or 4.2e1 are build 42 (a number written
// with a fraction or exponent, or beyond 64 bits, is read at double precision and must lie
// strictly between -2^63 and 2^63), 42.5 and "42" are errors. On
// failure the reason goes to *error when given.
std::optional<Feed> decodeFeed(const QByteArray& bytes, QString* error = nullptr);

// The newest version of the first app whose id equals appID exactly: the highest build, the
// earliest listed among equal builds. Nothing when there is no such app or it lists no version.
std::optional<Version> newestVersion(const Feed& feed, const QString& appID);

// Release notes for the interface language: "notes_en" for "en" when present, else "notes",
// else none at all.
QStringList notesFor(const Version& version, const QString& languageCode);

// A raw Ed25519 public key.
using PublicKey = std::array<unsigned char, 32>;

// The key from the "PomUpdatePublicKey" setting: a text holding the padded standard Base64 of
// 32 bytes, white space around it allowed, that is a valid Ed25519 point. Nothing otherwise.
std::optional<PublicKey> publicKeyFromSetting(const QJsonValue& setting);

// Decodes Base64 text after trimming white space at both ends; nothing unless it is padded
// standard Base64 with no other character in it.
std::optional<QByteArray> decodeBase64Text(const QString& text);

// Whether a signature file's body verifies the message bytes exactly as given. The body is UTF-8
// text: white space and line breaks at either end are ignored, and the rest must be exactly the
// padded standard Base64 of the 64-byte detached signature.
bool verifySignatureFile(const QByteArray& signatureBody, const QByteArray& message,
                         const PublicKey& key);

// The address of the detached signature: ".sig" appended to the last path component.
QUrl signatureURL(const QUrl& feedURL);
