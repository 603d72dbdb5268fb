// libFuzzer target for the update feed: the decoder, the choice of the newest version, and the
// public-key and signature-file checks, all of which read bytes from the network or settings.

#include "updater/Feed.h"

#include <QByteArray>
#include <QJsonValue>
#include <QString>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void require(bool condition) {
    if (!condition)
        std::abort();
}

void checkNewest(const Feed& feed) {
    for (auto app = feed.apps.cbegin(); app != feed.apps.cend(); ++app) {
        const bool firstWithId = std::none_of(
            feed.apps.cbegin(), app, [&](const App& other) { return other.id == app->id; });
        if (!firstWithId)
            continue;
        const auto newest = newestVersion(feed, app->id);
        require(newest.has_value() == !app->versions.isEmpty());
        if (!newest)
            continue;
        // The highest build, and the first listed among equals.
        const auto first = std::find_if(app->versions.cbegin(), app->versions.cend(),
                                        [&](const Version& v) { return v.build == newest->build; });
        require(first != app->versions.cend() && *first == *newest);
        for (const Version& version : app->versions)
            require(version.build <= newest->build);
        notesFor(*newest, QStringLiteral("en"));
        notesFor(*newest, QStringLiteral("vi"));
    }
}

// The RFC 8032 test key: any valid point will do, the input is never signed with it.
const PublicKey& fixedKey() {
    static const PublicKey key = [] {
        const auto parsed = publicKeyFromSetting(
            QJsonValue(QStringLiteral("11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=")));
        require(parsed.has_value());
        return *parsed;
    }();
    return key;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    QString error;
    const auto feed = decodeFeed(bytes, &error);
    require(feed.has_value() == error.isEmpty());
    if (feed) {
        require(decodeFeed(bytes) == feed);
        checkNewest(*feed);
    }

    const auto key = publicKeyFromSetting(QJsonValue(QString::fromUtf8(bytes)));
    verifySignatureFile(bytes, bytes, key ? *key : fixedKey());
    return 0;
}
