#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

// The per-user store of typed values: one JSON object in $XDG_CONFIG_HOME/pomari/defaults.json.
// Integers stay integers, booleans booleans; every write replaces the file atomically, and a
// change made by another program is picked up at the next read.
class Defaults final {
public:
    explicit Defaults(QString filePath);

    // The store every part of the program shares.
    static Defaults& standard();
    // Points the shared store at another file (tests); an empty path restores the default.
    static void setStandardPathForTesting(const QString& filePath);

    // Undefined when the key is absent.
    QJsonValue object(const QString& key);
    std::optional<QJsonObject> dictionary(const QString& key);
    std::optional<QString> string(const QString& key);

    void setObject(const QString& key, const QJsonValue& value);
    void setInteger(const QString& key, qint64 value);
    void setBool(const QString& key, bool value);
    void remove(const QString& key);

    const QString& filePath() const { return m_path; }

private:
    void refresh();
    void write();

    QString m_path;
    QJsonObject m_values;
    bool m_loaded = false;
    // The file did not parse: it is moved aside before the first write replaces it.
    bool m_unreadable = false;
    QDateTime m_seenModified;
    qint64 m_seenSize = -1;
    bool m_seenExists = false;
};
