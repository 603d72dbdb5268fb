// The pure parts of the updater: the feed decoder, the choice of the newest version and its
// notes, the key and signature checks, and the addresses derived from the settings.

#include "UpdaterFixture.h"

#include "updater/Feed.h"
#include "updater/Updater.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

// Leaving out a notes argument yields nullopt, meaning the feed gave none, while passing
// QStringList{} yields a list that is present but empty. The expected feeds below rely on that
// difference, so the defaults must stay empty optionals rather than empty lists.
Version version(const QString& text, qint64 build, std::optional<QStringList> notes = {},
                std::optional<QStringList> notesEn = {}) {
    return Version{text, build, std::move(notes), std::move(notesEn)};
}

// Compares whole Feed values, so the order of apps and versions, repeated ids and the difference
// between nullopt and an empty list all count towards a match.
TEST(FeedDecoder, DecodesWellFormedFeeds) {
    struct Case {
        const char* name;
        QByteArray json;
        Feed expected;
    };
    // A null notes value decodes like an absent one, as version 2 shows. Keys match exactly:
    // "Notes" and "notesEn" hold the number 5, which would be a type error if they were taken for
    // the real keys. The highest build, 9223372036854775807, has no exact double and would round
    // up to 2^63, so integers have to be read without passing through a double; 42.0 and 4.2e1
    // must still both give 42.
    const Case cases[] = {
        {"no apps", R"({"apps": []})", Feed{}},
        {"an app without versions", R"({"apps": [{"id": "pomari", "versions": []}]})",
         Feed{{App{"pomari", {}}}}},
        {"notes absent, null and empty stay distinct",
         R"({"apps": [{"id": "a", "versions": [
                {"version": "1", "build": 1},
                {"version": "2", "build": 2, "notes": null, "notes_en": null},
                {"version": "3", "build": 3, "notes": [], "notes_en": []},
                {"version": "4", "build": 4, "notes": ["một", "hai"], "notes_en": ["one"]}]}]})",
         Feed{{App{"a",
                   {version("1", 1), version("2", 2), version("3", 3, QStringList{}, QStringList{}),
                    version("4", 4, QStringList{"một", "hai"}, QStringList{"one"})}}}}},
        {"unknown keys at every level are ignored",
         R"({"schema": 2, "apps": [{"id": "a", "homepage": {"x": 1}, "versions": [
                {"version": "1.1", "build": 7, "url": "https://example.org/a.tar.gz",
                 "Notes": 5, "notesEn": 5}]}]})",
         Feed{{App{"a", {version("1.1", 7)}}}}},
        {"the same id twice stays twice, in order",
         R"({"apps": [{"id": "a", "versions": []},
                      {"id": "a", "versions": [{"version": "1", "build": 1}]}]})",
         Feed{{App{"a", {}}, App{"a", {version("1", 1)}}}}},
        {"builds at the ends of the 64-bit range",
         R"({"apps": [{"id": "a", "versions": [
                {"version": "max", "build": 9223372036854775807},
                {"version": "min", "build": -9223372036854775808},
                {"version": "zero", "build": -0}]}]})",
         Feed{{App{"a",
                   {version("max", std::numeric_limits<qint64>::max()),
                    version("min", std::numeric_limits<qint64>::min()), version("zero", 0)}}}}},
        {"an integral number written with a fraction or exponent",
         R"({"apps": [{"id": "a", "versions": [
                {"version": "x", "build": 42.0}, {"version": "y", "build": 4.2e1}]}]})",
         Feed{{App{"a", {version("x", 42), version("y", 42)}}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString error;
        const auto feed = decodeFeed(c.json, &error);
        // This has to be an ASSERT, since the next line dereferences the optional. It leaves the
        // whole test at the first feed that fails to decode, printing the decoder's reason.
        ASSERT_TRUE(feed) << error.toStdString();
        EXPECT_EQ(*feed, c.expected);
    }
}

// One bad field anywhere must discard the entire feed, including apps that decoded well before it,
// and the reason must lead to the place where decoding stopped.
TEST(FeedDecoder, RejectsTheWholeFeedOnAnyDeviation) {
    // Wraps the given fields in the only version of a second app, after a first app that is valid.
    // The culprit is therefore at apps[1].versions[0], which shows both that the good app does not
    // rescue the feed and that the indices in the reason are really counted.
    const auto inVersion = [](const QByteArray& fields) {
        return R"({"apps": [{"id": "ok", "versions": [{"version": "1", "build": 1}]},
                            {"id": "a", "versions": [{)" +
               fields + "}]}]}";
    };
    struct Case {
        const char* name;
        QByteArray json;
        // A part of the reason that points at the culprit.
        const char* mentions;
    };
    // Builds are tested one step outside the 64-bit range on both sides. The low side needs
    // special care: doubles just below -2^63 lie 2048 apart, so -9223372036854776832, which is
    // 1024 below, is a tie that rounds to -2^63. That is itself a valid build, so a range check on
    // the double alone would accept the number.
    const Case cases[] = {
        {"empty input", "", "not valid JSON"},
        {"broken JSON", R"({"apps": [)", "not valid JSON"},
        {"trailing garbage", R"({"apps": []} x)", "not valid JSON"},
        {"invalid UTF-8 in a string", "{\"apps\": [{\"id\": \"\xff\", \"versions\": []}]}",
         "not valid JSON"},
        {"a top-level array", R"([{"apps": []}])", "not a JSON object"},
        {"a top-level string", R"("apps")", ""},
        {"apps missing", R"({"Apps": []})", R"("apps" is missing)"},
        {"apps null", R"({"apps": null})", R"("apps" is null)"},
        {"apps an object", R"({"apps": {}})", R"("apps" should be an array)"},
        {"an app that is not an object", R"({"apps": [[]]})", "apps[0] should be an object"},
        {"id missing", R"({"apps": [{"versions": []}]})", R"(apps[0]."id" is missing)"},
        {"id null", R"({"apps": [{"id": null, "versions": []}]})", R"("id" is null)"},
        {"id a number", R"({"apps": [{"id": 1, "versions": []}]})", R"("id" should be a string)"},
        {"versions missing", R"({"apps": [{"id": "a"}]})", R"("versions" is missing)"},
        {"versions null", R"({"apps": [{"id": "a", "versions": null}]})", "is null"},
        {"versions a string", R"({"apps": [{"id": "a", "versions": "1.0"}]})",
         "should be an array"},
        {"a version that is not an object", R"({"apps": [{"id": "a", "versions": [1]}]})",
         "apps[0].versions[0] should be an object"},
        {"version missing", inVersion(R"("build": 1)"), R"(apps[1].versions[0]."version")"},
        {"version null", inVersion(R"("version": null, "build": 1)"), "is null"},
        {"version a number", inVersion(R"("version": 1.0, "build": 1)"), "should be a string"},
        {"build missing", inVersion(R"("version": "1")"), R"("build" is missing)"},
        {"build null", inVersion(R"("version": "1", "build": null)"), R"("build" is null)"},
        {"build as a string of digits", inVersion(R"("version": "1", "build": "42")"),
         R"("build" should be an integer)"},
        {"build with a fraction", inVersion(R"("version": "1", "build": 42.5)"), "build"},
        {"build a boolean", inVersion(R"("version": "1", "build": true)"), "build"},
        {"build beyond 64 bits", inVersion(R"("version": "1", "build": 9223372036854775808)"),
         "build"},
        {"build far beyond 64 bits", inVersion(R"("version": "1", "build": 1e300)"), "build"},
        // Each of these reads as a double equal to -2^63.
        {"build just below 64 bits", inVersion(R"("version": "1", "build": -9223372036854775809)"),
         "build"},
        {"build at the far end of what rounds to -2^63",
         inVersion(R"("version": "1", "build": -9223372036854776832)"), "build"},
        {"notes as a single string", inVersion(R"("version": "1", "build": 1, "notes": "new")"),
         R"("notes" should be an array of strings)"},
        {"notes holding a number", inVersion(R"("version": "1", "build": 1, "notes": ["a", 2])"),
         R"("notes"[1] should be a string)"},
        {"notes holding null", inVersion(R"("version": "1", "build": 1, "notes": [null])"),
         "should be a string"},
        {"notes_en an object", inVersion(R"("version": "1", "build": 1, "notes_en": {})"),
         R"("notes_en" should be an array)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh string for each row, so a reason left by an earlier row cannot satisfy the check
        // on this one.
        QString error;
        EXPECT_FALSE(decodeFeed(c.json, &error));
        EXPECT_TRUE(error.contains(QString::fromUtf8(c.mentions))) << error.toStdString();
    }
}

// The build number alone decides, not the position in the list or the version text. Among equal
// highest builds the earliest listed wins.
TEST(FeedDecoder, NewestVersionIsTheFirstWithTheHighestBuild) {
    // The names run against the builds on purpose: d sorts last as text but has the lowest build.
    // Because that build is negative, the row listing only d also shows that a search must not
    // start from 0 as its lowest value. With {a, c, b} the builds are 3, 7, 7, so c wins and the
    // later b does not replace it.
    const Version a = version("a", 3), b = version("b", 7), c = version("c", 7),
                  d = version("d", -2);
    struct Case {
        const char* name;
        QList<Version> versions;
        QString expected;
    };
    const Case cases[] = {
        {"newest first", {b, a, d}, "b"},
        {"newest last", {d, a, b}, "b"},
        {"newest between", {a, b, d}, "b"},
        {"equal highest builds", {a, c, b}, "c"},
        {"only one", {d}, "d"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // The other app comes first and has build 99, higher than any build in the rows, so the
        // result is right only if the search stays within the requested id.
        const Feed feed{{App{"other", {version("x", 99)}}, App{"pomari", test.versions}}};
        const auto newest = newestVersion(feed, "pomari");
        ASSERT_TRUE(newest);
        EXPECT_EQ(newest->version, test.expected);
    }
}

// Ids are compared with case, and both an unknown id and an app without versions give an empty
// result instead of an error.
TEST(FeedDecoder, NewestVersionNeedsAnExactIdWithVersions) {
    EXPECT_FALSE(newestVersion(Feed{}, "pomari"));
    EXPECT_FALSE(newestVersion(Feed{{App{"Pomari", {version("1", 1)}}}}, "pomari"));
    EXPECT_FALSE(newestVersion(Feed{{App{"pomari", {}}}}, "pomari"));
    // Only the first matching entry counts, even when it lists nothing.
    EXPECT_FALSE(
        newestVersion(Feed{{App{"pomari", {}}, App{"pomari", {version("1", 1)}}}}, "pomari"));
    // Entries with the same id are not merged: build 1 from the first entry is returned although
    // the second one lists build 2.
    EXPECT_EQ(
        newestVersion(Feed{{App{"pomari", {version("1", 1)}}, App{"pomari", {version("2", 2)}}}},
                      "pomari")
            ->version,
        "1");
}

// The fallback depends on whether notes_en is present, not on whether it holds anything: an empty
// English list is shown as empty. It also works in one direction only, so Vietnamese never borrows
// the English notes.
TEST(FeedDecoder, NotesFollowTheInterfaceLanguage) {
    const QStringList vi{"Sửa lỗi"}, en{"Bug fixes"};
    struct Case {
        const char* name;
        Version version;
        const char* code;
        QStringList expected;
    };
    const Case cases[] = {
        {"English with notes_en", version("1", 1, vi, en), "en", en},
        {"English without notes_en falls back", version("1", 1, vi), "en", vi},
        {"English with empty notes_en does not fall back",
         version("1", 1, vi, QStringList{}),
         "en",
         {}},
        {"Vietnamese", version("1", 1, vi, en), "vi", vi},
        {"Vietnamese with only notes_en", version("1", 1, std::nullopt, en), "vi", {}},
        {"no notes at all", version("1", 1), "en", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(notesFor(c.version, QString::fromLatin1(c.code)), c.expected);
    }
}

QString base64Of(const QByteArray& bytes) {
    return QString::fromLatin1(bytes.toBase64());
}

// White space is dropped at the ends but not inside, and the Base64 must carry its padding. The
// text length cannot stand in for the key length: 31, 32 and 33 bytes all encode to 44 characters
// and differ only in having two, one or no padding signs, so the decoded size has to be checked.
TEST(FeedTrust, PublicKeySetting) {
    const TestKey key;
    const QString good = key.publicBase64();
    struct Case {
        const char* name;
        QJsonValue setting;
        bool accepted;
    };
    // An undefined QJsonValue is what QJsonObject returns for a key it does not have, so that row
    // stands for a setting that was never written. The row of 32 bytes 0xff has the right size and
    // is still refused, so the content of the key matters too.
    const Case cases[] = {
        {"as written", good, true},
        {"with a trailing line break", good + u'\n', true},
        {"with white space around", QStringLiteral(" \t\r\n") + good + QStringLiteral("  \n"),
         true},
        {"absent", QJsonValue(QJsonValue::Undefined), false},
        {"not a text", QJsonValue(5), false},
        {"empty", QString(), false},
        {"not Base64", QStringLiteral("not a key!"), false},
        {"white space inside", good.left(20) + u' ' + good.mid(20), false},
        {"without padding", good.chopped(1), false},
        {"31 bytes", base64Of(QByteArray(31, '\x01')), false},
        {"33 bytes", base64Of(QByteArray::fromBase64(good.toLatin1()) + '\0'), false},
        {"a point of small order", base64Of(QByteArray(32, '\0')), false},
        {"not a point encoding", base64Of(QByteArray(32, '\xff')), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(publicKeyFromSetting(c.setting).has_value(), c.accepted);
    }
}

// The signature covers the feed byte for byte. A feed with one space added is the same JSON, yet
// it no longer verifies, so callers must pass the bytes as received and not a decoded or rewritten
// copy.
TEST(FeedTrust, SignatureFileOverTheExactBytes) {
    const TestKey key, other;
    const auto publicKey = *publicKeyFromSetting(key.publicBase64());
    const QByteArray feed = R"({"apps": []})";
    // Trimmed so that each row below can add its own line ending or white space to the bare Base64
    // text.
    const QByteArray signature = key.signatureFile(feed).trimmed();
    const QByteArray raw = QByteArray::fromBase64(signature);
    // The same bytes spelt otherwise: the bits after the last byte, which padding leaves zero.
    static const QByteArray alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    QByteArray paddingBitsSet = signature;
    // A 64-byte signature encodes to 88 characters, the last two being padding, so index 85 is the
    // last one that carries data. Of its six bits only the upper two belong to the final byte; the
    // lower four are zero. Setting the lowest bit thus changes the character but not the decoded
    // bytes.
    paddingBitsSet[85] = alphabet[alphabet.indexOf(signature[85]) | 1];
    // Checks the premise of the row "padding bits set": Qt decodes both spellings to the same
    // bytes, so a refusal can only come from a check on the text itself.
    ASSERT_EQ(QByteArray::fromBase64(paddingBitsSet), raw);
    struct Case {
        const char* name;
        QByteArray file;
        QByteArray message;
        bool verifies;
    };
    // Only white space may surround the text. A NUL, a byte order mark or a broken UTF-8 sequence
    // spoils the file even though the signature in it is intact. The 65-byte row encodes to 88
    // characters, just like a real signature, so it is caught only by its decoded size.
    const Case cases[] = {
        {"as the tool writes it", signature + '\n', feed, true},
        {"without a line break", signature, feed, true},
        // White space at the ends is no part of the text; the signed bytes are the feed's.
        {"with white space around", " \r\n" + signature + "\r\n\t ", feed, true},
        {"white space first", ' ' + signature + '\n', feed, true},
        {"a CRLF line break", signature + "\r\n", feed, true},
        {"a trailing space", signature + ' ', feed, true},
        {"two line breaks", signature + "\n\n", feed, true},
        {"white space around, the feed altered", ' ' + signature + "\r\n", feed + ' ', false},
        {"a broken UTF-8 byte last", signature + '\xc3', feed, false},
        {"a broken UTF-8 byte after the line break", signature + "\n\xe2\x82", feed, false},
        {"a NUL last", signature + '\0', feed, false},
        {"without padding", signature.left(86), feed, false},
        {"padding bits set", paddingBitsSet, feed, false},
        {"another key", other.signatureFile(feed), feed, false},
        {"an altered feed", signature, feed + ' ', false},
        {"63 bytes", raw.left(63).toBase64(), feed, false},
        {"65 bytes", (raw + 'x').toBase64(), feed, false},
        {"empty", "", feed, false},
        {"not Base64", "*" + signature, feed, false},
        {"Base64 with a break inside", signature.left(40) + '\n' + signature.mid(40), feed, false},
        {"a byte order mark first", "\xef\xbb\xbf" + signature, feed, false},
        {"not UTF-8", signature + "\n\xff", feed, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(verifySignatureFile(c.file, c.message, publicKey), c.verifies);
    }
}

// The suffix goes into the path, before the query. Appending it to the whole address would turn
// ch=beta into ch=beta.sig and request the feed itself again. With a trailing slash the last
// component is the one before the slash, hence d.sig/, and an address without a path gets /.sig.
TEST(FeedTrust, SignatureAddressAppendsToTheLastPathComponent) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://example.org/d/feed.json", "https://example.org/d/feed.json.sig"},
        {"https://example.org/feed", "https://example.org/feed.sig"},
        {"http://127.0.0.1:8080/d/feed.json?ch=beta",
         "http://127.0.0.1:8080/d/feed.json.sig?ch=beta"},
        {"https://example.org/a%20b/feed%20x.json", "https://example.org/a%20b/feed%20x.json.sig"},
        {"https://example.org/d/", "https://example.org/d.sig/"},
        {"https://example.org", "https://example.org/.sig"},
    };
    for (const auto& [feed, expected] : cases) {
        SCOPED_TRACE(feed);
        // Compared in encoded form, so that %20 has to survive as written and is neither decoded
        // nor escaped a second time.
        EXPECT_EQ(signatureURL(QUrl(QString::fromLatin1(feed))).toEncoded(), expected);
    }
}

// Accepts one optional sign followed by ASCII digits, read as decimal even with leading zeros.
// Anything else gives 0, including surrounding white space and numbers outside 64 bits, which are
// not clamped: 9223372036854775808 becomes 0 and not the maximum. A result of 0 therefore does not
// tell an unreadable text from a real zero.
TEST(UpdateSettings, BuildNumber) {
    const std::pair<const char*, qint64> cases[] = {
        {"10", 10},
        {"+7", 7},
        {"-3", -3},
        {"007", 7},
        {"9223372036854775807", std::numeric_limits<qint64>::max()},
        {"-9223372036854775808", std::numeric_limits<qint64>::min()},
        {"9223372036854775808", 0},
        {"-9223372036854775809", 0},
        {"99999999999999999999", 0},
        {"1.2.3", 0},
        {"", 0},
        {"+", 0},
        {"-", 0},
        {"+-1", 0},
        {" 5", 0},
        {"5 ", 0},
        {"1e3", 0},
        {"0x10", 0},
        {"\u0663", 0}, // an Arabic-Indic digit
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        // Read as UTF-8 because one row holds a non-ASCII digit; as Latin-1 it would turn into two
        // unrelated characters and the row would no longer test a digit.
        EXPECT_EQ(UpdateChecker::buildNumber(QString::fromUtf8(text)), expected);
    }
}

TEST(UpdateSettings, FeedAddress) {
    const std::pair<const char*, bool> cases[] = {
        {"https://example.org/feed.json", true},
        {"HTTPS://Example.ORG/Feed.json", true},
        {"https://example.org:8443/d/feed.json?ch=beta", true},
        {"http://localhost/feed.json", true},
        {"http://LocalHost:8080/feed.json", true},
        {"HTTP://127.0.0.1/feed.json", true},
        {"http://example.org/feed.json", false},
        {"http://127.0.0.2/feed.json", false},
        {"http://[::1]/feed.json", false},
        {"http://localhost.example.org/feed.json", false},
        {"ftp://example.org/feed.json", false},
        {"file:///srv/feed.json", false},
        {"https:///feed.json", false},
        {"https:feed.json", false},
        {"example.org/feed.json", false},
        {"", false},
        {"https://exa mple.org/feed.json", false},
    };
    for (const auto& [text, accepted] : cases) {
        SCOPED_TRACE(text);
        const auto url = UpdateChecker::validFeedURL(QString::fromLatin1(text));
        // Stops at a mismatch, so the comparison below runs only for addresses that were meant to
        // be accepted.
        ASSERT_EQ(url.has_value(), accepted);
        if (url) {
            // The address must come back unchanged. QUrl lower-cases scheme and host while
            // parsing, on both sides alike, whereas the case of the path is kept and compared.
            EXPECT_EQ(*url, QUrl(QString::fromLatin1(text)));
        }
    }
}

// The page is found relative to the feed: the last path component is replaced by apps/ and the id,
// and the feed's own query is dropped in favour of installed=id:version. For example
// /a/b/feed.json leads to /a/b/apps/pomari/?installed=pomari:1.0.
TEST(UpdateSettings, DownloadPage) {
    struct Case {
        const char* feed;
        const char* id;
        const char* expected;
    };
    // The id appears twice, in the path and in the query, and the row with "my app" checks that
    // its space is escaped in both places.
    const Case cases[] = {
        {"https://example.org/d/feed.json", "pomari",
         "https://example.org/d/apps/pomari/?installed=pomari:1.0"},
        {"https://example.org/d/feed.json?ch=beta&x=1", "pomari",
         "https://example.org/d/apps/pomari/?installed=pomari:1.0"},
        {"https://example.org/feed.json", "pomari",
         "https://example.org/apps/pomari/?installed=pomari:1.0"},
        {"http://127.0.0.1:8080/a/b/feed.json", "pomari",
         "http://127.0.0.1:8080/a/b/apps/pomari/?installed=pomari:1.0"},
        {"https://example.org/d/feed.json", "my app",
         "https://example.org/d/apps/my%20app/?installed=my%20app:1.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.feed);
        const auto page = UpdateChecker::downloadPage(QUrl(QString::fromLatin1(c.feed)),
                                                      QString::fromUtf8(c.id), "1.0");
        // The result is optional, so it must be checked before the next line dereferences it.
        ASSERT_TRUE(page);
        EXPECT_EQ(page->toEncoded(), c.expected);
    }
}

} // namespace
