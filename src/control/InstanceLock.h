#pragma once

#include <QString>
#include <QStringList>

// The lock file that keeps a second Pomari from starting, whatever bus each launch reaches (or
// none): a kernel lock (flock) on the file, held for the process's life. The kernel drops it
// when the holder ends, however it ends, so no lock is ever stale, and the file is never
// removed: a removal would let two launches lock two different files of the same name. What
// the file holds (the holder's process id) is for people only. A place where no lock can be
// made never stops a launch, and is reported. Something other than a file at the lock's path
// (a directory, a FIFO, a link) is moved aside first, since no lock could be taken there and
// two launches would both run on one store; where it cannot be moved, the launch is refused.
class InstanceLock final {
public:
    enum class Outcome {
        acquired,    // this process holds the lock
        heldByOther, // a live Pomari on this machine holds it
        unprotected, // no lock could be taken; start anyway
        refused      // something that is no lock file stands in the way and cannot be moved
    };

    explicit InstanceLock(const QString& path);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    Outcome acquire();
    // What went wrong on the way, one sentence each, for the user's terminal.
    const QStringList& warnings() const { return m_warnings; }
    const QString& path() const { return m_path; }

private:
    Outcome lockFile(const QByteArray& name);

    QString m_path;
    int m_fd = -1;
    QStringList m_warnings;
};
