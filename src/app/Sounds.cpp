/*
 * Turns the sound settings into values for the player and into menu labels. A leading slash tells
 * a file path from a theme event, here as in FocusSettings. Settings are read at each call, so a
 * sound built earlier keeps its old volume.
 */
#include "app/Sounds.h"

#include "app/FocusSettings.h"
#include "lang/Translate.h"
#include "platform/Bundle.h"

#include <QFileInfo>

EventSound::Sound Sounds::endSound() {
    EventSound::Sound sound;
    sound.volume = static_cast<int>(FocusSettings::soundVolume());
    // Read once, so that the slash test, the file check and the assignment all concern the same
    // text.
    const QString chosen = FocusSettings::endSound();
    if (!chosen.startsWith(u'/'))
        sound.eventId = chosen;
    else if (!EventSound::fileProblem(chosen))
        sound.file = chosen;
    return sound;
}

EventSound::Sound Sounds::tickSound() {
    EventSound::Sound tick =
        EventSound::Sound::fromFile(Bundle::main().path() + QStringLiteral("/sounds/tick.wav"),
                                    static_cast<int>(FocusSettings::tickVolume()));
    tick.description = "Focusing";
    return tick;
}

// Any text other than "second" and "slow" means no ticking.
qint64 Sounds::tickSeconds(const QString& ticking) {
    if (ticking == u"second")
        return 1;
    if (ticking == u"slow")
        return FocusSettings::tickingSlowSeconds;
    return 0;
}

// A path is shown by its file name alone: "/a/ding.wav" gives "ding.wav". "complete" has no test
// of its own and shares the last label with unknown texts.
QString Sounds::title(const QString& endSound) {
    if (endSound.startsWith(u'/'))
        return L(QStringLiteral("Tệp %@"), QFileInfo(endSound).fileName());
    if (endSound == u"bell")
        return L(QStringLiteral("Chuông"));
    if (endSound == u"message")
        return L(QStringLiteral("Tin nhắn"));
    if (endSound == u"alarm-clock-elapsed")
        return L(QStringLiteral("Đồng hồ báo thức"));
    return L(QStringLiteral("Hoàn tất"));
}

QString Sounds::tickingTitle(const QString& ticking) {
    if (ticking == u"second")
        return L(QStringLiteral("Mỗi giây"));
    // The number in the label comes from the constant tickSeconds() uses, so the two cannot
    // disagree.
    if (ticking == u"slow")
        return L(QStringLiteral("Nhẹ, mỗi %d giây"), FocusSettings::tickingSlowSeconds);
    return L(QStringLiteral("Tắt"));
}
