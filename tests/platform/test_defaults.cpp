#include "platform/Defaults.h"
#include "support/FileReplacements.h"
#include "support/Unprivileged.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <functional>
#include <optional>
#include <ostream>
#include <utility>

// GoogleTest finds this by argument-dependent lookup when a check fails. `QString` lives in the
// global namespace, so the function must stay there too; inside the unnamed namespace below it
// would not be found and a failed comparison would not print as readable text.
void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace {
// GoogleTest builds a new fixture for each test, so no file carries over from one test to the
// next.
class DefaultsStore : public ::testing::Test {
protected:
    // Only names the path. The directory `pomari` does not exist until `writeRaw` or a store
    // creates it, so a test that starts with a setter also covers the creation of the directory.
    QString file() const { return dir.path() + QStringLiteral("/pomari/defaults.json"); }
    // `QSaveFile` writes a temporary file and renames it over the target in `commit`, so this
    // replaces the file instead of changing it in place. A failed ASSERT here leaves only this
    // helper, not the calling test.
    void writeRaw(const QByteArray& bytes) {
        QDir().mkpath(dir.path() + QStringLiteral("/pomari"));
        QSaveFile f(file());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        ASSERT_TRUE(f.commit());
    }
    // A file that is missing or cannot be opened gives the same empty array as an empty file, so
    // before and after can be compared even where no store file exists.
    QByteArray readRaw() const {
        QFile f(file());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // `QDir::System` is needed to list a FIFO, and `AllEntries` to list a directory: either may
    // stand at the store's path and end up under the aside name.
    QStringList asideFiles() const {
        return QDir(dir.path() + QStringLiteral("/pomari"))
            .entryList({QStringLiteral("defaults.json.corrupt-*")},
                       QDir::AllEntries | QDir::System | QDir::Hidden);
    }

    QTemporaryDir dir;
};

TEST_F(DefaultsStore, KeepsTypesAcrossARelaunch) {
    {
        // The inner scope ends this store before the next one is built, so the values below come
        // from the file.
        Defaults d(file());
        d.setInteger(QStringLiteral("focus"), 30);
        d.setBool(QStringLiteral("sound"), false);
        d.setObject(QStringLiteral("PomLanguage"), QStringLiteral("en"));
        d.setObject(QStringLiteral("minutesByDay"),
                    QJsonObject{{QStringLiteral("2026-03-10"), 25}});
        d.setObject(QStringLiteral("AppleLanguages"), QJsonArray{QStringLiteral("en")});
        // 9223372036854775807 does not fit the 53-bit mantissa of a double, which would round it
        // to 2^63. Reading it back exactly shows that integers are not passed through a double on
        // the way.
        d.setInteger(QStringLiteral("big"), std::numeric_limits<qint64>::max());
    }
    Defaults d(file());
    const QJsonValue focus = d.object(QStringLiteral("focus"));
    // `QJsonValue` has a single number type, so `isDouble` is true for an integer as well. What
    // matters is that 30 did not come back as a string or a bool.
    EXPECT_TRUE(focus.isDouble());
    EXPECT_EQ(focus.toInteger(), 30);
    EXPECT_TRUE(d.object(QStringLiteral("sound")).isBool());
    EXPECT_EQ(d.string(QStringLiteral("PomLanguage")), QStringLiteral("en"));
    EXPECT_EQ(d.dictionary(QStringLiteral("minutesByDay"))->value(QStringLiteral("2026-03-10")),
              QJsonValue(25));
    EXPECT_TRUE(d.object(QStringLiteral("AppleLanguages")).isArray());
    EXPECT_EQ(d.object(QStringLiteral("big")).toInteger(), std::numeric_limits<qint64>::max());
    EXPECT_TRUE(d.object(QStringLiteral("missing")).isUndefined());
    // The typed getters do not convert: the number under `focus` gives an empty optional from
    // `string` and `dictionary`, not "30" or an empty object.
    EXPECT_FALSE(d.string(QStringLiteral("focus")).has_value());
    EXPECT_FALSE(d.dictionary(QStringLiteral("focus")).has_value());
}

TEST_F(DefaultsStore, RemoveDeletesOnlyThatKey) {
    Defaults d(file());
    d.setInteger(QStringLiteral("a"), 1);
    d.setInteger(QStringLiteral("b"), 2);
    d.remove(QStringLiteral("a"));
    // Read through a second store, so the removal must have reached the file and not just the
    // memory of `d`.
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
    // Both texts are two characters long, so the size stays the same.
    bytes.replace("30", "45");
    // `ReadWrite` does not truncate, and the write starts at offset 0, so the same inode gets new
    // content. A store that compared only inode, size and modification time would still answer 30.
    QFile f(file());
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    f.write(bytes);
    // The bytes must leave the buffer before the time is set; written later, at `close`, they
    // would move the modification time again.
    f.flush();
    f.setFileTime(stamp, QFileDevice::FileModificationTime);
    f.close();
    EXPECT_EQ(d.object(QStringLiteral("focus")).toInteger(), 45);

    // A write after the outside change keeps what the other program wrote.
    d.setBool(QStringLiteral("sound"), true);
    // Had `d` written from stale memory, setting `sound` would have put 30 back into the file.
    Defaults fresh(file());
    EXPECT_EQ(fresh.object(QStringLiteral("focus")).toInteger(), 45);
}

// What readers derive from a value (the statistics check their whole dictionaries once per
// state of the store) holds while the revision stays; a file read again with the same bytes is
// the same state.
TEST_F(DefaultsStore, TheRevisionMovesOnlyWhenWhatTheStoreHoldsMayHaveChanged) {
    Defaults d(file());
    d.setInteger(QStringLiteral("focus"), 30);
    const quint64 written = d.revision();
    // Just written, so every read looks at the file again; its bytes have not changed.
    EXPECT_EQ(d.object(QStringLiteral("focus")).toInteger(), 30);
    EXPECT_EQ(d.object(QStringLiteral("focus")).toInteger(), 30);
    EXPECT_EQ(d.revision(), written);

    d.setInteger(QStringLiteral("short"), 5);
    // Taken after the store's own write, so the later comparison with it can only be moved by the
    // outside change.
    const quint64 set = d.revision();
    EXPECT_NE(set, written);

    // Another program's change of the same size, in the same tick of the file's clock.
    QByteArray bytes = readRaw();
    bytes.replace("30", "45");
    const QDateTime stamp = QFileInfo(file()).lastModified();
    // Unlike the in-place change in the test before, this goes through a rename and gives the path
    // a new inode. The rename also brings a new modification time, which is why the file is opened
    // again below to put `stamp` back.
    writeRaw(bytes);
    QFile f(file());
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    f.setFileTime(stamp, QFileDevice::FileModificationTime);
    f.close();
    EXPECT_EQ(d.object(QStringLiteral("focus")).toInteger(), 45);
    EXPECT_NE(d.revision(), set);

    // Two stores never share a revision.
    Defaults other(file());
    EXPECT_EQ(other.object(QStringLiteral("focus")).toInteger(), 45);
    EXPECT_NE(other.revision(), d.revision());
}

// A long history makes every reading dear: the file is read when its identity moved, or once a
// turn of the event loop while it may still change unseen within one tick of its clock, and
// parsed only when its bytes changed.
TEST_F(DefaultsStore, ReadsTheFileOncePerChangeAndParsesItOncePerChangeOfItsBytes) {
    writeRaw(QByteArrayLiteral("{\"focus\": 30}"));
    Defaults d(file());
    EXPECT_EQ(d.object(QStringLiteral("focus")).toInteger(), 30);
    EXPECT_EQ(d.object(QStringLiteral("short")), QJsonValue(QJsonValue::Undefined));
    EXPECT_EQ(d.counts().reads, 1u);
    EXPECT_EQ(d.counts().parses, 1u);

    // Just written, in the same turn: this store's own bytes need no reading.
    d.setInteger(QStringLiteral("short"), 5);
    EXPECT_EQ(d.object(QStringLiteral("short")).toInteger(), 5);
    EXPECT_EQ(d.counts().reads, 1u);
    EXPECT_EQ(d.counts().writes, 1u);
    // The next turns read it again while it is fresh, and find the same bytes.
    QCoreApplication::processEvents();
    EXPECT_EQ(d.object(QStringLiteral("focus")).toInteger(), 30);
    EXPECT_EQ(d.object(QStringLiteral("short")).toInteger(), 5);
    EXPECT_EQ(d.counts().reads, 2u);
    EXPECT_EQ(d.counts().parses, 1u);

    // Another program rewrites it in place in the next turn, same size, its times put back:
    // seen, and parsed once.
    QCoreApplication::processEvents();
    QByteArray bytes = readRaw();
    bytes.replace("30", "45");
    struct stat before = {};
    ASSERT_EQ(::stat(QFile::encodeName(file()).constData(), &before), 0);
    {
        QFile f(file());
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        f.write(bytes);
    }
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(file()).constData(), times, 0), 0);
    EXPECT_EQ(d.object(QStringLiteral("focus")).toInteger(), 45);
    EXPECT_EQ(d.object(QStringLiteral("focus")).toInteger(), 45);
    EXPECT_EQ(d.counts().reads, 3u);
    EXPECT_EQ(d.counts().parses, 2u);

    // Long settled: nothing is read however often it is asked, in any turn.
    const timespec old[2] = {{std::time(nullptr) - 3600, 0}, {std::time(nullptr) - 3600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(file()).constData(), old, 0), 0);
    EXPECT_EQ(d.object(QStringLiteral("focus")).toInteger(), 45);
    const quint64 reads = d.counts().reads;
    for (int turn = 0; turn < 3; ++turn) {
        QCoreApplication::processEvents();
        EXPECT_EQ(d.object(QStringLiteral("focus")).toInteger(), 45);
    }
    EXPECT_EQ(d.counts().reads, reads);
    EXPECT_EQ(d.counts().parses, 2u);

    // Replaced by rename within the same turn: seen at once.
    bytes.replace("45", "50");
    writeRaw(bytes);
    EXPECT_EQ(d.object(QStringLiteral("focus")).toInteger(), 50);
    EXPECT_EQ(d.counts().parses, 3u);
}

TEST_F(DefaultsStore, SeesAnOlderFileReplacingTheCurrentOne) {
    // The check for a change must ask whether the file differs, not whether it is newer: with a
    // time 30 days back, a "newer than" test would keep answering 30 instead of 50.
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

TEST_F(DefaultsStore, AnUnreadableFileIsKeptInACopyAndTheUserToldOnce) {
    QList<std::pair<QString, QString>> told;
    const auto tell = [&told](const QString& path, const QString& copy) {
        told.append({path, copy});
    };
    Defaults::setUnreadableHandler(tell);
    told.clear(); // reports of earlier stores
    const QByteArray broken = QByteArrayLiteral("{\"minutesByDay\": {\"2026-03-10\": 25}");
    writeRaw(broken);
    Defaults d(file());
    EXPECT_TRUE(d.object(QStringLiteral("minutesByDay")).isUndefined());
    EXPECT_TRUE(d.object(QStringLiteral("focus")).isUndefined());
    EXPECT_EQ(readRaw(), broken) << "reading alone must not change the file";
    QStringList aside = asideFiles();
    ASSERT_EQ(aside.size(), 1);
    const QString copyPath = dir.path() + QStringLiteral("/pomari/") + aside.first();
    ASSERT_EQ(told.size(), 1);
    EXPECT_EQ(told.first().first, file());
    EXPECT_EQ(told.first().second, copyPath);
    QFile kept(copyPath);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), broken);

    // The first write replaces the file; the copy already holds what it had.
    d.setInteger(QStringLiteral("focus"), 20);
    d.setInteger(QStringLiteral("short"), 5);
    EXPECT_EQ(asideFiles(), aside);
    EXPECT_EQ(told.size(), 1);
    EXPECT_EQ(QJsonDocument::fromJson(readRaw()).object().value(QStringLiteral("focus")),
              QJsonValue(20));

    // What cannot be copied is told all the same, without a copy.
    QFile::remove(file());
    QDir().mkpath(file());
    Defaults other(file());
    EXPECT_TRUE(other.object(QStringLiteral("focus")).isUndefined());
    ASSERT_EQ(told.size(), 2);
    EXPECT_TRUE(told.last().second.isEmpty());
    Defaults::setUnreadableHandler({});
}

TEST_F(DefaultsStore, AReportMadeBeforeAnyoneListensIsDeliveredLater) {
    // With no handler set, the report made by the read below has to wait inside `Defaults` until
    // one is installed.
    Defaults::setUnreadableHandler({});
    writeRaw(QByteArrayLiteral("not json"));
    Defaults d(file());
    d.object(QStringLiteral("focus"));
    QStringList told;
    Defaults::setUnreadableHandler([&told](const QString& path, const QString&) { told << path; });
    // Checks for this path and not for a count, since reports from stores of earlier tests may be
    // delivered along with it.
    EXPECT_TRUE(told.contains(file()));
    Defaults::setUnreadableHandler({});
}

TEST_F(DefaultsStore, TopLevelThatIsNotAnObjectCountsAsUnreadable) {
    // Valid JSON, but an array has no keys. Here the first use is a write instead of a read, and
    // the old content must be set aside in that case too.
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
    EXPECT_EQ(files,
              (QStringList{QStringLiteral("defaults.json"), QStringLiteral("defaults.json.lock")}));
}
} // namespace

// ---- failures of the file system ----

namespace {

// A tmpfs of its own, for a full or a read-only file system. Mounting needs the right to mount
// (CI runs as root); without it the tests that need one skip.
class ScratchFileSystem {
public:
    // Mounts over the temporary directory itself, so `dir()` names the root of the tmpfs. A
    // failure is only recorded; callers must ask `mounted()` before they use it.
    explicit ScratchFileSystem(const char* options) {
        m_mounted = m_dir.isValid() && ::mount("pomari-test", path().constData(), "tmpfs",
                                               MS_NOSUID | MS_NODEV, options) == 0;
    }
    // Runs before `m_dir` is destroyed, so the directory is free of the mount when `QTemporaryDir`
    // removes it. `MNT_DETACH` lets the unmount succeed even while a file on it is still open.
    ~ScratchFileSystem() {
        if (m_mounted)
            ::umount2(path().constData(), MNT_DETACH);
    }
    // The mount has one owner; a copy would unmount the same path a second time.
    ScratchFileSystem(const ScratchFileSystem&) = delete;
    ScratchFileSystem& operator=(const ScratchFileSystem&) = delete;

    bool mounted() const { return m_mounted; }
    QString dir() const { return m_dir.path(); }
    // A remount takes neither source nor type, hence the null pointers. The other flags are
    // repeated because a remount sets the flags anew and would drop those left out.
    bool remountReadOnly() {
        return ::mount(nullptr, path().constData(), nullptr,
                       MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) == 0;
    }
    // Fills what is left of the file system.
    void fill() {
        // Unbuffered, so that `write` itself returns the short count when space runs out; with a
        // buffer the loops would learn of it too late.
        QFile filler(dir() + QStringLiteral("/filler"));
        if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            return;
        // Blocks of 512 bytes take the bulk. Once one is refused or written short, single bytes
        // use up any rest that is smaller than a block.
        const QByteArray block(512, 'x');
        while (filler.write(block) == block.size()) {
        }
        const QByteArray byte(1, 'x');
        while (filler.write(byte) == 1) {
        }
    }

private:
    // Returns a temporary, so `constData()` on it is valid only within the call expression that
    // uses it.
    QByteArray path() const { return QFile::encodeName(m_dir.path()); }
    QTemporaryDir m_dir;
    bool m_mounted = false;
};

// Every report of the store's failure handler during its lifetime.
struct FailureLog {
    // The handler keeps `this`, so the log must stay where it was built. It replaces any handler
    // set before, and the destructor leaves none instead of restoring the old one.
    FailureLog() {
        Defaults::setFailureHandler([this](const QString& path, const QString& reason) {
            reports.push_back({path, reason});
        });
    }
    ~FailureLog() { Defaults::setFailureHandler({}); }
    std::vector<std::pair<QString, QString>> reports;
};

// The files beside the store other than itself, its lock and what was moved aside.
QStringList strayFiles(const QString& dir) {
    QStringList found;
    for (const QString& name :
         QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        if (name != u"defaults.json" && name != u"defaults.json.lock" &&
            !name.startsWith(u"defaults.json.corrupt-") && name != u"filler")
            found << name;
    }
    return found;
}

// Tests compare the file with these exact bytes. `focus` is 25, unlike the values set later, and
// `minutesByDay` shows that a key which a test does not touch is kept.
const QByteArray oldStore =
    "{\n    \"focus\": 25,\n    \"minutesByDay\": {\"2026-03-10\": 50}\n}\n";
// Plain ASCII, so it takes 4000 bytes in the file, four times the limit that the next test sets.
const QString bigText(4000, u'y');

TEST_F(DefaultsStore, AFailedWriteLeavesTheFileAsItWas) {
    // A file-size limit makes the kernel refuse the bytes past it, as a full disk does, once
    // they leave the write buffer.
    writeRaw(oldStore);
    Defaults d(file());
    EXPECT_EQ(d.object(QStringLiteral("focus")).toInteger(), 25);
    FailureLog log;
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // By default SIGXFSZ ends the process. Ignored, it lets the write return with EFBIG, which the
    // store can then report.
    const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // Only the soft limit is lowered; the hard one stays, so the process may raise it again
    // without special rights.
    small.rlim_cur = 1000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    d.setObject(QStringLiteral("note"), bigText);
    // This value is small, but the store still holds `note` and writes everything together, so the
    // second write passes 1000 bytes as well. That makes two failures for the single report
    // expected below.
    d.setInteger(QStringLiteral("focus"), 30);
    ::setrlimit(RLIMIT_FSIZE, &old);
    // Limit and signal apply to the whole process, so both are put back before the checks: an
    // ASSERT that returns early there cannot pass them on to other tests.
    std::signal(SIGXFSZ, oldSignal);

    EXPECT_EQ(readRaw(), oldStore);
    EXPECT_TRUE(asideFiles().isEmpty());
    EXPECT_EQ(strayFiles(dir.path() + QStringLiteral("/pomari")), QStringList());
    ASSERT_EQ(log.reports.size(), 1u) << "reported once, not at every write";
    EXPECT_EQ(log.reports[0].first, file());
    // The reason is the system's text for the error number, so the store must keep `errno` from
    // the failed write through its own cleaning up.
    EXPECT_EQ(log.reports[0].second, QString::fromLocal8Bit(std::strerror(EFBIG)));
    // What the program set stays what it reads, and is saved by the next write that can be.
    EXPECT_EQ(d.object(QStringLiteral("focus")).toInteger(), 30);
    EXPECT_FALSE(d.isSaved());
    // Only `sound` is set here, yet `focus` and `note` from the failed writes must be in the file
    // too: one successful write saves all that was pending.
    d.setBool(QStringLiteral("sound"), false);
    EXPECT_TRUE(d.isSaved());
    const auto saved = Defaults::parse(readRaw());
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->value(QStringLiteral("focus")).toInteger(), 30);
    EXPECT_EQ(saved->value(QStringLiteral("note")).toString(), bigText);
    EXPECT_TRUE(saved->contains(QStringLiteral("minutesByDay")));
}

TEST_F(DefaultsStore, AFullFileSystemLeavesTheFileAsItWas) {
    ScratchFileSystem fs("size=64k");
    if (!fs.mounted())
        GTEST_SKIP() << "no right to mount a tmpfs";
    const QString path = fs.dir() + QStringLiteral("/defaults.json");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(oldStore);
    }
    // The store reads the old content while the file system still has room; `fill` then takes the
    // rest, so the failures come from the writes alone.
    Defaults d(path);
    EXPECT_EQ(d.object(QStringLiteral("focus")).toInteger(), 25);
    fs.fill();
    FailureLog log;
    // Each text differs in its last digit, so all three writes are real changes. They give one
    // report, and memory ends with the last one, the text ending in 2.
    for (int i = 0; i < 3; ++i)
        d.setObject(QStringLiteral("note"), bigText + QString::number(i));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), oldStore);
    EXPECT_EQ(strayFiles(fs.dir()), QStringList());
    ASSERT_EQ(log.reports.size(), 1u);
    EXPECT_EQ(log.reports[0].second, QString::fromLocal8Bit(std::strerror(ENOSPC)));
    EXPECT_EQ(d.object(QStringLiteral("note")).toString(), bigText + u'2');
}

TEST_F(DefaultsStore, ReportsOnceWhyNothingCanBeSaved) {
    // Permissions do not bind the superuser: as root, the cases run as the user nobody.
    if (const auto status = rerunUnprivileged()) {
        EXPECT_EQ(*status, 0) << "as the user nobody";
        return;
    }
    const QString pomari = dir.path() + QStringLiteral("/pomari");
    struct Case {
        const char* name;
        // Prepares the place of the store; false when this account cannot make it fail.
        std::function<bool()> setup;
        std::function<void()> undo;
    };
    const auto denied = [&](const QString& path) {
        return ::access(QFile::encodeName(path).constData(), W_OK) != 0;
    };
    const Case cases[] = {
        {"dangling symlink",
         [&] {
             QDir().mkpath(pomari);
             return QFile::link(dir.path() + QStringLiteral("/gone/defaults.json"), file());
         },
         [] {}},
        {"a file where the directory should be",
         [&] {
             QFile f(pomari);
             return f.open(QIODevice::WriteOnly);
         },
         [] {}},
        {"read-only file",
         [&] {
             writeRaw(oldStore);
             QFile::setPermissions(file(), QFile::ReadOwner);
             return denied(file());
         },
         [&] { QFile::setPermissions(file(), QFile::ReadOwner | QFile::WriteOwner); }},
        {"read-only directory",
         [&] {
             writeRaw(oldStore);
             QFile::setPermissions(pomari, QFile::ReadOwner | QFile::ExeOwner);
             return denied(pomari);
         },
         [&] {
             QFile::setPermissions(pomari, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(pomari).removeRecursively();
        QFile::remove(pomari);
        if (!c.setup()) {
            c.undo();
            std::printf("[  SKIPPED ] %s: this account writes anyway\n", c.name);
            continue;
        }
        const QByteArray before = readRaw();
        FailureLog log;
        testing::internal::CaptureStderr();
        {
            Defaults d(file());
            d.setInteger(QStringLiteral("focus"), 40);
            d.setBool(QStringLiteral("sound"), false);
            EXPECT_EQ(d.object(QStringLiteral("focus")).toInteger(), 40);
            EXPECT_EQ(d.object(QStringLiteral("sound")), QJsonValue(false));
            EXPECT_FALSE(d.isSaved());
        }
        const std::string err = testing::internal::GetCapturedStderr();
        c.undo();
        EXPECT_EQ(readRaw(), before);
        ASSERT_EQ(log.reports.size(), 1u);
        EXPECT_EQ(log.reports[0].first, file());
        EXPECT_FALSE(log.reports[0].second.isEmpty());
        EXPECT_NE(err.find(file().toStdString()), std::string::npos) << err;
        EXPECT_NE(err.find(log.reports[0].second.toStdString()), std::string::npos) << err;
    }
}

TEST_F(DefaultsStore, AReadOnlyFileSystemIsReported) {
    ScratchFileSystem fs("size=64k");
    if (!fs.mounted())
        GTEST_SKIP() << "no right to mount a tmpfs";
    const QString path = fs.dir() + QStringLiteral("/defaults.json");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(oldStore);
    }
    // The file has to be written first, while the tmpfs still takes writes. The store is built
    // only afterwards, so it meets a read-only file system from its first use.
    ASSERT_TRUE(fs.remountReadOnly());
    FailureLog log;
    Defaults d(path);
    d.setInteger(QStringLiteral("focus"), 40);
    EXPECT_EQ(d.object(QStringLiteral("focus")).toInteger(), 40);
    ASSERT_EQ(log.reports.size(), 1u);
    EXPECT_EQ(log.reports[0].second, QString::fromLocal8Bit(std::strerror(EROFS)));
}

TEST_F(DefaultsStore, OnlyARegularFileIsRead) {
    const QString pomari = dir.path() + QStringLiteral("/pomari");
    const QString fifo = dir.path() + QStringLiteral("/fifo");
    const struct {
        const char* name;
        std::function<bool()> setup;
        // Where what could not be read is moved: beside the file the store's name leads to.
        QString aside;
        const char* asidePattern;
    } cases[] = {
        {"FIFO", [&] { return ::mkfifo(QFile::encodeName(file()).constData(), 0600) == 0; }, pomari,
         "defaults.json.corrupt-*"},
        {"directory", [&] { return QDir().mkpath(file()); }, pomari, "defaults.json.corrupt-*"},
        {"symlink to a FIFO",
         [&] {
             return ::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0 &&
                    QFile::link(fifo, file());
         },
         dir.path(), "fifo.corrupt-*"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(pomari).removeRecursively();
        QFile::remove(fifo);
        QDir().mkpath(pomari);
        ASSERT_TRUE(c.setup());
        Defaults d(file());
        // Opening a FIFO for reading would wait here for a writer that never comes.
        EXPECT_TRUE(d.object(QStringLiteral("focus")).isUndefined());
        d.setInteger(QStringLiteral("focus"), 35);
        EXPECT_EQ(QDir(c.aside)
                      .entryList({QString::fromLatin1(c.asidePattern)},
                                 QDir::AllEntries | QDir::System | QDir::Hidden)
                      .size(),
                  1);
        EXPECT_TRUE(QFileInfo(file()).isFile());
        EXPECT_EQ(Defaults(file()).object(QStringLiteral("focus")).toInteger(), 35);
    }
}

TEST_F(DefaultsStore, SeveralKeysInOneReplacement) {
    Defaults d(file());
    // Creates the directory and the first file before the watch begins, so this replacement is not
    // counted.
    d.setInteger(QStringLiteral("focus"), 25);
    FileReplacements replacements(dir.path() + QStringLiteral("/pomari"));
    ASSERT_TRUE(replacements.isWatching());
    d.setObjects({{QStringLiteral("a"), 1}, {QStringLiteral("b"), QJsonObject{{"k", 2}}}});
    // Two keys, one replacement: nobody reading the file can find `a` without `b`.
    EXPECT_EQ(replacements.count("defaults.json"), 1);
    Defaults again(file());
    EXPECT_EQ(again.object(QStringLiteral("a")).toInteger(), 1);
    EXPECT_EQ(again.dictionary(QStringLiteral("b"))->value(QStringLiteral("k")).toInteger(), 2);
    EXPECT_EQ(again.object(QStringLiteral("focus")).toInteger(), 25);
}

TEST_F(DefaultsStore, StaleTemporaryFilesAreRemovedAtTheFirstUse) {
    const QString pomari = dir.path() + QStringLiteral("/pomari");
    writeRaw(oldStore);
    // Sixty seconds old, against the file made with the current time below: age is what tells a
    // leftover from a write still under way.
    const QDateTime old = QDateTime::currentDateTime().addSecs(-60);
    const auto make = [&](const QString& name, const QDateTime& modified) {
        QFile f(pomari + u'/' + name);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("{}");
        f.flush();
        f.setFileTime(modified, QFileDevice::FileModificationTime);
    };
    // Left by killed writes: removed.
    make(QStringLiteral("defaults.json.a1B2c3"), old);
    make(QStringLiteral("defaults.json.ZZZZZZ"), old);
    // Kept: just written (a write may still be on its way), locked by a write in progress, or
    // not of the temporary files' pattern.
    make(QStringLiteral("defaults.json.fresh1"), QDateTime::currentDateTime());
    make(QStringLiteral("defaults.json.locked"), old);
    // An `flock` lock belongs to this open file, so the store, opening the file anew, meets it
    // even within the same process. It lasts until `locked` is destroyed at the end of the test.
    QFile locked(pomari + QStringLiteral("/defaults.json.locked"));
    ASSERT_TRUE(locked.open(QIODevice::ReadOnly));
    ASSERT_EQ(::flock(locked.handle(), LOCK_EX), 0);
    // Each name misses the pattern, which is the store's name, a dot and six letters or digits, in
    // one way: five or seven characters, punctuation, a longer suffix, another base name, or no
    // dot.
    for (const char* name :
         {"defaults.json.abcde", "defaults.json.abcdefg", "defaults.json.ab-cd_",
          "defaults.json.corrupt-1", "other.json.abcdef", "defaults.jsonXabcdef"})
        make(QString::fromLatin1(name), old);
    // This name and `folder` below do fit the pattern with six letters, but they are a link and a
    // directory, not regular files.
    ASSERT_TRUE(QFile::link(pomari + QStringLiteral("/defaults.json.locked"),
                            pomari + QStringLiteral("/defaults.json.symlnk")));
    QDir().mkpath(pomari + QStringLiteral("/defaults.json.folder"));
    // Not ours, where this account can hand a file to another.
    make(QStringLiteral("defaults.json.theirs"), old);
    const bool handedOver =
        ::chown(QFile::encodeName(pomari + QStringLiteral("/defaults.json.theirs")).constData(),
                ::geteuid() + 1, ::getegid()) == 0;
    // Without the right to change the owner, the file would still be ours and old, hence rightly
    // removed, and the expected list would be wrong.
    if (!handedOver)
        QFile::remove(pomari + QStringLiteral("/defaults.json.theirs"));

    // Taken after everything is in place, so the expected list is this one less the two leftovers.
    // `entryList` sorts by name, which makes the comparison stable.
    const QStringList before = QDir(pomari).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    Defaults d(file());
    EXPECT_EQ(d.object(QStringLiteral("focus")).toInteger(), 25);
    QStringList expected = before;
    expected.removeAll(QStringLiteral("defaults.json.a1B2c3"));
    expected.removeAll(QStringLiteral("defaults.json.ZZZZZZ"));
    EXPECT_EQ(QDir(pomari).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), expected);

    // Only at the first use: a file left later stays until the next launch.
    make(QStringLiteral("defaults.json.later1"), old);
    d.setInteger(QStringLiteral("focus"), 26);
    EXPECT_TRUE(QFileInfo::exists(pomari + QStringLiteral("/defaults.json.later1")));
}

// ---- several writers on one file ----

namespace {

// A process of its own running body; its exit status is 0 when body returned true.
pid_t spawn(const std::function<bool()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(body() ? 0 : 1);
    return pid;
}

bool exitedWell(pid_t pid) {
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Both ends of a pipe, closed when done with.
struct Pipe {
    Pipe() { EXPECT_EQ(::pipe(fds), 0); }
    ~Pipe() {
        closeReading();
        closeWriting();
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    void closeReading() {
        if (fds[0] >= 0)
            ::close(std::exchange(fds[0], -1));
    }
    void closeWriting() {
        if (fds[1] >= 0)
            ::close(std::exchange(fds[1], -1));
    }
    bool send() { return ::write(fds[1], "x", 1) == 1; }
    // True for a byte, false at the end of the pipe.
    bool receive() {
        char c = 0;
        return ::read(fds[0], &c, 1) == 1;
    }
    int fds[2] = {-1, -1};
};

qint64 counter(const QJsonObject& values) {
    return values.value(QStringLiteral("counter")).toInteger();
}
} // namespace

// Two programs writing one store as fast as they can, each its own keys or one counter
// through update(): at the end the file holds everything either wrote, and neither lost a
// removal.
TEST_F(DefaultsStore, TwoWritersOnOneFileLoseNothing) {
    constexpr int steps = 100;
    const auto key = [](const char* prefix, int writer, int step) {
        return QStringLiteral("%1%2-%3").arg(QLatin1String(prefix)).arg(writer).arg(step);
    };
    const struct {
        const char* name;
        std::function<void(Defaults&, int writer, int step)> step;
        std::function<void(const QJsonObject&)> check;
    } cases[] = {
        {"keys of each its own, set and removed",
         [&](Defaults& d, int writer, int step) {
             d.setInteger(key("new", writer, step), step);
             d.remove(key("old", writer, step));
         },
         [&](const QJsonObject& values) {
             QStringList lost;
             for (int writer = 0; writer < 2; ++writer) {
                 for (int step = 0; step < steps; ++step) {
                     if (values.value(key("new", writer, step)) != QJsonValue(step))
                         lost << key("new", writer, step);
                     if (values.contains(key("old", writer, step)))
                         lost << key("old", writer, step);
                 }
             }
             EXPECT_EQ(lost, QStringList());
         }},
        {"one counter",
         [](Defaults& d, int, int) {
             d.update([](QJsonObject& values) {
                 values.insert(QStringLiteral("counter"), counter(values) + 1);
             });
         },
         [](const QJsonObject& values) { EXPECT_EQ(counter(values), 2 * steps); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QJsonObject start{{QStringLiteral("focus"), 25}};
        for (int writer = 0; writer < 2; ++writer) {
            for (int step = 0; step < steps; ++step)
                start.insert(key("old", writer, step), true);
        }
        writeRaw(Defaults::serialize(start));
        // Both start at once, as the pipe they wait on closes.
        Pipe gate;
        pid_t writers[2] = {};
        for (int writer = 0; writer < 2; ++writer) {
            writers[writer] = spawn([&, writer] {
                gate.closeWriting();
                gate.receive();
                Defaults d(file());
                for (int step = 0; step < steps; ++step)
                    c.step(d, writer, step);
                return d.save();
            });
        }
        gate.closeWriting();
        for (const pid_t writer : writers)
            EXPECT_TRUE(exitedWell(writer));
        const auto values = Defaults::parse(readRaw());
        ASSERT_TRUE(values);
        EXPECT_EQ(values->value(QStringLiteral("focus")), QJsonValue(25));
        c.check(*values);
    }
}

// Another writer holding the lock past the wait: the write gives up in bounded time and
// keeps the change, which lands with the next write or save() once the lock is free, laid
// over what the other writer saved meanwhile.
TEST_F(DefaultsStore, AWriteWaitsForTheLockAWhileAndKeepsItsChange) {
    const struct {
        const char* name;
        std::function<void(Defaults&)> land;
    } cases[] = {
        {"the next write", [](Defaults& d) { d.setBool(QStringLiteral("sound"), false); }},
        {"save()", [](Defaults& d) { EXPECT_TRUE(d.save()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeRaw(R"({"counter": 5, "focus": 25})");
        Defaults d(file());
        EXPECT_EQ(d.object(QStringLiteral("counter")).toInteger(), 5);
        Pipe held;
        Pipe release;
        const pid_t other = spawn([&] {
            held.closeReading();
            release.closeWriting();
            QFile lock(file() + QStringLiteral(".lock"));
            if (!lock.open(QIODevice::ReadWrite) || ::flock(lock.handle(), LOCK_EX) != 0)
                return false;
            held.send();
            if (!release.receive())
                return false;
            // Its own read-modify-write, done under the lock before letting go of it.
            QSaveFile f(file());
            f.open(QIODevice::WriteOnly);
            f.write(R"({"counter": 10, "focus": 25, "theirs": true})");
            return f.commit();
        });
        held.closeWriting();
        release.closeReading();
        ASSERT_TRUE(held.receive());

        testing::internal::CaptureStderr();
        const auto started = std::chrono::steady_clock::now();
        d.update([](QJsonObject& values) {
            values.insert(QStringLiteral("counter"), counter(values) + 1);
        });
        const auto waited = std::chrono::steady_clock::now() - started;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_GE(waited, Defaults::lockWait);
        EXPECT_LT(waited, Defaults::lockWait + std::chrono::seconds(5));
        EXPECT_NE(err.find("being written by another program"), std::string::npos) << err;
        EXPECT_FALSE(d.isSaved());
        EXPECT_EQ(d.object(QStringLiteral("counter")).toInteger(), 6) << "what was set is shown";
        EXPECT_EQ(counter(*Defaults::parse(readRaw())), 5);

        ASSERT_TRUE(release.send());
        EXPECT_TRUE(exitedWell(other));
        c.land(d);
        EXPECT_TRUE(d.isSaved());
        const auto saved = Defaults::parse(readRaw());
        ASSERT_TRUE(saved);
        EXPECT_EQ(counter(*saved), 11);
        EXPECT_EQ(saved->value(QStringLiteral("theirs")), QJsonValue(true));
    }
}

// Dotfiles managers keep the store elsewhere and link to it: the link stays, and the file it
// names is replaced in its own directory, or made there where it does not exist yet. What
// cannot be read there is kept beside it.
TEST_F(DefaultsStore, AStoreThatIsALinkIsWrittenWhereItPoints) {
    const QString pomari = dir.path() + QStringLiteral("/pomari");
    const QString dotfiles = dir.path() + QStringLiteral("/dotfiles");
    const QString real = dotfiles + QStringLiteral("/pomari.json");
    const QByteArray broken = "{\"minutesByDay\": {\"2026-03-10\": 25}";
    const struct {
        const char* name;
        // Of the file the link names; none for a dangling link.
        std::optional<QByteArray> content;
        // Through a second link in between.
        bool chained;
    } cases[] = {
        {"a readable file", QByteArray(R"({"focus": 25, "long": 20})"), false},
        {"through two links", QByteArray(R"({"focus": 25, "long": 20})"), true},
        {"a file that cannot be read", broken, false},
        {"a dangling link", std::nullopt, false},
    };
    Defaults::setUnreadableHandler({});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(pomari).removeRecursively();
        QDir(dotfiles).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(pomari) && QDir().mkpath(dotfiles));
        if (c.content) {
            QFile f(real);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(*c.content);
        }
        // Relative, as dotfiles managers make them.
        const QString between = dotfiles + QStringLiteral("/between.json");
        if (c.chained) {
            ASSERT_TRUE(QFile::link(QStringLiteral("pomari.json"), between));
        }
        const QString linkTarget = c.chained ? QStringLiteral("../dotfiles/between.json")
                                             : QStringLiteral("../dotfiles/pomari.json");
        ASSERT_TRUE(QFile::link(linkTarget, file()));

        testing::internal::CaptureStderr();
        {
            Defaults d(file());
            d.setInteger(QStringLiteral("focus"), 30);
            EXPECT_TRUE(d.isSaved());
        }
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(QFileInfo(file()).symLinkTarget(),
                  QFileInfo(pomari + u'/' + linkTarget).absoluteFilePath());
        if (c.chained) {
            EXPECT_TRUE(QFileInfo(between).isSymLink());
        }
        const QFileInfo written(real);
        EXPECT_TRUE(written.isFile() && !written.isSymLink());
        QFile f(real);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const auto values = Defaults::parse(f.readAll());
        ASSERT_TRUE(values);
        EXPECT_EQ(values->value(QStringLiteral("focus")), QJsonValue(30));
        if (c.content && *c.content != broken) {
            EXPECT_EQ(values->value(QStringLiteral("long")), QJsonValue(20));
        }

        // Nothing of the store's own beside the link but its lock; what could not be read is
        // kept beside the file it was in.
        EXPECT_EQ(
            QDir(pomari).entryList(QDir::AllEntries | QDir::System | QDir::Hidden |
                                   QDir::NoDotAndDotDot),
            (QStringList{QStringLiteral("defaults.json"), QStringLiteral("defaults.json.lock")}));
        const QStringList kept = QDir(dotfiles).entryList(
            {QStringLiteral("pomari.json.*")}, QDir::AllEntries | QDir::System | QDir::Hidden);
        if (c.content == broken) {
            ASSERT_EQ(kept.size(), 1) << kept.join(u' ').toStdString();
            EXPECT_TRUE(kept.first().startsWith(u"pomari.json.corrupt-"));
            QFile copy(dotfiles + u'/' + kept.first());
            ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
            EXPECT_EQ(copy.readAll(), broken);
        } else {
            EXPECT_EQ(kept, QStringList());
        }
    }
}

namespace {
// A dictionary of days long enough to be left for later, with texts that look like the
// document's own brackets and quotes.
QJsonObject longDays(int days) {
    QJsonObject o;
    for (int i = 0; i < days; ++i)
        o.insert(QStringLiteral("2026-%1 \"{[,]}\\").arg(i), i);
    return o;
}

// What the members left for later come to, parsed one by one, laid over the rest.
std::optional<QJsonObject> parsedInTwo(const QByteArray& bytes) {
    QHash<QString, QByteArray> later;
    std::optional<QJsonObject> rest = Defaults::parseDeferring(bytes, later);
    if (!rest)
        return rest;
    for (auto it = later.cbegin(); it != later.cend(); ++it) {
        const QJsonDocument doc = QJsonDocument::fromJson(it.value());
        if (doc.isNull())
            return std::nullopt;
        rest->insert(it.key(), doc.isObject() ? QJsonValue(doc.object()) : doc.array());
    }
    return rest;
}
} // namespace

TEST(DefaultsFormat, LongValuesLeftForLaterComeToTheWholeDocument) {
    const QByteArray days = QJsonDocument(longDays(600)).toJson(QJsonDocument::Compact);
    const QByteArray list =
        QJsonDocument(QJsonArray::fromVariantList(QVariantList(3000, QStringLiteral("]},\"x"))))
            .toJson(QJsonDocument::Compact);
    ASSERT_GE(days.size(), Defaults::deferBytes);
    const QList<QByteArray> documents{
        "{\"focus\": 25, \"minutesByDay\": " + days + ", \"PomLanguage\": \"vi\"}",
        " \n{\n\t\"a\":" + days + " ,\"b\" :" + list + "\r\n}\n ",
        "{\"minutesByDay\": " + days + "}",
        // Left to the whole parse: an escaped key, a key given twice (the last one counts).
        "{\"minutes\\u0042yDay\": " + days + ", \"x\": 1}",
        "{\"m\": " + days + ", \"m\": 7}",
        "{\"m\": 7, \"m\": " + days + "}",
        "{\"a\": \"" + QByteArray(Defaults::deferBytes, 'z') + "\"}",
        "{}",
    };
    for (const QByteArray& bytes : documents) {
        const std::optional<QJsonObject> whole = Defaults::parse(bytes);
        ASSERT_TRUE(whole) << bytes.left(60).constData();
        EXPECT_EQ(parsedInTwo(bytes), whole) << bytes.left(60).constData();
    }
    QHash<QString, QByteArray> later;
    ASSERT_TRUE(Defaults::parseDeferring(documents[1], later));
    EXPECT_EQ(later.keys().size(), 2) << "both long values wait";

    // Whatever the whole parse refuses, the split refuses too, or its long value does not parse.
    const QList<QByteArray> broken{
        "{\"m\": " + days + "",
        "{\"m\": " + days + ",}",
        "{\"m\": " + days + "} x",
        "{\"m\": " + days.left(days.size() - 1) + ", \"x\"}}",
        "{\"m\": " + days.left(days.size() / 2) + "\"" + days.mid(days.size() / 2) + "}",
        "[" + days + "]",
        "{\"m\" " + days + "}",
    };
    for (const QByteArray& bytes : broken) {
        ASSERT_FALSE(Defaults::parse(bytes)) << bytes.left(60).constData();
        EXPECT_EQ(parsedInTwo(bytes), std::nullopt) << bytes.left(60).constData();
    }
}

TEST_F(DefaultsStore, ALongValueIsParsedWhenFirstWantedAndKeptWhole) {
    QJsonObject values{{QStringLiteral("focus"), 30},
                       {QStringLiteral("minutesByDay"), longDays(600)}};
    writeRaw(Defaults::serialize(values));
    Defaults d(file());
    EXPECT_EQ(d.object(QStringLiteral("focus")), QJsonValue(30));
    EXPECT_EQ(d.counts().parses, 1u);
    EXPECT_EQ(d.dictionary(QStringLiteral("minutesByDay")), longDays(600));
    EXPECT_EQ(d.counts().parses, 1u) << "one document, parsed in two steps";

    // A change of another key keeps the long value as it was, read or not.
    Defaults fresh(file());
    fresh.setInteger(QStringLiteral("short"), 7);
    values.insert(QStringLiteral("short"), 7);
    EXPECT_EQ(Defaults::parse(readRaw()), values);
    fresh.remove(QStringLiteral("focus"));
    values.remove(QStringLiteral("focus"));
    EXPECT_EQ(Defaults::parse(readRaw()), values);
    fresh.update([](QJsonObject& v) {
        QJsonObject days = v.value(QStringLiteral("minutesByDay")).toObject();
        days.insert(QStringLiteral("2027-01-01"), 50);
        v.insert(QStringLiteral("minutesByDay"), days);
    });
    EXPECT_EQ(Defaults::parse(readRaw())->value(QStringLiteral("minutesByDay")).toObject().size(),
              601);
}

TEST_F(DefaultsStore, ALongValueThatDoesNotParseMakesTheFileUnreadableAndKeepsIt) {
    QList<QString> told;
    Defaults::setUnreadableHandler(
        [&told](const QString&, const QString& copy) { told.append(copy); });
    told.clear();
    QByteArray days = QJsonDocument(longDays(600)).toJson(QJsonDocument::Compact);
    days.replace(days.indexOf(':'), 1, ";");
    const QByteArray broken = "{\"focus\": 30, \"minutesByDay\": " + days + "}";
    ASSERT_FALSE(Defaults::parse(broken));
    writeRaw(broken);
    Defaults d(file());
    const quint64 before = d.revision();
    // Found out when the value is wanted: from then on the file counts as unreadable, as if it
    // had been found out at once.
    d.object(QStringLiteral("focus"));
    EXPECT_TRUE(d.object(QStringLiteral("minutesByDay")).isUndefined());
    EXPECT_TRUE(d.object(QStringLiteral("focus")).isUndefined());
    EXPECT_NE(d.revision(), before);
    ASSERT_EQ(told.size(), 1);
    d.setInteger(QStringLiteral("short"), 5);
    ASSERT_EQ(asideFiles().size(), 1);
    QFile kept(dir.path() + QStringLiteral("/pomari/") + asideFiles().first());
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), broken);
    EXPECT_EQ(Defaults::parse(readRaw()), (QJsonObject{{QStringLiteral("short"), 5}}));

    // A write finds it out before it writes anything.
    told.clear();
    writeRaw(broken);
    Defaults writer(file());
    writer.setInteger(QStringLiteral("short"), 6);
    EXPECT_EQ(told.size(), 1);
    EXPECT_EQ(asideFiles().size(), 2);
    Defaults::setUnreadableHandler({});
}

TEST(DefaultsFormat, ParseAcceptsOnlyAnObject) {
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(Defaults::parse("{\"a\": 1}"), (QJsonObject{{"a", 1}}));
    // `null`, `1` and a string are valid JSON but not objects, while `{"a": 1} x` starts with a
    // good object and must still be refused for what follows it.
    for (const char* bytes : {"", "[]", "1", "\"x\"", "{", "{\"a\": 1} x", "null"})
        EXPECT_EQ(Defaults::parse(bytes), std::nullopt) << bytes;
    const QJsonObject values{{"a", 1}, {"b", QJsonArray{true, "x"}}};
    EXPECT_EQ(Defaults::parse(Defaults::serialize(values)), values);
}

} // namespace
