#include "control/InstanceLock.h"

#include "lang/Translate.h"

#include <QDateTime>
#include <QFile>
#include <QSysInfo>

#include <sys/stat.h>

#include <cstdio>

namespace {
QString reason(QLockFile::LockError error) {
    switch (error) {
    case QLockFile::PermissionError:
        return QStringLiteral("permission denied");
    case QLockFile::UnknownError:
        return QStringLiteral("the file cannot be created or read");
    case QLockFile::LockFailedError:
    case QLockFile::NoError:
        break;
    }
    return QStringLiteral("unknown error");
}

QString cannotLock(const QString& path, QLockFile::LockError error) {
    return L(QStringLiteral("Không tạo được tệp khoá %@ (%@); vẫn khởi động."), path,
             reason(error));
}
} // namespace

InstanceLock::InstanceLock(const QString& path) : m_path(path), m_lock(path) {}

InstanceLock::Outcome InstanceLock::acquire() {
    const QByteArray name = QFile::encodeName(m_path);
    struct stat st = {};
    if (::lstat(name.constData(), &st) == 0 && !S_ISREG(st.st_mode)) {
        const QString stem =
            m_path + QStringLiteral(".not-a-lock-") +
            QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
        QString aside = stem;
        struct stat taken = {};
        for (int n = 2; ::lstat(QFile::encodeName(aside).constData(), &taken) == 0; ++n)
            aside = stem + u'-' + QString::number(n);
        if (std::rename(name.constData(), QFile::encodeName(aside).constData()) != 0) {
            m_warnings << L(QStringLiteral("%@ không phải tệp khoá, không dời đi được; dừng lại."),
                            m_path);
            return Outcome::refused;
        }
        m_warnings << L(QStringLiteral("%@ không phải tệp khoá; đã chuyển sang %@."), m_path,
                        aside);
    }
    // Two rounds: the second follows the removal of a lock that proves nothing.
    for (int round = 0; round < 2; ++round) {
        if (m_lock.tryLock(0))
            return Outcome::acquired;
        if (m_lock.error() != QLockFile::LockFailedError) {
            m_warnings << cannotLock(m_path, m_lock.error());
            return Outcome::unprotected;
        }
        if (round > 0)
            return Outcome::heldByOther; // another launch took it in between
        qint64 pid = 0;
        QString host;
        QString application;
        if (!m_lock.getLockInfo(&pid, &host, &application)) {
            m_warnings << L(QStringLiteral("Tệp khoá %@ rỗng hoặc hỏng; bỏ qua nó."), m_path);
        } else if (!host.isEmpty() && host != QSysInfo::machineHostName()) {
            m_warnings << L(QStringLiteral("Tệp khoá %@ thuộc về máy %@; bỏ qua nó."), m_path,
                            host);
        } else {
            // QLockFile has already found the holder alive (and the same program): a live
            // local Pomari.
            return Outcome::heldByOther;
        }
        if (!m_lock.removeStaleLockFile()) {
            m_warnings << L(QStringLiteral("Không xoá được tệp khoá %@; vẫn khởi động."), m_path);
            return Outcome::unprotected;
        }
    }
    return Outcome::heldByOther;
}
