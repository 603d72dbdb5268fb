/*
 * Decodes the update feed, picks the newest version and its notes from it, and checks the feed's
 * detached signature. decodeFeed marks integers that are too low, lets Qt parse the JSON and has
 * Decoder turn it into a Feed, which newestVersion and then notesFor read. Signature checking is
 * separate: decodeFeed does not ask for it, so a caller has to run verifySignatureFile on the same
 * raw bytes, with a key from publicKeyFromSetting. Both of those need libsodium and refuse when it
 * cannot be loaded.
 */
#include "updater/Feed.h"

#include "platform/LazyLibrary.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>

#include <sodium.h>

#include <limits>
#include <optional>
#include <string_view>

namespace {

// The article is part of the name because wrongType puts it straight into a sentence, such as:
// apps[0]."id" should be a string, not a number.
QString typeName(const QJsonValue& value) {
    switch (value.type()) {
    case QJsonValue::Null:
        return QStringLiteral("null");
    case QJsonValue::Bool:
        return QStringLiteral("a boolean");
    case QJsonValue::Double:
        return QStringLiteral("a number");
    case QJsonValue::String:
        return QStringLiteral("a string");
    case QJsonValue::Array:
        return QStringLiteral("an array");
    case QJsonValue::Object:
        return QStringLiteral("an object");
    case QJsonValue::Undefined:
        break;
    }
    return QStringLiteral("nothing");
}

// Walks the document once; the first problem found becomes the error and stops the walk.
class Decoder {
public:
    // Set by fail() alone. Each false returned by the methods below goes back to it, so after a
    // failure this is never empty.
    QString error;

    bool feed(const QJsonObject& object, Feed& out) {
        QJsonArray apps;
        if (!array(object, QStringLiteral("apps"), {}, apps))
            return false;
        for (qsizetype i = 0; i < apps.size(); ++i) {
            const QString path = QStringLiteral("apps[%1]").arg(i);
            QJsonObject entry;
            if (!objectAt(apps.at(i), path, entry))
                return false;
            App app;
            // The local variable hides the method of the same name, so this-> is needed to call
            // it.
            if (!this->app(entry, path, app))
                return false;
            out.apps.append(std::move(app));
        }
        return true;
    }

private:
    bool app(const QJsonObject& object, const QString& path, App& out) {
        QJsonArray versions;
        if (!string(object, QStringLiteral("id"), path, out.id) ||
            !array(object, QStringLiteral("versions"), path, versions))
            return false;
        for (qsizetype i = 0; i < versions.size(); ++i) {
            const QString at = QStringLiteral("%1.versions[%2]").arg(path).arg(i);
            QJsonObject entry;
            if (!objectAt(versions.at(i), at, entry))
                return false;
            Version version;
            if (!this->version(entry, at, version))
                return false;
            out.versions.append(std::move(version));
        }
        return true;
    }

    bool version(const QJsonObject& object, const QString& path, Version& out) {
        // The chain stops at the first failure, so with several bad keys the error names the first
        // in this order.
        return string(object, QStringLiteral("version"), path, out.version) &&
               integer(object, QStringLiteral("build"), path, out.build) &&
               notes(object, QStringLiteral("notes"), path, out.notes) &&
               notes(object, QStringLiteral("notes_en"), path, out.notes_en);
    }

    bool notes(const QJsonObject& object, const QString& key, const QString& path,
               std::optional<QStringList>& out) {
        const QJsonValue value = object.value(key);
        // Leaves out without a value, whereas an empty array below gives it an empty list;
        // notesFor relies on that difference.
        if (value.isUndefined() || value.isNull())
            return true;
        if (!value.isArray())
            return wrongType(join(path, key), QStringLiteral("an array of strings"), value);
        const QJsonArray lines = value.toArray();
        QStringList result;
        result.reserve(lines.size());
        for (qsizetype i = 0; i < lines.size(); ++i) {
            const QJsonValue line = lines.at(i);
            if (!line.isString())
                return wrongType(QStringLiteral("%1[%2]").arg(join(path, key)).arg(i),
                                 QStringLiteral("a string"), line);
            result.append(line.toString());
        }
        out = std::move(result);
        return true;
    }

    bool string(const QJsonObject& object, const QString& key, const QString& path, QString& out) {
        const QJsonValue value = object.value(key);
        if (!required(value, path, key))
            return false;
        if (!value.isString())
            return wrongType(join(path, key), QStringLiteral("a string"), value);
        out = value.toString();
        return true;
    }

    bool integer(const QJsonObject& object, const QString& key, const QString& path, qint64& out) {
        const QJsonValue value = object.value(key);
        if (!required(value, path, key))
            return false;
        // toInteger() answers the default for anything but an integral number within 64 bits;
        // two different defaults tell such a value apart from one equal to a default.
        constexpr qint64 low = std::numeric_limits<qint64>::min();
        constexpr qint64 high = std::numeric_limits<qint64>::max();
        const qint64 number = value.toInteger(low);
        // For 42.5 the two calls answer low and then high, so it is refused. For -2^63 itself both
        // answer low, so it is accepted. Other integers differ from low at once.
        if (!value.isDouble() || (number == low && value.toInteger(high) == high))
            return wrongType(join(path, key), QStringLiteral("an integer within 64 bits"), value);
        out = number;
        return true;
    }

    bool array(const QJsonObject& object, const QString& key, const QString& path,
               QJsonArray& out) {
        const QJsonValue value = object.value(key);
        if (!required(value, path, key))
            return false;
        if (!value.isArray())
            return wrongType(join(path, key), QStringLiteral("an array"), value);
        out = value.toArray();
        return true;
    }

    bool objectAt(const QJsonValue& value, const QString& path, QJsonObject& out) {
        if (!value.isObject())
            return wrongType(path, QStringLiteral("an object"), value);
        out = value.toObject();
        return true;
    }

    bool required(const QJsonValue& value, const QString& path, const QString& key) {
        // A missing key reads as undefined, which is kept apart from an explicit null so that the
        // message says which it was.
        if (value.isUndefined())
            return fail(QStringLiteral("%1 is missing").arg(join(path, key)));
        if (value.isNull())
            return fail(QStringLiteral("%1 is null").arg(join(path, key)));
        return true;
    }

    bool wrongType(const QString& path, const QString& expected, const QJsonValue& found) {
        return fail(QStringLiteral("%1 should be %2, not %3").arg(path, expected, typeName(found)));
    }

    bool fail(const QString& reason) {
        error = QStringLiteral("The update feed is invalid: %1.").arg(reason);
        // Always false, so that a caller can record the reason and give up in one return
        // statement.
        return false;
    }

    static QString join(const QString& path, const QString& key) {
        // The top level has an empty path: "apps" stands alone there, while deeper keys read like
        // apps[0]."id".
        const QString quoted = u'"' + key + u'"';
        return path.isEmpty() ? quoted : path + u'.' + quoted;
    }
};

// Qt reads an integer below -2^63 as a double and then, because that double equals -2^63, as
// the lowest 64-bit integer: -9223372036854775809 would become a valid build. Such literals are
// replaced, outside strings and at the same length, by a number that is plainly out of range.
QByteArray withOverflowingIntegersMarked(const QByteArray& json) {
    // The digits of 2^63 without the sign: the largest magnitude a negative 64-bit integer can
    // have.
    static constexpr std::string_view lowest = "9223372036854775808";
    QByteArray out;
    bool inString = false;
    for (qsizetype i = 0; i < json.size(); ++i) {
        const char c = json.at(i);
        if (inString) {
            // The character after a backslash is skipped, so that an escaped quote does not end
            // the string.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
            continue;
        }
        // Only negative numbers need marking; the rest of the document passes through unchanged.
        if (c != '-')
            continue;
        qsizetype end = i + 1;
        while (end < json.size() && json.at(end) >= '0' && json.at(end) <= '9')
            ++end;
        // With a fraction or an exponent the leading digits alone do not give the size of the
        // number, so such literals are left as they are.
        const bool fractionOrExponent =
            end < json.size() &&
            (json.at(end) == '.' || json.at(end) == 'e' || json.at(end) == 'E');
        const std::string_view digits(json.constData() + i + 1,
                                      static_cast<std::size_t>(end - i - 1));
        // Between texts of equal length, text order is numeric order: 9223372036854775809 is
        // marked, 9223372036854775808 is not. A longer run of digits counts as beyond the limit.
        const bool overflows =
            !fractionOrExponent &&
            (digits.size() > lowest.size() || (digits.size() == lowest.size() && digits > lowest));
        if (overflows) {
            // The copy is made at the first replacement only; until then a null out means that
            // nothing has changed.
            if (out.isNull())
                out = json;
            // The padding keeps the length: "-9223372036854775809" has 20 characters, so "-1e300"
            // gets 14 spaces. Positions found in json therefore stay valid in out, and the offset
            // in a parse error still fits the bytes the caller passed.
            out.replace(i, end - i, QByteArray("-1e300").leftJustified(end - i, ' '));
        }
        // The loop's own step then lands on the first character after the digits, which has to be
        // examined too.
        i = end - 1;
    }
    return out.isNull() ? json : out;
}

// libsodium is loaded at the first check of a signature, not at launch. Missing, nothing is
// trusted.
struct Sodium {
    // decltype only borrows the types from sodium.h; it makes no reference to the functions that
    // would have to be linked.
    decltype(&::sodium_init) sodium_init = nullptr;
    decltype(&::crypto_core_ed25519_is_valid_point) crypto_core_ed25519_is_valid_point = nullptr;
    decltype(&::crypto_sign_verify_detached) crypto_sign_verify_detached = nullptr;
};

const Sodium* sodium() {
    return LazyLibrary::load<Sodium>("libsodium.so.23", [](LazyLibrary& library, Sodium& f) {
        // sodium_init has to be resolved before it can be called, and called before the other
        // functions are used. It answers 0 the first time and 1 when already done, so only a
        // negative result is a failure.
        return POMARI_RESOLVE(library, f, sodium_init) &&
               POMARI_RESOLVE(library, f, crypto_core_ed25519_is_valid_point) &&
               POMARI_RESOLVE(library, f, crypto_sign_verify_detached) && f.sodium_init() >= 0;
    });
}

} // namespace

std::optional<Feed> decodeFeed(const QByteArray& bytes, QString* error) {
    QJsonParseError parseError;
    const QJsonDocument document =
        QJsonDocument::fromJson(withOverflowingIntegersMarked(bytes), &parseError);
    QString reason;
    if (parseError.error != QJsonParseError::NoError) {
        reason = QStringLiteral("The update feed is not valid JSON: %1 at offset %2.")
                     .arg(parseError.errorString())
                     .arg(parseError.offset);
    } else if (!document.isObject()) {
        reason = QStringLiteral("The update feed is not a JSON object.");
    } else {
        Decoder decoder;
        Feed feed;
        if (decoder.feed(document.object(), feed))
            return feed;
        reason = decoder.error;
    }
    // Written on failure only; after a success the caller's text is untouched.
    if (error)
        *error = reason;
    return std::nullopt;
}

std::optional<Version> newestVersion(const Feed& feed, const QString& appID) {
    for (const App& app : feed.apps) {
        if (app.id != appID)
            continue;
        // The search ends at the first app with this id even when it lists no version; a later
        // entry with the same id is not consulted.
        if (app.versions.isEmpty())
            return std::nullopt;
        const Version* newest = &app.versions.front();
        for (const Version& candidate : app.versions) {
            // Strictly greater, so the earlier of two equal builds stays: of builds 7, 9 and 9 the
            // second entry is returned.
            if (candidate.build > newest->build)
                newest = &candidate;
        }
        return *newest;
    }
    return std::nullopt;
}

QStringList notesFor(const Version& version, const QString& languageCode) {
    // Only the exact code "en" matches. An empty notes_en list counts as present and is returned
    // instead of notes.
    if (languageCode == u"en" && version.notes_en)
        return *version.notes_en;
    return version.notes.value_or(QStringList());
}

std::optional<QByteArray> decodeBase64Text(const QString& text) {
    // Empty text passes the length test and decodes to no bytes, so a caller that needs a certain
    // size has to check it, as publicKeyFromSetting does.
    const QByteArray encoded = text.trimmed().toUtf8();
    // Qt's strict mode still allows the padding to be left off; a padded text is a whole
    // number of four-character groups.
    if (encoded.size() % 4 != 0)
        return std::nullopt;
    // Without the abort flag, characters outside the alphabet would be skipped instead of refused.
    auto decoded = QByteArray::fromBase64Encoding(
        encoded, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return std::move(decoded.decoded);
}

std::optional<PublicKey> publicKeyFromSetting(const QJsonValue& setting) {
    if (!setting.isString())
        return std::nullopt;
    const auto bytes = decodeBase64Text(setting.toString());
    PublicKey key;
    const Sodium* f = sodium();
    if (!bytes || bytes->size() != static_cast<qsizetype>(key.size()) || !f)
        return std::nullopt;
    // The size check above is what keeps this copy within the fixed array.
    std::copy(bytes->begin(), bytes->end(), key.begin());
    // Not every 32 bytes are a usable key; libsodium answers 1 for a valid point.
    if (f->crypto_core_ed25519_is_valid_point(key.data()) != 1)
        return std::nullopt;
    return key;
}

bool verifySignatureFile(const QByteArray& signatureBody, const QByteArray& message,
                         const PublicKey& key) {
    // UTF-8 text whose white space and line breaks at either end do not count: a publisher's
    // tool that ends the line with CRLF or a space still signs. The signature covers the feed's
    // exact bytes, so this admits no other feed; what is left must be exactly one spelling of
    // the 64 bytes (no other character, no set padding bits).
    // A byte order mark is kept, and is no white space: it makes the text no Base64.
    QStringDecoder utf8(QStringDecoder::Utf8,
                        QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    // Storing the result as a QString makes the decoding run here; hasError() would have nothing
    // to report before that.
    const QString decodedText = utf8.decode(signatureBody);
    if (utf8.hasError())
        return false;
    const QByteArray text = decodedText.trimmed().toUtf8();
    // 64 bytes make 22 groups of three, the last one incomplete, so (64 + 2) / 3 * 4 = 88
    // characters including two of padding. The size test thus also refuses text whose padding was
    // left off.
    constexpr qsizetype encodedSize = (qsizetype{crypto_sign_BYTES} + 2) / 3 * 4;
    if (text.size() != encodedSize)
        return false;
    const auto decoded = QByteArray::fromBase64Encoding(
        text, QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    // Encoding again rules out padding bits that are not zero, which decoding lets pass.
    if (!decoded || decoded.decoded.size() != qsizetype{crypto_sign_BYTES} ||
        decoded.decoded.toBase64() != text)
        return false;
    const Sodium* f = sodium();
    // libsodium answers 0 for a signature that matches. Without the library the result is false,
    // the same as for a bad signature.
    return f && f->crypto_sign_verify_detached(
                    reinterpret_cast<const unsigned char*>(decoded.decoded.data()),
                    reinterpret_cast<const unsigned char*>(message.data()),
                    static_cast<unsigned long long>(message.size()), key.data()) == 0;
}

QUrl signatureURL(const QUrl& feedURL) {
    // The encoded form keeps an escaped slash (%2F) inside its component, where decoding would
    // turn it into a separator.
    QString path = feedURL.path(QUrl::FullyEncoded);
    qsizetype end = path.size();
    // The suffix goes before trailing slashes: "/feed.json" becomes "/feed.json.sig" and "/feed/"
    // becomes "/feed.sig/". The first character is never passed over, so "/" becomes "/.sig".
    while (end > 1 && path.at(end - 1) == u'/')
        --end;
    path.insert(end, QStringLiteral(".sig"));
    // An empty path has become ".sig" by now; after a host, a path has to begin with a slash.
    if (!path.startsWith(u'/'))
        path.prepend(u'/');
    // Starting from a copy keeps the host, port and any query of the feed's address.
    QUrl url = feedURL;
    url.setPath(path, QUrl::TolerantMode);
    return url;
}
