#include "system/EventSound.h"

#include "platform/LazyLibrary.h"

#include <canberra.h>

#include <memory>

namespace {
std::function<void(const QString&)>& playerOverride() {
    static std::function<void(const QString&)> player;
    return player;
}

// Loaded when the first sound plays: libcanberra and its decoders are not loaded at launch.
struct Canberra {
    decltype(&::ca_context_create) ca_context_create = nullptr;
    decltype(&::ca_context_change_props) ca_context_change_props = nullptr;
    decltype(&::ca_context_play) ca_context_play = nullptr;
    decltype(&::ca_context_destroy) ca_context_destroy = nullptr;
};

struct ContextDeleter {
    decltype(&::ca_context_destroy) destroy;
    void operator()(ca_context* context) const { destroy(context); }
};

// Created on first use and kept: opening the audio backend is the slow part.
const Canberra* canberra(ca_context** context) {
    static const Canberra* const f =
        LazyLibrary::load<Canberra>("libcanberra.so.0", [](LazyLibrary& library, Canberra& table) {
            return POMARI_RESOLVE(library, table, ca_context_create) &&
                   POMARI_RESOLVE(library, table, ca_context_change_props) &&
                   POMARI_RESOLVE(library, table, ca_context_play) &&
                   POMARI_RESOLVE(library, table, ca_context_destroy);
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

void EventSound::play(const QString& eventId) {
    if (const auto& player = playerOverride()) {
        player(eventId);
        return;
    }
    ca_context* c = nullptr;
    const Canberra* f = canberra(&c);
    if (c)
        // Without a sound server, device or theme this fails quietly, which is all we want.
        f->ca_context_play(c, 0, CA_PROP_EVENT_ID, eventId.toUtf8().constData(),
                           CA_PROP_EVENT_DESCRIPTION, "Time is up", nullptr);
}

void EventSound::setPlayerForTesting(std::function<void(const QString&)> player) {
    playerOverride() = std::move(player);
}
