#include "platform/Defaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>
#include <QStandardPaths>

#include <memory>

namespace {
QString defaultPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/pomari/defaults.json");
}

std::unique_ptr<Defaults>& standardInstance() {
    static std::unique_ptr<Defaults> instance;
    return instance;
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

void Defaults::refresh() {
    const QFileInfo info(m_path);
    const bool exists = info.exists();
    const QDateTime modified = exists ? info.lastModified() : QDateTime();
    const qint64 size = exists ? info.size() : -1;
    // A file modified within the last moments may have changed again within the same tick of the
    // file system's clock, which its time stamp cannot tell apart: read such a file anyway.
    const bool settled = !exists || modified.msecsTo(QDateTime::currentDateTime()) > 2000;
    if (m_loaded && settled && exists == m_seenExists && modified == m_seenModified &&
        size == m_seenSize)
        return;
    m_loaded = true;
    m_seenExists = exists;
    m_seenModified = modified;
    m_seenSize = size;
    m_values = {};
    m_unreadable = false;
    if (!exists)
        return;
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly)) {
        m_unreadable = true;
        return;
    }
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        m_unreadable = true;
        return;
    }
    m_values = doc.object();
}

void Defaults::write() {
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    if (m_unreadable && QFileInfo::exists(m_path)) {
        // Keep what could not be read; it may hold the user's history.
        const QString aside =
            m_path + QStringLiteral(".corrupt-") +
            QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
        if (!QFile::rename(m_path, aside))
            return;
    }
    m_unreadable = false;
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write(QJsonDocument(m_values).toJson(QJsonDocument::Indented));
    if (!file.commit())
        return;
    const QFileInfo info(m_path);
    m_seenExists = true;
    m_seenModified = info.lastModified();
    m_seenSize = info.size();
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
    refresh();
    m_values.insert(key, value);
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
    write();
}
