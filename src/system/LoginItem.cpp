#include "system/LoginItem.h"

#include "platform/Bundle.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>
#include <QStandardPaths>

#include <algorithm>

namespace {
QString autostartDir() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/autostart");
}

const QString mainGroup = QStringLiteral("Desktop Entry");

// The keys of the [Desktop Entry] group, or nothing when the text is not a desktop entry:
// that group must come first, and every other line be blank, a comment, a group header or a
// key=value pair.
std::optional<QHash<QString, QString>> desktopEntry(const QByteArray& content) {
    QHash<QString, QString> keys;
    QString group;
    const QStringList lines = QString::fromUtf8(content).split(u'\n');
    for (const QString& raw : lines) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        if (line.startsWith(u'[')) {
            if (!line.endsWith(u']'))
                return std::nullopt;
            const QString name = line.mid(1, line.size() - 2);
            if (group.isEmpty() && name != mainGroup)
                return std::nullopt;
            group = name;
            continue;
        }
        const qsizetype eq = line.indexOf(u'=');
        if (eq <= 0 || group.isEmpty())
            return std::nullopt;
        if (group == mainGroup)
            keys.insert(line.left(eq).trimmed(), line.mid(eq + 1).trimmed());
    }
    if (group.isEmpty())
        return std::nullopt;
    return keys;
}

bool isReserved(QChar c) {
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    return reserved.contains(c);
}
} // namespace

QString LoginItem::entryPath() {
    return autostartDir() + QStringLiteral("/pomari.desktop");
}

QString LoginItem::execValue(const QString& program) {
    // Level one: the argument as the Exec key's own quoting rules want it.
    QString argument;
    const bool quote = std::any_of(program.cbegin(), program.cend(), isReserved);
    for (const QChar c : program) {
        if (c == u'%')
            argument += QStringLiteral("%%");
        else if (quote && (c == u'"' || c == u'`' || c == u'$' || c == u'\\'))
            argument += u'\\' + QString(c);
        else
            argument += c;
    }
    if (quote)
        argument = u'"' + argument + u'"';
    // Level two: the escapes of any string value in the file.
    QString value;
    for (const QChar c : argument) {
        if (c == u'\\')
            value += QStringLiteral("\\\\");
        else if (c == u'\n')
            value += QStringLiteral("\\n");
        else if (c == u'\t')
            value += QStringLiteral("\\t");
        else if (c == u'\r')
            value += QStringLiteral("\\r");
        else
            value += c;
    }
    return value;
}

bool LoginItem::isEnabled() {
    QFile file(entryPath());
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const auto entry = desktopEntry(file.readAll());
    if (!entry)
        return false;
    return entry->value(QStringLiteral("Hidden")) != QLatin1String("true") &&
           entry->value(QStringLiteral("X-GNOME-Autostart-enabled")) != QLatin1String("false");
}

std::optional<QString> LoginItem::set(bool enabled) {
    const QString path = entryPath();
    if (!enabled) {
        QFile file(path);
        if (!file.exists() || file.remove())
            return std::nullopt;
        return file.errorString();
    }

    const QString dir = autostartDir();
    const bool dirExisted = QFileInfo(dir).isDir();
    if (!dirExisted)
        QDir().mkpath(dir); // a failure shows in the open below, with the system's reason
    const QByteArray content = QByteArrayLiteral("[Desktop Entry]\n"
                                                 "Type=Application\n"
                                                 "Name=Pomari\n"
                                                 "Exec=") +
                               execValue(Bundle::commandPath()).toUtf8() +
                               QByteArrayLiteral("\n"
                                                 "Icon=pomari\n"
                                                 "X-GNOME-Autostart-enabled=true\n");
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly) && file.write(content) == content.size() && file.commit())
        return std::nullopt;
    const QString error = file.errorString();
    if (!dirExisted)
        QDir().rmdir(dir); // only removes it when empty, i.e. when we made it
    return error;
}
