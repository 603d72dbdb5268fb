#include "platform/Defaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {
class DefaultsStore : public ::testing::Test {
protected:
    QString file() const { return dir.path() + QStringLiteral("/pomari/defaults.json"); }
    void writeRaw(const QByteArray& bytes) {
        QDir().mkpath(dir.path() + QStringLiteral("/pomari"));
        QSaveFile f(file());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        ASSERT_TRUE(f.commit());
    }
    QByteArray readRaw() const {
        QFile f(file());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QStringList asideFiles() const {
        return QDir(dir.path() + QStringLiteral("/pomari"))
            .entryList({QStringLiteral("defaults.json.corrupt-*")}, QDir::Files);
    }

    QTemporaryDir dir;
};

TEST_F(DefaultsStore, KeepsTypesAcrossARelaunch) {
    {
        Defaults d(file());
        d.setInteger(QStringLiteral("focus"), 30);
        d.setBool(QStringLiteral("sound"), false);
        d.setObject(QStringLiteral("PomLanguage"), QStringLiteral("en"));
        d.setObject(QStringLiteral("minutesByDay"),
                    QJsonObject{{QStringLiteral("2026-03-10"), 25}});
        d.setObject(QStringLiteral("AppleLanguages"), QJsonArray{QStringLiteral("en")});
        d.setInteger(QStringLiteral("big"), std::numeric_limits<qint64>::max());
    }
    Defaults d(file());
    const QJsonValue focus = d.object(QStringLiteral("focus"));
    EXPECT_TRUE(focus.isDouble());
    EXPECT_EQ(focus.toInteger(), 30);
    EXPECT_TRUE(d.object(QStringLiteral("sound")).isBool());
    EXPECT_EQ(d.string(QStringLiteral("PomLanguage")), QStringLiteral("en"));
    EXPECT_EQ(d.dictionary(QStringLiteral("minutesByDay"))->value(QStringLiteral("2026-03-10")),
              QJsonValue(25));
    EXPECT_TRUE(d.object(QStringLiteral("AppleLanguages")).isArray());
    EXPECT_EQ(d.object(QStringLiteral("big")).toInteger(), std::numeric_limits<qint64>::max());
    EXPECT_TRUE(d.object(QStringLiteral("missing")).isUndefined());
    EXPECT_FALSE(d.string(QStringLiteral("focus")).has_value());
    EXPECT_FALSE(d.dictionary(QStringLiteral("focus")).has_value());
}

TEST_F(DefaultsStore, RemoveDeletesOnlyThatKey) {
    Defaults d(file());
    d.setInteger(QStringLiteral("a"), 1);
    d.setInteger(QStringLiteral("b"), 2);
    d.remove(QStringLiteral("a"));
    Defaults again(file());
    EXPECT_TRUE(again.object(QStringLiteral("a")).isUndefined());
    EXPECT_EQ(again.object(QStringLiteral("b")).toInteger(), 2);
}

TEST_F(DefaultsStore, SeesAChangeMadeByAnotherProgram) {
    Defaults d(file());
    d.setInteger(QStringLiteral("focus"), 30);
    EXPECT_EQ(d.object(QStringLiteral("focus")).toInteger(), 30);

    // Another program rewrites the file in place within the same tick of the file system's
    // clock: same size, same modification time, only the content differs.
    const QDateTime stamp = QFileInfo(file()).lastModified();
    QByteArray bytes = readRaw();
    bytes.replace("30", "45");
    QFile f(file());
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    f.write(bytes);
    f.flush();
    f.setFileTime(stamp, QFileDevice::FileModificationTime);
    f.close();
    EXPECT_EQ(d.object(QStringLiteral("focus")).toInteger(), 45);

    // A write after the outside change keeps what the other program wrote.
    d.setBool(QStringLiteral("sound"), true);
    Defaults fresh(file());
    EXPECT_EQ(fresh.object(QStringLiteral("focus")).toInteger(), 45);
}

TEST_F(DefaultsStore, SeesAnOlderFileReplacingTheCurrentOne) {
    Defaults d(file());
    d.setInteger(QStringLiteral("focus"), 30);
    // A restored backup: other content and a modification time long past.
    writeRaw(QByteArrayLiteral("{\"focus\": 50, \"long\": 20}"));
    QFile f(file());
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    f.setFileTime(QDateTime::currentDateTime().addDays(-30), QFileDevice::FileModificationTime);
    f.close();
    EXPECT_EQ(d.object(QStringLiteral("focus")).toInteger(), 50);
    EXPECT_EQ(d.object(QStringLiteral("long")).toInteger(), 20);
}

TEST_F(DefaultsStore, UnreadableFileIsMovedAsideBeforeTheFirstWrite) {
    const QByteArray broken = QByteArrayLiteral("{\"minutesByDay\": {\"2026-03-10\": 25}");
    writeRaw(broken);
    Defaults d(file());
    EXPECT_TRUE(d.object(QStringLiteral("minutesByDay")).isUndefined());
    EXPECT_TRUE(asideFiles().isEmpty()) << "reading alone must not touch the file";
    EXPECT_EQ(readRaw(), broken);

    d.setInteger(QStringLiteral("focus"), 20);
    const QStringList aside = asideFiles();
    ASSERT_EQ(aside.size(), 1);
    QFile kept(dir.path() + QStringLiteral("/pomari/") + aside.first());
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), broken);
    EXPECT_EQ(QJsonDocument::fromJson(readRaw()).object().value(QStringLiteral("focus")),
              QJsonValue(20));
}

TEST_F(DefaultsStore, TopLevelThatIsNotAnObjectCountsAsUnreadable) {
    writeRaw(QByteArrayLiteral("[1, 2, 3]"));
    Defaults d(file());
    d.setBool(QStringLiteral("sound"), false);
    EXPECT_EQ(asideFiles().size(), 1);
}

TEST_F(DefaultsStore, WriteLeavesNoTemporaryFilesBehind) {
    Defaults d(file());
    for (int i = 0; i < 5; ++i)
        d.setInteger(QStringLiteral("focus"), i + 1);
    const QStringList files = QDir(dir.path() + QStringLiteral("/pomari")).entryList(QDir::Files);
    EXPECT_EQ(files, QStringList{QStringLiteral("defaults.json")});
}
} // namespace
