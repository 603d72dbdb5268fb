#include "control/InstanceLock.h"

#include <QDir>
#include <QFile>
#include <QSysInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {
struct LockCase {
    const char* name;
    QByteArray content; // of the lock file found in place
};

std::ostream& operator<<(std::ostream& os, const LockCase& c) {
    return os << c.name;
}

// Signal 0 delivers nothing and only tests whether the process exists. ESRCH alone counts as dead,
// because EPERM means a live process of another user. Returns 0 if every pid from 4000000 down to
// 1001 is taken.
qint64 deadPid() {
    for (qint64 pid = 4000000; pid > 1000; --pid) {
        if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
            return pid;
    }
    return 0;
}

// Three lines, each ended by a newline: pid, name, host. OtherHost pairs this test's own live pid
// with a foreign host, so the host is all that tells it from a live local holder.
QByteArray lockOf(qint64 pid, const QString& host) {
    return QByteArray::number(pid) + "\npomari\n" + host.toUtf8() + "\n";
}

// Only a held lock stops a launch: what a file left behind says proves nothing, even the id of
// a live process (ids are reused).
const LockCase lockCases[] = {
    {"Empty", ""},
    {"Garbage", "\x01\x02not a lock\xff"},
    {"OtherHost", lockOf(::getpid(), QStringLiteral("another-machine.example"))},
    {"DeadLocalHolder", lockOf(deadPid(), QSysInfo::machineHostName())},
    {"LiveLocalProcess", lockOf(::getppid(), QSysInfo::machineHostName())},
};

class FoundLock : public ::testing::TestWithParam<LockCase> {};
} // namespace

TEST_P(FoundLock, NeverBlocksTheLaunch) {
    const LockCase& c = GetParam();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("pomari.lock"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(c.content);
    file.close();

    {
        InstanceLock lock(path);
        EXPECT_EQ(lock.acquire(), InstanceLock::Outcome::acquired);
        EXPECT_TRUE(lock.warnings().isEmpty()) << lock.warnings().join(u'\n').toStdString();
        // Held while it lives: the next launch meets a live holder.
        InstanceLock second(path);
        EXPECT_EQ(second.acquire(), InstanceLock::Outcome::heldByOther);
        EXPECT_TRUE(second.warnings().isEmpty());
    }
    // And given back with it, the file left in place.
    InstanceLock next(path);
    EXPECT_EQ(next.acquire(), InstanceLock::Outcome::acquired);
}

// The case names become part of the test names, so they must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(Cases, FoundLock, ::testing::ValuesIn(lockCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(InstanceLock, NoPlaceForALockStartsAnywayAndSaysSo) {
    QTemporaryDir dir;
    // A file where the runtime directory should be: no lock can be made below it.
    const QString notADir = dir.filePath(QStringLiteral("runtime"));
    QFile file(notADir);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    InstanceLock lock(notADir + QStringLiteral("/pomari.lock"));
    EXPECT_EQ(lock.acquire(), InstanceLock::Outcome::unprotected);
    // Must be an ASSERT: first() below may not be called on an empty list.
    ASSERT_EQ(lock.warnings().size(), 1);
    EXPECT_TRUE(lock.warnings().first().contains(notADir));
}

TEST(InstanceLock, ReadOnlyRuntimeDirectoryStartsAnywayAndSaysSo) {
    QTemporaryDir dir;
    ASSERT_TRUE(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner));
    // Permissions do not bind the superuser; /proc takes no new files from anyone.
    const QString readOnly = ::geteuid() == 0 ? QStringLiteral("/proc") : dir.path();
    InstanceLock lock(readOnly + QStringLiteral("/pomari.lock"));
    EXPECT_EQ(lock.acquire(), InstanceLock::Outcome::unprotected);
    ASSERT_EQ(lock.warnings().size(), 1);
    EXPECT_TRUE(lock.warnings().first().contains(readOnly));
    // Write permission comes back before QTemporaryDir cleans up, because deleting entries inside
    // a directory needs it.
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Whatever stands at the lock's path, one launch runs and the next finds it there.
TEST(InstanceLock, SomethingOtherThanAFileIsMovedAsideAndStillOnlyOneRuns) {
    const struct {
        const char* what;
        std::function<bool(const QByteArray&)> place;
    } cases[] = {
        {"a directory",
         [](const QByteArray& path) { return ::mkdir(path.constData(), 0700) == 0; }},
        {"a FIFO", [](const QByteArray& path) { return ::mkfifo(path.constData(), 0600) == 0; }},
        {"a link to itself",
         [](const QByteArray& path) { return ::symlink(path.constData(), path.constData()) == 0; }},
        {"a link to nowhere",
         [](const QByteArray& path) {
             // The target is never created, so the link exists while opening through it finds
             // nothing.
             return ::symlink((path + ".missing").constData(), path.constData()) == 0;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("pomari.lock"));
        ASSERT_TRUE(c.place(QFile::encodeName(path)));
        InstanceLock first(path);
        EXPECT_EQ(first.acquire(), InstanceLock::Outcome::acquired);
        ASSERT_EQ(first.warnings().size(), 1);
        EXPECT_TRUE(first.warnings().first().contains(path));
        // QDir::System is needed here: without it Qt leaves FIFOs and broken links out of the
        // listing.
        const QStringList aside = QDir(dir.path())
                                      .entryList({QStringLiteral("pomari.lock.not-a-lock-*")},
                                                 QDir::AllEntries | QDir::System | QDir::Hidden);
        EXPECT_EQ(aside.size(), 1) << "what stood there is kept";
        InstanceLock second(path);
        EXPECT_EQ(second.acquire(), InstanceLock::Outcome::heldByOther);
    }
}
