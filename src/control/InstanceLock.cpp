/*
 * Takes an exclusive flock on a file and keeps the descriptor open until the object is destroyed,
 * so the object must live as long as the lock is wanted. acquire() first moves away whatever at
 * the path is not a regular file, then lockFile() opens, checks and locks what is there. Failures
 * add a translated sentence to m_warnings, while a lock held elsewhere is told by the outcome
 * alone.
 */
#include "control/InstanceLock.h"

#include "lang/Translate.h"

#include <QDateTime>
#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
QString cannotLock(const QString& path, int error) {
    return L(QStringLiteral("Không tạo được tệp khoá %@ (%@); vẫn khởi động."), path,
             QString::fromLocal8Bit(std::strerror(error)));
}
} // namespace

InstanceLock::InstanceLock(const QString& path) : m_path(path) {}

InstanceLock::~InstanceLock() {
    if (m_fd >= 0)
        ::close(m_fd);
}

// Call it once: after a success, a second call would open the file anew, and flock would find the
// first descriptor in its way and give heldByOther.
InstanceLock::Outcome InstanceLock::acquire() {
    const QByteArray name = QFile::encodeName(m_path);
    struct stat st = {};
    // lstat, not stat: a link is judged as itself, not by its target. A missing path goes on to
    // lockFile(), which creates it.
    if (::lstat(name.constData(), &st) == 0 && !S_ISREG(st.st_mode)) {
        const QString stem =
            m_path + QStringLiteral(".not-a-lock-") +
            QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
        QString aside = stem;
        struct stat taken = {};
        // rename() can replace what already has the new name, so a free one is sought: stem, then
        // stem-2, stem-3.
        for (int n = 2; ::lstat(QFile::encodeName(aside).constData(), &taken) == 0; ++n)
            aside = stem + u'-' + QString::number(n);
        if (std::rename(name.constData(), QFile::encodeName(aside).constData()) == 0) {
            m_warnings << L(QStringLiteral("%@ không phải tệp khoá; đã chuyển sang %@."), m_path,
                            aside);
        } else if (errno != ENOENT) { // ENOENT: a launch beside this one moved it first
            m_warnings << L(QStringLiteral("%@ không phải tệp khoá, không dời đi được; dừng lại."),
                            m_path);
            return Outcome::refused;
        }
    }
    return lockFile(name);
}

InstanceLock::Outcome InstanceLock::lockFile(const QByteArray& name) {
    // Not inherited by the programs Pomari starts: one that outlived it would hold the lock.
    // Non-blocking, so that a FIFO put there meanwhile does not hold the launch.
    const int fd =
        ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) {
        m_warnings << cannotLock(m_path, errno);
        return Outcome::unprotected;
    }
    struct stat st = {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        m_warnings << L(QStringLiteral("%@ không phải tệp khoá, không dời đi được; dừng lại."),
                        m_path);
        return Outcome::refused;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Kept before close(), which may change errno.
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK)
            return Outcome::heldByOther;
        m_warnings << cannotLock(m_path, error);
        return Outcome::unprotected;
    }
    // From here the destructor closes fd; the returns above close it themselves.
    m_fd = fd;
    // Who holds it, for a person who looks; the kernel's lock alone decides.
    const std::string pid = std::to_string(::getpid()) + '\n';
    if (::ftruncate(fd, 0) == 0) {
        [[maybe_unused]] const ssize_t written = ::pwrite(fd, pid.data(), pid.size(), 0);
    }
    return Outcome::acquired;
}
