#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// The per-user store of typed values: one JSON object in $XDG_CONFIG_HOME/pomari/defaults.json.
// Integers stay integers, booleans booleans; every write replaces the file atomically and only
// once all of it reached the disk, and a change made by another program is picked up at the
// next read. Values that could not be saved stay in memory for the rest of the run.
//
// Several programs may share one file (two logins on one home): every write holds an flock on
// the file's name with ".lock" appended, reads the file again and lays only this store's own
// changes over it, so that nobody's values are lost. A store file that is a symbolic link is
// replaced where the link points.
//
// A read looks at the file's identity (inode, size, change and modification times) and reads it
// only when that moved; bytes read are parsed only when they differ from those parsed last. A
// file changed in the last moments may have changed again unseen within one tick of the file
// system's clock: it is read again, but at most once per turn of the event loop, which every
// reader of one operation (a record, a menu, a start) then shares.
class Defaults final {
public:
    explicit Defaults(QString filePath);

    // How long a write waits for another writer to finish. Past it the change stays pending, as
    // after a failed write, and is written with the next write or save().
    static constexpr std::chrono::milliseconds lockWait{250};

    // The store every part of the program shares.
    static Defaults& standard();
    // Points the shared store at another file (tests); an empty path restores the default.
    static void setStandardPathForTesting(const QString& filePath);

    // Told the file that cannot be written and the system's reason, at the first failed write
    // of each store (so once per run for the shared one). Every store also says so on stderr.
    using FailureHandler = std::function<void(const QString& path, const QString& reason)>;
    static void setFailureHandler(FailureHandler handler);
    // Told, once per store and run, that its file could not be read or held values the program
    // cannot use, and where the copy of it is kept (empty where none could be made): what the
    // user sees next must not pass for lost history. Every store also says so on stderr. A
    // report made before a handler was set reaches the handler when it is set.
    using UnreadableHandler = std::function<void(const QString& path, const QString& copy)>;
    static void setUnreadableHandler(UnreadableHandler handler);

    // The store's file content as its object; nothing for bytes that are not a JSON object.
    static std::optional<QJsonObject> parse(const QByteArray& bytes);
    // The same, but the members whose values are objects or arrays of at least deferBytes of
    // text are left out of it and handed back as their text, to be parsed when first wanted.
    // Bytes it cannot split that way are parsed whole.
    static constexpr qsizetype deferBytes = 8 * 1024;
    static std::optional<QJsonObject> parseDeferring(const QByteArray& bytes,
                                                     QHash<QString, QByteArray>& later);
    static QByteArray serialize(const QJsonObject& values);

    // Undefined when the key is absent.
    QJsonValue object(const QString& key);
    std::optional<QJsonObject> dictionary(const QString& key);
    std::optional<QString> string(const QString& key);

    void setObject(const QString& key, const QJsonValue& value);
    // Every key of values in one replacement of the file: a crash keeps all of them or none.
    void setObjects(const QJsonObject& values);
    void setInteger(const QString& key, qint64 value);
    void setBool(const QString& key, bool value);
    void remove(const QString& key);
    // A read-modify-write of several values as one: change is given the values as the file
    // holds them under the lock, and what it leaves replaces the file once. Where the write
    // cannot be made then, change is kept and run again on the file as the next write finds
    // it, so it must depend on nothing but the values it is given.
    using Change = std::function<void(QJsonObject& values)>;
    void update(Change change);
    // Writes what is still pending (a lock not had in time, a failed write), as the program
    // quits. True when everything is saved.
    bool save();

    // Keeps the file as it is now beside it, under the name an unreadable file is moved to,
    // before a write that drops values the program cannot read. True when there was nothing to
    // keep or the copy is complete.
    bool keepCopy();
    // A part of the program found values in the file that it cannot use: keeps a copy of the
    // file and tells the user, both once per run.
    void reportUnusable();

    // Changes whenever what the store holds may have changed (a new file read, a value set or
    // removed), and is never the same for two stores: a reader may keep what it derived from a
    // value read until this moves. As of the last read; it reads nothing itself.
    quint64 revision() const { return m_revision; }

    // A store that only reads, for a program that must not race the running Pomari's saves: the
    // file, its copies and its directory stay as they are, writes stay in memory, and values
    // that cannot be used are neither copied nor reported (a file that cannot be read is said on
    // stderr).
    void setReadOnly(bool readOnly) { m_readOnly = readOnly; }
    // False when the file exists and could not be read as the store's object.
    bool isReadable();

    // Whether every change so far has reached the file.
    bool isSaved() const { return m_edits.isEmpty(); }

    const QString& filePath() const { return m_path; }

    // What reading has cost this store so far: files opened and read, bytes read, documents
    // parsed (a long value parsed when first wanted finishes its document's parse) and written.
    // Long histories make each of them dear, so tests count them.
    struct Counts {
        quint64 reads = 0;
        quint64 bytesRead = 0;
        quint64 parses = 0;
        quint64 writes = 0;
    };
    const Counts& counts() const { return m_counts; }

private:
    // A change not yet in the file: one key set or removed, or (with no key) an update.
    struct Edit {
        QString key;
        Change apply;
    };
    void addEdit(Edit edit);
    void refresh();
    // Parses what the last reading left for later: one key's value, or all of them.
    void take(const QString& key);
    void takeAll();
    // A value left for later did not parse: the file is as unreadable as if it had not.
    void lostLater();
    // Lets the readings of the rest of this event-loop turn rely on the last one.
    void shareReadingForThisTurn();
    void removeStaleTemporaries();
    bool write();
    void reportFailure(const QString& reason);
    // Keeps a copy of what could not be used and tells of it, once.
    void reportUnreadable(const QByteArray* bytes);
    // The file that is replaced at each write: the store's own, or the one its link names.
    QString targetPath() const;
    QString asidePath() const;

    QString m_path;
    // What the file held at the last reading, and that with the changes laid over it.
    QJsonObject m_file;
    QJsonObject m_values;
    // Long members of the file not parsed yet (a history of years): most readings at a launch
    // want none of them. Only while no change is pending, so that m_values is m_file.
    QHash<QString, QByteArray> m_later;
    // Changes not yet in the file, in the order made; they are laid over whatever the file
    // holds whenever it is read again, so what the program shows stays what it set.
    QList<Edit> m_edits;
    bool m_loaded = false;
    bool m_readOnly = false;
    bool m_failureReported = false;
    bool m_unreadableReported = false;
    bool m_lockReported = false;
    // The last write found the lock held by another writer for the whole wait.
    bool m_lockMissed = false;
    // Where the unreadable content was copied, and the file's state then: the first write
    // replaces that same file without moving it aside a second time.
    QString m_copyPath;
    QDateTime m_copiedModified;
    qint64 m_copiedSize = -1;
    // The file did not parse or is no regular file: it is moved aside before the first write.
    bool m_unreadable = false;
    // The file as its last reading (or this store's last write) found it; times in nanoseconds
    // since the epoch.
    struct Seen {
        bool exists = false;
        qint64 modified = 0;
        qint64 changed = 0;
        qint64 size = -1;
        quint64 inode = 0;
        quint64 device = 0;
        friend bool operator==(const Seen&, const Seen&) = default;
    };
    Seen m_seen;
    // The last reading came long enough after the file's last change that any later change
    // moves its times.
    bool m_seenSettled = false;
    // What the last reading held, so that a file read again unchanged is not parsed again.
    size_t m_seenHash = 0;
    quint64 m_revision = 0;
    // Set while the current event-loop turn has read the file; cleared at the turn's end.
    std::shared_ptr<bool> m_turnRead = std::make_shared<bool>(false);
    Counts m_counts;
};
