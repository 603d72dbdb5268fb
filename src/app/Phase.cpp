/*
 * Translates phases and phase events between their enum values and their texts. Going from enum to
 * text indexes a constant table by the enum's number; going back searches the same table, so both
 * directions share one spelling. Display texts pass through L at each call, while raw names and
 * command words are never translated.
 */
#include "app/Phase.h"

#include "lang/Translate.h"

#include <array>

namespace {
// Holds pointers to literals so that the table can be constexpr; a QString is made only when asked
// for. The title is the untranslated source text.
struct PhaseInfo {
    Phase phase;
    const char16_t* raw;
    const char16_t* title;
};

// Rows must follow the order of the Phase enumerators, since infoOf uses the value as index:
// shortBreak is 2 and takes the third row. A new phase needs its row at the matching place.
constexpr std::array<PhaseInfo, 4> phases{{
    {Phase::idle, u"idle", u"Sẵn sàng"},
    {Phase::focus, u"focus", u"Đang tập trung"},
    {Phase::shortBreak, u"shortBreak", u"Nghỉ ngắn"},
    {Phase::longBreak, u"longBreak", u"Nghỉ dài"},
}};

const PhaseInfo& infoOf(Phase phase) {
    return phases[static_cast<std::size_t>(phase)];
}
} // namespace

QString rawValue(Phase phase) {
    return QString::fromUtf16(infoOf(phase).raw);
}

// The match is exact, so "Focus" gives nothing.
std::optional<Phase> phaseFromRawValue(const QString& raw) {
    for (const auto& info : phases)
        if (raw == QStringView(info.raw))
            return info.phase;
    return std::nullopt;
}

QString title(Phase phase) {
    return L(QString::fromUtf16(infoOf(phase).title));
}

std::optional<QString> nextPhaseText(Phase next) {
    switch (next) {
    case Phase::focus:
        return L(QStringLiteral("Tiếp theo: phiên tập trung"));
    case Phase::shortBreak:
        return L(QStringLiteral("Tiếp theo: nghỉ ngắn"));
    case Phase::longBreak:
        return L(QStringLiteral("Tiếp theo: nghỉ dài"));
    case Phase::idle:
        break;
    }
    return std::nullopt;
}

namespace {
struct EventInfo {
    PhaseEvent event;
    const char16_t* raw;
    const char16_t* word;
};

// Ordered like PhaseEvent, for the same reason as the phase table.
constexpr std::array<EventInfo, 6> events{{
    {PhaseEvent::focusStart, u"focusStart", u"focus-start"},
    {PhaseEvent::focusPause, u"focusPause", u"focus-pause"},
    {PhaseEvent::focusResume, u"focusResume", u"focus-resume"},
    {PhaseEvent::focusEnd, u"focusEnd", u"focus-end"},
    {PhaseEvent::breakStart, u"breakStart", u"break-start"},
    {PhaseEvent::breakEnd, u"breakEnd", u"break-end"},
}};

const EventInfo& infoOf(PhaseEvent event) {
    return events[static_cast<std::size_t>(event)];
}
} // namespace

QString rawValue(PhaseEvent event) {
    return QString::fromUtf16(infoOf(event).raw);
}

QString commandWord(PhaseEvent event) {
    return QString::fromUtf16(infoOf(event).word);
}

// Accepts both spellings: "focusPause" and "focus-pause" give the same event. Case must match.
std::optional<PhaseEvent> phaseEventFromName(const QString& name) {
    for (const auto& info : events)
        if (name == QStringView(info.raw) || name == QStringView(info.word))
            return info.event;
    return std::nullopt;
}
