#include "platform/Defaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QSet>
#include <QStandardPaths>
#include <QThread>

#include <fcntl.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <thread>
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

// What stat() tells of the file, or of the one a link names. Another writer's replacement is
// a new inode even within one tick of the file's clock, and any change moves the change time.
struct FileState {
    bool exists = false;
    qint64 modifiedNs = 0;
    qint64 changedNs = 0;
    qint64 size = -1;
    quint64 inode = 0;
    quint64 device = 0;
};

qint64 nanoseconds(const timespec& t) {
    return static_cast<qint64>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

FileState fileState(const QString& path) {
    struct stat st = {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return {true,
            nanoseconds(st.st_mtim),
            nanoseconds(st.st_ctim),
            static_cast<qint64>(st.st_size),
            static_cast<quint64>(st.st_ino),
            static_cast<quint64>(st.st_dev)};
}

// The exclusive lock every writer of one store holds from its reading of the file to the
// file's replacement. It lives in a file of its own, since the store itself is a new file
// after each write. Where no lock file can be had (a read-only place, a file system without
// locks) the write goes on unprotected and meets whatever stops it on its own.
class StoreLock final {
public:
    explicit StoreLock(const QString& path) {
        const QByteArray name = QFile::encodeName(path);
        constexpr int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
        m_fd = ::open(name.constData(), O_RDWR | O_CREAT | flags, 0600);
        if (m_fd < 0)
            m_fd = ::open(name.constData(), O_RDONLY | flags);
        if (m_fd < 0)
            return;
        // Polled rather than waited for in flock(): a blocking flock() cannot be given an end.
        const auto deadline = std::chrono::steady_clock::now() + Defaults::lockWait;
        auto pause = std::chrono::milliseconds(1);
        while (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno == EINTR)
                continue;
            if (errno != EWOULDBLOCK)
                return;
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline) {
                m_held = false;
                return;
            }
            std::this_thread::sleep_for(
                std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
            pause = std::min(pause * 2, std::chrono::milliseconds(20));
        }
    }
    ~StoreLock() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;

    // False only when another writer held it for the whole wait.
    bool held() const { return m_held; }

private:
    int m_fd = -1;
    bool m_held = true;
};

// Where path's chain of links ends; path itself when it is no link or the chain loops.
QString resolveLinks(const QString& path) {
    QString current = path;
    for (int hops = 0; hops < 40; ++hops) {
        const QFileInfo info(current);
        if (!info.isSymLink())
            return current;
        current = info.symLinkTarget();
    }
    return path;
}

qint64 wallClockNs() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<qint64>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// A long history's parsing leaves megabytes of freed buffers (the file's bytes, the parser's
// growing arrays) that the allocator would otherwise keep as this process's private memory for
// the rest of its run. Not after a write: its buffers are as large at every write, and giving
// them back each time costs more than the write's own serializing.
void returnFreedMemory(qsizetype documentSize) {
#ifdef __GLIBC__
    if (documentSize >= 256 * 1024)
        ::malloc_trim(0);
#else
    Q_UNUSED(documentSize);
#endif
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
// written, where given, is told the inode of the new file.
bool writeWhole(const QString& path, const QByteArray& bytes, QString& reason,
                quint64* written = nullptr) {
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
    struct stat st = {};
    if (::fsync(file.handle()) != 0 || ::fstat(file.handle(), &st) != 0) {
        reason = systemError(errno);
        file.cancelWriting();
        return false;
    }
    if (written)
        *written = static_cast<quint64>(st.st_ino);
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

namespace {
// JSON's insignificant white space.
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The end of the string whose opening quote is at i (just past its closing quote), or -1.
qsizetype stringEnd(const QByteArray& b, qsizetype i, bool* escaped = nullptr) {
    for (++i; i < b.size(); ++i) {
        if (b[i] == '\\') {
            if (escaped)
                *escaped = true;
            ++i;
        } else if (b[i] == '"') {
            return i + 1;
        }
    }
    return -1;
}

// The end of the value that starts at i: an object or array by its brackets, anything else up
// to the next comma or closing bracket. Not a check of the value: the parser does that.
qsizetype valueEnd(const QByteArray& b, qsizetype i) {
    int depth = 0;
    while (i < b.size()) {
        const char c = b[i];
        if (c == '"') {
            i = stringEnd(b, i);
            if (i < 0)
                return -1;
            if (depth == 0)
                return i;
            continue;
        }
        if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            if (depth == 0)
                return i;
            if (--depth == 0)
                return i + 1;
        } else if (c == ',' && depth == 0) {
            return i;
        }
        ++i;
    }
    return depth == 0 ? i : -1;
}
} // namespace

std::optional<QJsonObject> Defaults::parseDeferring(const QByteArray& bytes,
                                                    QHash<QString, QByteArray>& later) {
    later.clear();
    // The document with each long value replaced by null, and the keys replaced.
    QByteArray rest;
    QHash<QString, QByteArray> found;
    QSet<QString> keys;
    const auto whole = [&]() {
        later.clear();
        return parse(bytes);
    };
    qsizetype i = 0;
    qsizetype copied = 0;
    const auto skip = [&] {
        while (i < bytes.size() && isSpace(bytes[i]))
            ++i;
    };
    skip();
    if (i >= bytes.size() || bytes[i] != '{')
        return whole();
    ++i;
    for (;;) {
        skip();
        if (i < bytes.size() && bytes[i] == '}' && keys.isEmpty())
            break;
        if (i >= bytes.size() || bytes[i] != '"')
            return whole();
        bool escaped = false;
        const qsizetype keyEnd = stringEnd(bytes, i, &escaped);
        if (keyEnd < 0)
            return whole();
        const QString key = QString::fromUtf8(bytes.constData() + i + 1, keyEnd - i - 2);
        // A key written twice or with escapes is left to the parser, which knows which counts.
        if (escaped || keys.contains(key))
            return whole();
        keys.insert(key);
        i = keyEnd;
        skip();
        if (i >= bytes.size() || bytes[i] != ':')
            return whole();
        ++i;
        skip();
        const qsizetype start = i;
        const qsizetype end = valueEnd(bytes, i);
        if (end < 0)
            return whole();
        if ((bytes[start] == '{' || bytes[start] == '[') && end - start >= deferBytes) {
            found.insert(key, bytes.mid(start, end - start));
            rest.append(bytes.constData() + copied, start - copied);
            rest.append("null");
            copied = end;
        }
        i = end;
        skip();
        if (i < bytes.size() && bytes[i] == ',') {
            ++i;
            continue;
        }
        if (i < bytes.size() && bytes[i] == '}')
            break;
        return whole();
    }
    if (found.isEmpty())
        return parse(bytes);
    rest.append(bytes.constData() + copied, bytes.size() - copied);
    std::optional<QJsonObject> values = parse(rest);
    if (!values)
        return values;
    for (auto it = found.cbegin(); it != found.cend(); ++it)
        values->remove(it.key());
    later = std::move(found);
    return values;
}

QByteArray Defaults::serialize(const QJsonObject& values) {
    return QJsonDocument(values).toJson(QJsonDocument::Indented);
}

void Defaults::addEdit(Edit edit) {
    // A key set again needs only its last value, as long as no update read the one before.
    if (!edit.key.isEmpty()) {
        for (qsizetype i = m_edits.size(); i-- > 0 && !m_edits[i].key.isEmpty();) {
            if (m_edits[i].key == edit.key)
                m_edits.removeAt(i);
        }
    }
    edit.apply(m_values);
    m_edits.append(std::move(edit));
    m_revision = nextRevision();
}

namespace {
// Longer than the tick of any file system's clock that Pomari's store may live on.
constexpr qint64 settleNs = 2'000'000'000;
} // namespace

void Defaults::shareReadingForThisTurn() {
    // Only the event loop's thread has turns; elsewhere every read looks again.
    QCoreApplication* app = QCoreApplication::instance();
    if (*m_turnRead || !app || QThread::currentThread() != app->thread())
        return;
    *m_turnRead = true;
    QMetaObject::invokeMethod(
        app,
        [turn = std::weak_ptr<bool>(m_turnRead)] {
            if (const auto read = turn.lock())
                *read = false;
        },
        Qt::QueuedConnection);
}

void Defaults::refresh() {
    if (!m_loaded && !m_readOnly)
        removeStaleTemporaries();
    // stat() itself: this runs at every read, and a time stamp in local time costs more than the
    // rest of the read.
    const FileState state = fileState(m_path);
    const Seen seen{state.exists, state.modifiedNs, state.changedNs,
                    state.size,   state.inode,      state.device};
    if (m_loaded && seen == m_seen && (m_seenSettled || *m_turnRead))
        return;
    // A file changed within the last moments may change again within the same tick of the
    // file system's clock, which its times cannot tell apart: until a reading comes after that,
    // the file is read again, once a turn.
    const bool settled = !state.exists || wallClockNs() - state.modifiedNs > settleNs;
    QByteArray bytes;
    const ReadResult result = state.exists ? readRegularFile(m_path, bytes) : ReadResult::missing;
    if (state.exists) {
        ++m_counts.reads;
        m_counts.bytesRead += static_cast<quint64>(bytes.size());
    }
    shareReadingForThisTurn();
    const size_t hash = result == ReadResult::read ? qHash(bytes) : 0;
    // Mostly the bytes read a moment ago: they need no parsing (a long history makes that the
    // dearest part of every read).
    if (m_loaded && result == ReadResult::read && !m_unreadable && m_seen.exists &&
        bytes.size() == m_seen.size && hash == m_seenHash) {
        m_seen = seen;
        m_seen.size = bytes.size();
        m_seenSettled = settled;
        return;
    }
    m_loaded = true;
    m_seen = seen;
    if (result == ReadResult::read)
        m_seen.size = bytes.size();
    m_seenSettled = settled;
    m_seenHash = hash;
    m_revision = nextRevision();
    m_file = {};
    m_later.clear();
    m_unreadable = false;
    switch (result) {
    case ReadResult::missing:
        break;
    case ReadResult::unreadable:
        m_unreadable = true;
        reportUnreadable(nullptr);
        break;
    case ReadResult::read:
        ++m_counts.parses;
        if (auto parsed = m_edits.isEmpty() ? parseDeferring(bytes, m_later) : parse(bytes)) {
            m_file = std::move(*parsed);
        } else {
            m_unreadable = true;
            reportUnreadable(&bytes);
        }
        break;
    }
    const qsizetype size = bytes.size();
    bytes = {};
    m_values = m_file;
    for (const Edit& edit : std::as_const(m_edits))
        edit.apply(m_values);
    returnFreedMemory(size);
}

void Defaults::take(const QString& key) {
    const auto it = m_later.find(key);
    if (it == m_later.end())
        return;
    const QByteArray text = std::exchange(it.value(), {});
    m_later.erase(it);
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError) {
        lostLater();
        return;
    }
    const QJsonValue value = doc.isObject() ? QJsonValue(doc.object()) : QJsonValue(doc.array());
    m_file.insert(key, value);
    m_values.insert(key, value);
    returnFreedMemory(text.size());
}

void Defaults::takeAll() {
    while (!m_later.isEmpty())
        take(m_later.begin().key());
}

void Defaults::lostLater() {
    m_later.clear();
    m_file = {};
    m_values = {};
    for (const Edit& edit : std::as_const(m_edits))
        edit.apply(m_values);
    m_unreadable = true;
    m_revision = nextRevision();
    reportUnreadable(nullptr);
}

void Defaults::removeStaleTemporaries() {
    // Written beside the file they replace, which is the link's target where there is one.
    const QFileInfo target(targetPath());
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

QString Defaults::targetPath() const {
    return resolveLinks(m_path);
}

QString Defaults::asidePath() const {
    // Beside the file itself, where its owner looks (a link's target may be in a repository
    // of the user's own files).
    const QString stem =
        targetPath() + QStringLiteral(".corrupt-") +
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
    const StoreLock lock(m_path + QStringLiteral(".lock"));
    m_lockMissed = !lock.held();
    if (m_lockMissed) {
        // Nothing is lost: the changes stay pending and go with the next write.
        if (!std::exchange(m_lockReported, true))
            std::fprintf(stderr,
                         "pomari: %s is being written by another program; changes are kept and "
                         "saved with the next write\n",
                         QFile::encodeName(m_path).constData());
        return false;
    }
    // Whatever other writers saved meanwhile, with this store's changes laid over it.
    refresh();
    takeAll();
    const QString target = targetPath();
    const QFileInfo current(target);
    const bool copied = !m_copyPath.isEmpty() && current.isFile() && !current.isSymLink() &&
                        current.lastModified() == m_copiedModified &&
                        current.size() == m_copiedSize;
    if (m_unreadable && !copied && (current.exists() || current.isSymLink())) {
        // Keep what could not be read; it may hold the user's history.
        if (::rename(QFile::encodeName(target).constData(),
                     QFile::encodeName(asidePath()).constData()) != 0) {
            reportFailure(systemError(errno));
            return false;
        }
    }
    m_unreadable = false;
    QString reason;
    const QByteArray bytes = serialize(m_values);
    quint64 written = 0;
    if (!writeWhole(target, bytes, reason, &written)) {
        reportFailure(reason);
        return false;
    }
    ++m_counts.writes;
    m_edits.clear();
    m_file = m_values;
    // What is there now is what was just written, unless another writer replaced it already
    // (then its inode is not this one's, and the next read reads it).
    const FileState state = fileState(m_path);
    m_seen = {state.exists, state.modifiedNs, state.changedNs,
              state.size,   state.inode,      state.device};
    m_seenSettled = false;
    m_seenHash = qHash(bytes);
    if (state.inode != written)
        m_seen = {};
    else
        shareReadingForThisTurn();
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
    takeAll();
    return !m_unreadable;
}

QJsonValue Defaults::object(const QString& key) {
    refresh();
    take(key);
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
    takeAll();
    if (values.size() == 1) {
        const QString key = values.begin().key();
        const QJsonValue value = values.begin().value();
        addEdit({key, [key, value](QJsonObject& o) { o.insert(key, value); }});
    } else {
        addEdit({{}, [values](QJsonObject& o) {
                     for (auto it = values.begin(); it != values.end(); ++it)
                         o.insert(it.key(), it.value());
                 }});
    }
    write();
}

void Defaults::update(Change change) {
    refresh();
    takeAll();
    addEdit({{}, std::move(change)});
    write();
}

bool Defaults::save() {
    if (isSaved() || write())
        return true;
    // The last chance, as the program ends: a failed write was said already, a lock still
    // held is said now.
    if (m_lockMissed)
        std::fprintf(stderr,
                     "pomari: %s is still being written by another program; the last "
                     "changes are not saved\n",
                     QFile::encodeName(m_path).constData());
    return false;
}

void Defaults::setInteger(const QString& key, qint64 value) {
    setObject(key, QJsonValue(value));
}

void Defaults::setBool(const QString& key, bool value) {
    setObject(key, QJsonValue(value));
}

void Defaults::remove(const QString& key) {
    refresh();
    if (!m_values.contains(key) && !m_later.contains(key))
        return;
    takeAll();
    addEdit({key, [key](QJsonObject& o) { o.remove(key); }});
    write();
}
