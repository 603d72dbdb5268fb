#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <optional>
#include <utility>

// The sounds Pomari plays itself, through the desktop's sound server: the end of a phase (a
// notification server is asked to play none) and the ticking during a focus period.
namespace EventSound {
// The sound theme's event id of the end of a phase.
inline constexpr auto complete = "complete";
// The loudest volume, where the sound plays as it was recorded.
inline constexpr int fullVolume = 100;

// What to play: an event of the sound theme or a sound file, at a volume.
struct Sound {
    // The sound theme's event id; played when there is no file.
    QString eventId = QString::fromLatin1(complete);
    // An absolute path to a sound file, played in place of the event.
    QString file;
    // 0–100, on the scale of the desktop's volume sliders; 0 plays nothing.
    int volume = fullVolume;
    // What the sound stands for, as the sound server lists its streams.
    QByteArray description = "Time is up";

    static Sound event(QString id, int volume = fullVolume) {
        Sound sound;
        sound.eventId = std::move(id);
        sound.volume = volume;
        return sound;
    }
    static Sound fromFile(QString path, int volume = fullVolume) {
        Sound sound;
        sound.file = std::move(path);
        sound.volume = volume;
        return sound;
    }
    friend bool operator==(const Sound&, const Sound&) = default;
};

// libcanberra's properties, in order, for playing the sound: the event's id or the file's
// name, the description, and the volume in decibels where it is below full. Empty when
// nothing is to be heard.
using Properties = QList<std::pair<QByteArray, QByteArray>>;
Properties properties(const Sound& sound);
// A volume of 0–100 % in decibels of libcanberra's (and PulseAudio's) scale, where the
// desktop's sliders are cubic: 50 % is a slider at half, not half the amplitude.
double decibels(int volume);

// Why a path cannot be played as a sound file: it names no file, a directory or something else
// that is not a regular file, or a file that cannot be opened for reading; nothing when it
// can. Relative paths are refused, since nothing says what they are relative to.
std::optional<QString> fileProblem(const QString& path);

// Plays a sound through the desktop's sound server; silently nothing without a server, device
// or theme, or with a file that cannot be read.
void play(const Sound& sound = {});
// Replaces the player (tests), which is then given the properties of every sound played; an
// empty function restores the real one.
void setPlayerForTesting(std::function<void(const Properties& properties)> player);
} // namespace EventSound
