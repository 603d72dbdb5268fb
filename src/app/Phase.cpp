#include "app/Phase.h"

#include "lang/Translate.h"

#include <array>

namespace {
struct PhaseInfo {
    Phase phase;
    const char16_t* raw;
    const char16_t* title;
};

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
