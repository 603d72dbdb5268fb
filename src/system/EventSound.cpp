#include "system/EventSound.h"

#include <canberra.h>

#include <memory>

namespace {
std::function<void(const QString&)>& playerOverride() {
    static std::function<void(const QString&)> player;
    return player;
}

struct ContextDeleter {
    void operator()(ca_context* context) const { ca_context_destroy(context); }
};

// Created on first use and kept: opening the audio backend is the slow part.
ca_context* context() {
    static const std::unique_ptr<ca_context, ContextDeleter> shared = [] {
        ca_context* created = nullptr;
        if (ca_context_create(&created) != CA_SUCCESS)
            created = nullptr;
        if (created)
            ca_context_change_props(created, CA_PROP_APPLICATION_NAME, "Pomari",
                                    CA_PROP_APPLICATION_ICON_NAME, "org.pomari.Pomari", nullptr);
        return std::unique_ptr<ca_context, ContextDeleter>(created);
    }();
    return shared.get();
}
} // namespace

void EventSound::play(const QString& eventId) {
    if (const auto& player = playerOverride()) {
        player(eventId);
        return;
    }
    if (ca_context* c = context())
        // Without a sound server, device or theme this fails quietly, which is all we want.
        ca_context_play(c, 0, CA_PROP_EVENT_ID, eventId.toUtf8().constData(),
                        CA_PROP_EVENT_DESCRIPTION, "Time is up", nullptr);
}

void EventSound::setPlayerForTesting(std::function<void(const QString&)> player) {
    playerOverride() = std::move(player);
}
