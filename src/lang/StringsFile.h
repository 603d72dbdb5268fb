#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <optional>

// Reader of the strings-file format that translation tables are written in: `"key" = "value";`
// pairs, optionally wrapped in { }, with /* */ and // comments.
namespace StringsFile {

using Table = QHash<QString, QString>;

// The entries of a strings file. Text is UTF-8 (a byte order mark is accepted) or UTF-16 with a
// byte order mark. Strings are quoted, with the escapes \" \\ \n \t \r \a \b \f \v, octal \ooo
// and \Uxxxx (any other escaped character stands for itself), or unquoted words of letters,
// digits and _$+/:.-; `"key";` alone maps the key to itself; a later entry replaces an earlier
// one with the same key. Nothing at all when the data is not a well-formed strings file or any
// value is not a text (a list, dictionary or data), so one broken entry drops the whole table.
std::optional<Table> parse(const QByteArray& data);

// parse() of a file's contents; nothing when the file cannot be read.
std::optional<Table> read(const QString& path);

} // namespace StringsFile
