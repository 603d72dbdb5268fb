// The sound settings over the bus: written as the menu writes them, refused when they cannot be
// used, and followed by the ticking of a running focus period.
#include "ControlFixture.h"

#include "app/FocusSettings.h"
#include "system/EventSound.h"

#include <QDBusVariant>
#include <QDir>
#include <QFile>

namespace {
class SoundProperties : public ControlFixture {
protected:
    // The value is wrapped in a QDBusVariant because Properties.Set takes a variant as its third
    // argument; a bare value would give the call another signature. The reply is returned as it
    // came, so a test can look at an error as well as at a success.
    QDBusMessage set(const QString& name, const QVariant& value) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            ControlService::serviceName, ControlService::objectPath,
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"));
        call << ControlService::interfaceName << name << QVariant::fromValue(QDBusVariant(value));
        return await(client->asyncCall(call));
    }
};

// Each value is written, read back and looked for in the recorded changes. A volume out of range
// is not refused but brought to the nearest limit: 400 reads back as 100 and -1 as 0.
TEST_F(SoundProperties, WrittenValuesAreReadBackAndPublished) {
    PropertiesRecorder recorder;
    ASSERT_TRUE(record(recorder));
    // The file has to exist before its path is written, since the path of a missing file is
    // refused. It can stay empty.
    const QString file = env.path() + QStringLiteral("/chime.oga");
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    const QVariantMap defaults = properties();
    EXPECT_EQ(defaults.value(QStringLiteral("Sound")), QVariant(true));
    EXPECT_EQ(defaults.value(QStringLiteral("EndSound")), QVariant(QStringLiteral("complete")));
    EXPECT_EQ(defaults.value(QStringLiteral("SoundVolume")), QVariant(100));
    EXPECT_EQ(defaults.value(QStringLiteral("Ticking")), QVariant(QStringLiteral("off")));
    EXPECT_EQ(defaults.value(QStringLiteral("TickVolume")), QVariant(30));
    // The cases share one service and run in this order, each writing a value that differs from
    // the one in force: SoundVolume goes from 100 to 40, 100 and 0. Keep that when adding a case,
    // as each one expects a recorded change.
    const struct {
        const char* name;
        QVariant written;
        QVariant read;
    } cases[] = {
        {"Sound", false, false},
        {"EndSound", QStringLiteral("alarm-clock-elapsed"), QStringLiteral("alarm-clock-elapsed")},
        {"EndSound", file, file},
        {"SoundVolume", 40, 40},
        {"SoundVolume", 400, 100},
        {"SoundVolume", -1, 0},
        {"Ticking", QStringLiteral("slow"), QStringLiteral("slow")},
        {"TickVolume", 15, 15},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(
            QStringLiteral("%1 %2").arg(QLatin1String(c.name), c.written.toString()).toStdString());
        const QString name = QString::fromLatin1(c.name);
        // Cleared before the write, so that last() below cannot be a change left by an earlier
        // case.
        recorder.changes.clear();
        const QDBusMessage reply = set(name, c.written);
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        EXPECT_EQ(properties().value(name), c.read);
        ASSERT_FALSE(recorder.changes.isEmpty());
        EXPECT_EQ(recorder.changes.last().value(name), c.read);
    }
    // The path is the last EndSound among the cases, so it is what the stored settings must hold
    // at the end.
    EXPECT_EQ(env.defaults().object(QStringLiteral("endSound")).toString(), file);
}

// A value of the right type that cannot be used is refused with the reason, and nothing
// changes: a file that is not there, a directory, a relative path, an event the theme may not
// have, a ticking that is none of the choices.
TEST_F(SoundProperties, UnusableValuesAreRefusedWithTheReason) {
    const QString missing = env.path() + QStringLiteral("/gone.oga");
    // A reason is compared word for word. An empty one marks a value of the wrong type, text for a
    // volume or a number for a switch, where only the error name is checked.
    const struct {
        const char* name;
        QVariant written;
        QString reason;
    } cases[] = {
        {"EndSound", missing, missing + QStringLiteral(": no such file")},
        {"EndSound", env.path(), env.path() + QStringLiteral(" is a directory")},
        {"EndSound", QStringLiteral("chime.oga"),
         QStringLiteral("EndSound is one of complete, bell, message, alarm-clock-elapsed or the "
                        "absolute path of a sound file, not 'chime.oga'")},
        {"EndSound", QStringLiteral("dialog-warning"),
         QStringLiteral("EndSound is one of complete, bell, message, alarm-clock-elapsed or the "
                        "absolute path of a sound file, not 'dialog-warning'")},
        {"Ticking", QStringLiteral("fast"),
         QStringLiteral("Ticking is one of off, second, slow, not 'fast'")},
        {"SoundVolume", QStringLiteral("50"), {}},
        {"Sound", 1, {}},
    };
    // Taken once for all cases: as each write is refused, the whole property map has to stay equal
    // to it, not just the property named in the call.
    const QVariantMap before = properties();
    for (const auto& c : cases) {
        SCOPED_TRACE(
            QStringLiteral("%1 %2").arg(QLatin1String(c.name), c.written.toString()).toStdString());
        const QDBusMessage reply = set(QString::fromLatin1(c.name), c.written);
        EXPECT_EQ(reply.type(), QDBusMessage::ErrorMessage);
        EXPECT_EQ(reply.errorName(), QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"));
        if (!c.reason.isEmpty()) {
            EXPECT_EQ(reply.errorMessage(), c.reason);
        }
        EXPECT_EQ(properties(), before);
    }
}

// The focus period starts with ticking off, and the setting is switched on and off without
// restarting it. The count is 0 after the first pass(1), 3 after three more with "second", and
// still 3 after one with "off".
TEST_F(SoundProperties, TickingWrittenOverTheBusTicksTheRunningPeriod) {
    int ticks = 0;
    EventSound::setPlayerForTesting([&ticks](const EventSound::Properties&) { ++ticks; });
    app.start(Phase::focus);
    pass(1);
    EXPECT_EQ(ticks, 0);
    ASSERT_EQ(set(QStringLiteral("Ticking"), QStringLiteral("second")).type(),
              QDBusMessage::ReplyMessage);
    for (int i = 0; i < 3; ++i)
        pass(1);
    EXPECT_EQ(ticks, 3);
    ASSERT_EQ(set(QStringLiteral("Ticking"), QStringLiteral("off")).type(),
              QDBusMessage::ReplyMessage);
    pass(1);
    EXPECT_EQ(ticks, 3);
    // The counting player refers to the local ticks, which ends with this function, so an empty
    // player takes its place.
    EventSound::setPlayerForTesting({});
}
} // namespace
