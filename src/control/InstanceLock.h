#pragma once

#include <QLockFile>
#include <QString>
#include <QStringList>

// The lock file that keeps a second Pomari from starting where there is no session bus. A lock
// that proves nothing (empty, unreadable, another host's) or a place where no lock can be
// made never stops a launch: only a live local holder does, and every doubt is reported.
// Something other than a file at the lock's path (a directory, a FIFO, a link) is moved aside
// first, since no lock could be taken there and two launches would both run on one store;
// where it cannot be moved, the launch is refused.
class InstanceLock final {
public:
    enum class Outcome {
        acquired,    // this process holds the lock
        heldByOther, // a live Pomari on this machine holds it
        unprotected, // no lock could be taken; start anyway
        refused      // something that is no lock file stands in the way and cannot be moved
    };

    explicit InstanceLock(const QString& path);

    Outcome acquire();
    // What went wrong on the way, one sentence each, for the user's terminal.
    const QStringList& warnings() const { return m_warnings; }
    const QString& path() const { return m_path; }

private:
    QString m_path;
    QLockFile m_lock;
    QStringList m_warnings;
};
