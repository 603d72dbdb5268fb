#include "system/EventSound.h"

#include "platform/LazyLibrary.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <canberra.h>

#include <cmath>
#include <memory>

namespace {
std::function<void(const EventSound::Properties&)>& playerOverride() {
    static std::function<void(const EventSound::Properties&)> player;
    return player;
}

// Loaded when the first sound plays: libcanberra and its decoders are not loaded at launch.
struct Canberra {
    decltype(&::ca_context_create) ca_context_create = nullptr;
    decltype(&::ca_context_change_props) ca_context_change_props = nullptr;
    decltype(&::ca_context_play_full) ca_context_play_full = nullptr;
    decltype(&::ca_context_destroy) ca_context_destroy = nullptr;
    decltype(&::ca_proplist_create) ca_proplist_create = nullptr;
    decltype(&::ca_proplist_sets) ca_proplist_sets = nullptr;
    decltype(&::ca_proplist_destroy) ca_proplist_destroy = nullptr;
};

struct ContextDeleter {
    decltype(&::ca_context_destroy) destroy;
    void operator()(ca_context* context) const { destroy(context); }
};

struct ProplistDeleter {
    decltype(&::ca_proplist_destroy) destroy;
    void operator()(ca_proplist* list) const { destroy(list); }
};

// Created on first use and kept: opening the audio backend is the slow part.
const Canberra* canberra(ca_context** context) {
    static const Canberra* const f =
        LazyLibrary::load<Canberra>("libcanberra.so.0", [](LazyLibrary& library, Canberra& table) {
            return POMARI_RESOLVE(library, table, ca_context_create) &&
                   POMARI_RESOLVE(library, table, ca_context_change_props) &&
                   POMARI_RESOLVE(library, table, ca_context_play_full) &&
                   POMARI_RESOLVE(library, table, ca_context_destroy) &&
                   POMARI_RESOLVE(library, table, ca_proplist_create) &&
                   POMARI_RESOLVE(library, table, ca_proplist_sets) &&
                   POMARI_RESOLVE(library, table, ca_proplist_destroy);
        });
    static const std::unique_ptr<ca_context, ContextDeleter> shared = [] {
        ca_context* created = nullptr;
        if (!f || f->ca_context_create(&created) != CA_SUCCESS)
            return std::unique_ptr<ca_context, ContextDeleter>(nullptr, {nullptr});
        f->ca_context_change_props(created, CA_PROP_APPLICATION_NAME, "Pomari",
                                   CA_PROP_APPLICATION_ICON_NAME, "org.pomari.Pomari", nullptr);
        return std::unique_ptr<ca_context, ContextDeleter>(created, {f->ca_context_destroy});
    }();
    *context = shared.get();
    return f;
}
} // namespace

double EventSound::decibels(int volume) {
    if (volume <= 0)
        return -INFINITY;
    if (volume >= fullVolume)
        return 0.0;
    // PulseAudio's software volume is cubic: a slider at v shows v³ of the amplitude.
    return 60.0 * std::log10(static_cast<double>(volume) / fullVolume);
}

EventSound::Properties EventSound::properties(const Sound& sound) {
    if (sound.volume <= 0 || (sound.file.isEmpty() && sound.eventId.isEmpty()))
        return {};
    Properties props;
    // A file is named alone: with an event id as well, a sound cached under that id could be
    // played in its place.
    if (!sound.file.isEmpty())
        props.append({CA_PROP_MEDIA_FILENAME, QFile::encodeName(sound.file)});
    else
        props.append({CA_PROP_EVENT_ID, sound.eventId.toUtf8()});
    props.append({CA_PROP_EVENT_DESCRIPTION, sound.description});
    if (sound.volume < fullVolume)
        props.append({CA_PROP_CANBERRA_VOLUME, QByteArray::number(decibels(sound.volume), 'f', 2)});
    return props;
}

std::optional<QString> EventSound::fileProblem(const QString& path) {
    if (path.isEmpty())
        return QStringLiteral("no file named");
    if (!QDir::isAbsolutePath(path))
        return QStringLiteral("%1 is not an absolute path").arg(path);
    const QFileInfo info(path);
    if (!info.exists())
        return QStringLiteral("%1: no such file").arg(path);
    if (info.isDir())
        return QStringLiteral("%1 is a directory").arg(path);
    // Checked before opening: opening a FIFO to read would wait for a writer.
    if (!info.isFile())
        return QStringLiteral("%1 is not a regular file").arg(path);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("%1 cannot be read: %2").arg(path, file.errorString());
    return std::nullopt;
}

void EventSound::play(const Sound& sound) {
    const Properties props = properties(sound);
    if (props.isEmpty())
        return;
    if (const auto& player = playerOverride()) {
        player(props);
        return;
    }
    ca_context* c = nullptr;
    const Canberra* f = canberra(&c);
    if (!c)
        return;
    ca_proplist* created = nullptr;
    if (f->ca_proplist_create(&created) != CA_SUCCESS)
        return;
    const std::unique_ptr<ca_proplist, ProplistDeleter> list(created, {f->ca_proplist_destroy});
    for (const auto& [key, value] : props)
        f->ca_proplist_sets(list.get(), key.constData(), value.constData());
    // Without a sound server, device or theme, or with a file it cannot decode, this fails
    // quietly, which is all we want.
    f->ca_context_play_full(c, 0, list.get(), nullptr, nullptr);
}

void EventSound::setPlayerForTesting(std::function<void(const Properties&)> player) {
    playerOverride() = std::move(player);
}
