#include "platform/Defaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <utility>

namespace {
QString defaultPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/pomari/defaults.json");
}

std::unique_ptr<Defaults>& standardInstance() {
    static std::unique_ptr<Defaults> instance;
    return instance;
}

Defaults::FailureHandler& failureHandler() {
    static Defaults::FailureHandler handler;
    return handler;
}

QString systemError(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// A temporary file left by a write that was killed is only removed once it has not changed for
// this long: a live write locks its temporary file right after creating it, and this covers
// the moment in between with room to spare.
constexpr std::time_t staleSeconds = 5;

// The name QSaveFile gives its temporary file: the file's name, a dot and six letters or digits.
bool isTemporaryName(const QString& name, const QString& base) {
    if (name.size() != base.size() + 7 || !name.startsWith(base) || name.at(base.size()) != u'.')
        return false;
    for (qsizetype i = base.size() + 1; i < name.size(); ++i) {
        const char16_t c = name.at(i).unicode();
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')))
            return false;
    }
    return true;
}

struct FileState {
    bool exists = false;
    qint64 modifiedNs = 0;
    qint64 size = -1;
};

// What QFileInfo tells of existence, time and size, as the file or the one a link names.
FileState fileState(const QString& path) {
    struct stat st = {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return {true, static_cast<qint64>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
            static_cast<qint64>(st.st_size)};
}

qint64 wallClockNs() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<qint64>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

quint64 nextRevision() {
    static quint64 last = 0;
    return ++last;
}

enum class ReadResult { missing, read, unreadable };

// Only a regular file is read. Opened without blocking: opening a FIFO for reading would
// otherwise wait for a writer forever.
ReadResult readRegularFile(const QString& path, QByteArray& out) {
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return errno == ENOENT ? ReadResult::missing : ReadResult::unreadable;
    struct stat st = {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return ReadResult::unreadable;
    }
    QByteArray bytes;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ::close(fd);
            return ReadResult::unreadable;
        }
        bytes.append(buffer, static_cast<qsizetype>(n));
    }
    ::close(fd);
    out = std::move(bytes);
    return ReadResult::read;
}

// Replaces path with bytes only once every byte has reached the disk; otherwise the file stays
// as it was and reason says why.
bool writeWhole(const QString& path, const QByteArray& bytes, QString& reason) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        // Qt refuses a file it may not write in words of its own; the system's are shorter.
        const QByteArray name = QFile::encodeName(path);
        reason = ::access(name.constData(), F_OK) == 0 && ::access(name.constData(), W_OK) != 0
                     ? systemError(errno)
                     : file.errorString();
        return false;
    }
    // Held until the file is in place, so that a launch cleaning up after killed writes leaves
    // a write in progress alone.
    ::flock(file.handle(), LOCK_EX | LOCK_NB);
    // commit() does not report a flush that fails inside it (a full disk then leaves a short
    // file in place): push every byte out and check each step here.
    errno = 0;
    if (file.write(bytes) != bytes.size() || !file.flush() ||
        file.error() != QFileDevice::NoError) {
        // The kernel's own words where it refused; Qt has none for a short write.
        reason = errno != 0 ? systemError(errno) : file.errorString();
        file.cancelWriting();
        return false;
    }
    if (::fsync(file.handle()) != 0) {
        reason = systemError(errno);
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        reason = file.errorString();
        return false;
    }
    return true;
}
} // namespace

Defaults::Defaults(QString filePath) : m_path(std::move(filePath)) {}

Defaults& Defaults::standard() {
    auto& instance = standardInstance();
    if (!instance)
        instance = std::make_unique<Defaults>(defaultPath());
    return *instance;
}

void Defaults::setStandardPathForTesting(const QString& filePath) {
    standardInstance() = std::make_unique<Defaults>(filePath.isEmpty() ? defaultPath() : filePath);
}

void Defaults::setFailureHandler(FailureHandler handler) {
    failureHandler() = std::move(handler);
}

namespace {
Defaults::UnreadableHandler& unreadableHandler() {
    static Defaults::UnreadableHandler handler;
    return handler;
}

// Reports made while no handler was set: path and copy.
QList<std::pair<QString, QString>>& unreadableBacklog() {
    static QList<std::pair<QString, QString>> backlog;
    return backlog;
}
} // namespace

void Defaults::setUnreadableHandler(UnreadableHandler handler) {
    unreadableHandler() = std::move(handler);
    if (!unreadableHandler())
        return;
    const auto backlog = std::exchange(unreadableBacklog(), {});
    for (const auto& [path, copy] : backlog)
        unreadableHandler()(path, copy);
}

std::optional<QJsonObject> Defaults::parse(const QByteArray& bytes) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object();
}

QByteArray Defaults::serialize(const QJsonObject& values) {
    return QJsonDocument(values).toJson(QJsonDocument::Indented);
}

void Defaults::refresh() {
    if (!m_loaded && !m_readOnly)
        removeStaleTemporaries();
    // stat() itself: this runs at every read, and a time stamp in local time costs more than the
    // rest of the read.
    const FileState state = fileState(m_path);
    const bool exists = state.exists;
    const qint64 modified = state.modifiedNs;
    const qint64 size = state.size;
    // A file modified within the last moments may have changed again within the same tick of the
    // file system's clock, which its time stamp cannot tell apart: read such a file anyway.
    const bool settled = !exists || wallClockNs() - modified > 2'000'000'000;
    if (m_loaded && settled && exists == m_seenExists && modified == m_seenModified &&
        size == m_seenSize)
        return;
    QByteArray bytes;
    const ReadResult result = exists ? readRegularFile(m_path, bytes) : ReadResult::missing;
    const size_t hash = result == ReadResult::read ? qHash(bytes) : 0;
    // A file that is only not settled yet is mostly the one read a moment ago: the same bytes
    // need no parsing (a long history makes that the dearest part of every read).
    if (m_loaded && result == ReadResult::read && !m_unreadable && exists == m_seenExists &&
        size == m_seenSize && hash == m_seenHash) {
        m_seenModified = modified;
        return;
    }
    m_loaded = true;
    m_seenExists = exists;
    m_seenModified = modified;
    m_seenSize = size;
    m_seenHash = hash;
    m_revision = nextRevision();
    m_values = {};
    m_unreadable = false;
    switch (result) {
    case ReadResult::missing:
        break;
    case ReadResult::unreadable:
        m_unreadable = true;
        reportUnreadable(nullptr);
        break;
    case ReadResult::read:
        if (const auto parsed = parse(bytes)) {
            m_values = *parsed;
        } else {
            m_unreadable = true;
            reportUnreadable(&bytes);
        }
        break;
    }
    for (auto it = m_pending.begin(); it != m_pending.end(); ++it)
        m_values.insert(it.key(), it.value());
    for (const QString& key : std::as_const(m_removed))
        m_values.remove(key);
}

void Defaults::removeStaleTemporaries() {
    const QFileInfo target(m_path);
    const QDir dir = target.absoluteDir();
    const QString base = target.fileName();
    const QStringList names =
        dir.entryList(QDir::Files | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        if (!isTemporaryName(name, base))
            continue;
        const QByteArray path = QFile::encodeName(dir.filePath(name));
        const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        // Ours, a regular file, not written for a while and not locked by a write in progress.
        struct stat st = {};
        const bool stale =
            ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
            st.st_mtime <= std::time(nullptr) - staleSeconds && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        if (stale)
            ::unlink(path.constData());
        ::close(fd);
    }
}

QString Defaults::asidePath() const {
    const QString stem =
        m_path + QStringLiteral(".corrupt-") +
        QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
    QString path = stem;
    for (int n = 2; QFileInfo::exists(path) || QFileInfo(path).isSymLink(); ++n)
        path = stem + u'-' + QString::number(n);
    return path;
}

bool Defaults::write() {
    if (m_readOnly)
        return false;
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    const QFileInfo current(m_path);
    const bool copied = !m_copyPath.isEmpty() && current.isFile() && !current.isSymLink() &&
                        current.lastModified() == m_copiedModified &&
                        current.size() == m_copiedSize;
    if (m_unreadable && !copied && (current.exists() || current.isSymLink())) {
        // Keep what could not be read; it may hold the user's history.
        if (::rename(QFile::encodeName(m_path).constData(),
                     QFile::encodeName(asidePath()).constData()) != 0) {
            reportFailure(systemError(errno));
            return false;
        }
    }
    m_unreadable = false;
    QString reason;
    const QByteArray bytes = serialize(m_values);
    if (!writeWhole(m_path, bytes, reason)) {
        reportFailure(reason);
        return false;
    }
    m_pending = {};
    m_removed.clear();
    const FileState state = fileState(m_path);
    m_seenExists = state.exists;
    m_seenModified = state.modifiedNs;
    m_seenSize = state.size;
    m_seenHash = qHash(bytes);
    return true;
}

void Defaults::reportFailure(const QString& reason) {
    if (m_failureReported)
        return;
    m_failureReported = true;
    std::fprintf(stderr, "pomari: settings and statistics cannot be saved in %s: %s\n",
                 QFile::encodeName(m_path).constData(), reason.toLocal8Bit().constData());
    if (const FailureHandler& handler = failureHandler())
        handler(m_path, reason);
}

void Defaults::reportUnreadable(const QByteArray* bytes) {
    if (m_unreadableReported)
        return;
    m_unreadableReported = true;
    if (m_readOnly) {
        std::fprintf(stderr, "pomari: %s could not be read\n",
                     QFile::encodeName(m_path).constData());
        return;
    }
    QByteArray content;
    if (!bytes && readRegularFile(m_path, content) == ReadResult::read)
        bytes = &content;
    QString copy;
    QString reason;
    if (bytes) {
        copy = asidePath();
        if (writeWhole(copy, *bytes, reason)) {
            const QFileInfo info(m_path);
            m_copyPath = copy;
            m_copiedModified = info.lastModified();
            m_copiedSize = info.size();
        } else {
            copy.clear();
        }
    }
    if (!copy.isEmpty())
        std::fprintf(stderr, "pomari: %s could not be read in full; a copy is kept in %s\n",
                     QFile::encodeName(m_path).constData(), QFile::encodeName(copy).constData());
    else
        std::fprintf(stderr, "pomari: %s could not be read%s%s\n",
                     QFile::encodeName(m_path).constData(), reason.isEmpty() ? "" : ": ",
                     reason.toLocal8Bit().constData());
    if (const UnreadableHandler& handler = unreadableHandler())
        handler(m_path, copy);
    else
        unreadableBacklog().append({m_path, copy});
}

void Defaults::reportUnusable() {
    if (!m_unreadableReported && !m_readOnly)
        reportUnreadable(nullptr);
}

bool Defaults::keepCopy() {
    if (m_readOnly)
        return false;
    const QFileInfo current(m_path);
    if (!m_copyPath.isEmpty() && current.lastModified() == m_copiedModified &&
        current.size() == m_copiedSize && QFileInfo::exists(m_copyPath))
        return true; // kept already, as it is now
    QByteArray bytes;
    if (readRegularFile(m_path, bytes) != ReadResult::read)
        return true;
    QString reason;
    if (writeWhole(asidePath(), bytes, reason))
        return true;
    reportFailure(reason);
    return false;
}

bool Defaults::isReadable() {
    refresh();
    return !m_unreadable;
}

QJsonValue Defaults::object(const QString& key) {
    refresh();
    return m_values.contains(key) ? m_values.value(key) : QJsonValue(QJsonValue::Undefined);
}

std::optional<QJsonObject> Defaults::dictionary(const QString& key) {
    const QJsonValue v = object(key);
    if (!v.isObject())
        return std::nullopt;
    return v.toObject();
}

std::optional<QString> Defaults::string(const QString& key) {
    const QJsonValue v = object(key);
    if (!v.isString())
        return std::nullopt;
    return v.toString();
}

void Defaults::setObject(const QString& key, const QJsonValue& value) {
    setObjects(QJsonObject{{key, value}});
}

void Defaults::setObjects(const QJsonObject& values) {
    refresh();
    for (auto it = values.begin(); it != values.end(); ++it) {
        m_values.insert(it.key(), it.value());
        m_pending.insert(it.key(), it.value());
        m_removed.remove(it.key());
    }
    m_revision = nextRevision();
    write();
}

void Defaults::setInteger(const QString& key, qint64 value) {
    setObject(key, QJsonValue(value));
}

void Defaults::setBool(const QString& key, bool value) {
    setObject(key, QJsonValue(value));
}

void Defaults::remove(const QString& key) {
    refresh();
    if (!m_values.contains(key))
        return;
    m_values.remove(key);
    m_pending.remove(key);
    m_removed.insert(key);
    m_revision = nextRevision();
    write();
}
