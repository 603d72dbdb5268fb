/*
 * Checks, with GoogleTest, how an EventSound::Sound becomes the properties handed to the sound
 * player, how a volume becomes decibels, and which paths are turned down as sound files. The
 * property and path checks walk tables of named cases; the file cases work on real entries made in
 * a temporary directory that goes when the test ends. No sound is played: the tests compare only
 * returned maps, numbers and messages.
 */
#include "system/EventSound.h"
#include "support/Unprivileged.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include <sys/stat.h>

namespace {
using Properties = EventSound::Properties;

// Takes its own copy, so a sound made from a file can be given an event id as well, and the file
// must still win.
EventSound::Sound withEvent(EventSound::Sound sound) {
    sound.eventId = QStringLiteral("bell");
    return sound;
}

// Volume 1 is the lowest step that still sounds: 0.01 cubed is 0.000001 of the amplitude, and 20 ·
// log10 of that is -120 dB. The changed description shows that the default text gives way.
EventSound::Sound quietest() {
    EventSound::Sound sound = EventSound::Sound::event(QStringLiteral("complete"), 1);
    sound.description = "Focusing";
    return sound;
}

// The volume appears only below full, as text with two decimals: 75 % gives 60 · log10(0.75) =
// -7.496, so "-7.50". At 0 %, or with neither event nor file, the whole map is empty.
TEST(EventSoundProperties, NameTheEventOrTheFileAndTheVolumeBelowFull) {
    const struct {
        const char* name;
        EventSound::Sound sound;
        Properties expected;
    } cases[] = {
        {"default", {}, {{"event.id", "complete"}, {"event.description", "Time is up"}}},
        {"event at 75 %",
         EventSound::Sound::event(QStringLiteral("alarm-clock-elapsed"), 75),
         {{"event.id", "alarm-clock-elapsed"},
          {"event.description", "Time is up"},
          {"canberra.volume", "-7.50"}}},
        // A file is named alone: an event id beside it could play a cached sample instead.
        {"file with an event id",
         withEvent(EventSound::Sound::fromFile(QStringLiteral("/srv/a b/ding.wav"))),
         {{"media.filename", "/srv/a b/ding.wav"}, {"event.description", "Time is up"}}},
        {"quietest",
         quietest(),
         {{"event.id", "complete"},
          {"event.description", "Focusing"},
          {"canberra.volume", "-120.00"}}},
        {"above full is full",
         EventSound::Sound::event(QStringLiteral("complete"), 150),
         {{"event.id", "complete"}, {"event.description", "Time is up"}}},
        {"silent", EventSound::Sound::event(QStringLiteral("complete"), 0), {}},
        {"nothing named", EventSound::Sound::event({}), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(EventSound::properties(c.sound), c.expected);
    }
}

// The desktop's sliders are cubic: a volume of v % is v³ of the amplitude.
TEST(EventSoundProperties, VolumeFollowsTheSlidersScale) {
    EXPECT_DOUBLE_EQ(EventSound::decibels(100), 0.0);
    // Half way is 0.5 cubed, 0.125 of the amplitude, or about -18.06 dB.
    EXPECT_NEAR(EventSound::decibels(50), 20.0 * std::log10(0.125), 1e-9);
    EXPECT_NEAR(EventSound::decibels(10), -60.0, 1e-9);
    // The logarithm of zero has no finite value, so callers must handle silence before formatting
    // a number.
    EXPECT_TRUE(std::isinf(EventSound::decibels(0)));
}

// Uses EXPECT because ASSERT returns without a value and so does not compile in a function that
// returns a QString.
QString soundFile(const QTemporaryDir& dir, const QString& name,
                  QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner) {
    QFile f(dir.filePath(name));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("RIFF");
    f.close();
    f.setPermissions(permissions);
    return f.fileName();
}

TEST(EventSoundFile, OnlyAReadableRegularFileByAbsolutePathPlays) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString readable = soundFile(dir, QStringLiteral("chime.wav"));
    const QString link = dir.filePath(QStringLiteral("link.wav"));
    ASSERT_TRUE(QFile::link(readable, link));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("sounds")));
    const QString fifo = dir.filePath(QStringLiteral("pipe"));
    // Mode 0644 lets the owner read the pipe, so its kind is what gets it refused, not its
    // permissions.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);

    const struct {
        const char* name;
        QString path;
        std::optional<QString> problem;
    } cases[] = {
        {"readable", readable, std::nullopt},
        {"link to a readable file", link, std::nullopt},
        {"missing", dir.filePath(QStringLiteral("gone.wav")),
         dir.filePath("gone.wav") + QStringLiteral(": no such file")},
        {"directory", dir.filePath(QStringLiteral("sounds")),
         dir.filePath(QStringLiteral("sounds")) + QStringLiteral(" is a directory")},
        // Opening it to read would wait for a writer.
        {"fifo", fifo, fifo + QStringLiteral(" is not a regular file")},
        {"relative", QStringLiteral("chime.wav"),
         QStringLiteral("chime.wav is not an absolute path")},
        {"empty", QString(), QStringLiteral("no file named")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(EventSound::fileProblem(c.path), c.problem);
    }
}

TEST(EventSoundFile, AFileThatCannotBeReadIsRefused) {
    // Permissions do not bind the superuser: as root, the case runs as the user nobody.
    if (const auto status = rerunUnprivileged()) {
        EXPECT_EQ(*status, 0) << "as the user nobody";
        // The rerun has already given the verdict; going on as root would open the file despite
        // its mode and fail the test.
        return;
    }
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString unreadable =
        soundFile(dir, QStringLiteral("secret.wav"), QFile::WriteOwner | QFile::WriteUser);
    const std::optional<QString> problem = EventSound::fileProblem(unreadable);
    // Must stop here when empty, since the next check dereferences it.
    ASSERT_TRUE(problem.has_value());
    // Only the start is compared; the reason after the colon is left open.
    EXPECT_TRUE(problem->startsWith(unreadable + QStringLiteral(" cannot be read: ")))
        << problem->toStdString();
}
} // namespace
