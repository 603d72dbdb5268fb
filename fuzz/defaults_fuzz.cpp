// libFuzzer target for the defaults store's reader: the file is the user's to edit, so any
// bytes in it must give either its values or an unreadable store, and the next write must keep
// every readable value and never lose an unreadable file.

#include "platform/Defaults.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void require(bool condition) {
    if (!condition)
        std::abort();
}

QByteArray readAll(const QString& path) {
    QFile f(path);
    require(f.open(QIODevice::ReadOnly));
    return f.readAll();
}

const QString& directory() {
    // In memory where the system has it: every run writes and replaces a file.
    static QTemporaryDir dir(QFileInfo(QStringLiteral("/dev/shm")).isDir()
                                 ? QStringLiteral("/dev/shm/defaults_fuzz-XXXXXX")
                                 : QDir::tempPath() + QStringLiteral("/defaults_fuzz-XXXXXX"));
    static const QString path = dir.path();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    const std::optional<QJsonObject> parsed = Defaults::parse(bytes);
    if (parsed)
        require(Defaults::parse(Defaults::serialize(*parsed)) == parsed);

    const QString dir = directory();
    for (const QString& name : QDir(dir).entryList(QDir::Files | QDir::Hidden))
        QFile::remove(dir + u'/' + name);
    const QString file = dir + QStringLiteral("/defaults.json");
    {
        QFile f(file);
        require(f.open(QIODevice::WriteOnly));
        require(f.write(bytes) == bytes.size());
    }

    Defaults store(file);
    for (const QString& key :
         {QStringLiteral("focus"), QStringLiteral("minutesByDay"), QStringLiteral("PomLanguage")}) {
        const QJsonValue value = store.object(key);
        require(value.isUndefined() == !(parsed && parsed->contains(key)));
        require(store.dictionary(key).has_value() == value.isObject());
        require(store.string(key).has_value() == value.isString());
    }

    store.setInteger(QStringLiteral("focus"), 30);
    require(store.isSaved());
    const std::optional<QJsonObject> written = Defaults::parse(readAll(file));
    require(written.has_value());
    QJsonObject expected = parsed.value_or(QJsonObject());
    expected.insert(QStringLiteral("focus"), 30);
    require(*written == expected);
    const QStringList aside =
        QDir(dir).entryList({QStringLiteral("defaults.json.corrupt-*")}, QDir::Files);
    if (parsed) {
        require(aside.isEmpty());
    } else {
        require(aside.size() == 1);
        require(readAll(dir + u'/' + aside.first()) == bytes);
    }
    return 0;
}
