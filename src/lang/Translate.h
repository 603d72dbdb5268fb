#pragma once

#include "lang/Format.h"

#include <QString>

// Translation of the program's Vietnamese source texts into the current language.

// The translation of key, or key itself; never formatted.
QString L(const QString& key);
// The translation of key (or key) formatted with the arguments in the language's locale.
QString formatTranslation(const QString& key, const QList<FormatArg>& args);
// Debian 12's formatter runs a requires-clause into the declaration.
// clang-format off
template <typename... Args>
    requires(sizeof...(Args) > 0)
QString L(const QString& key, const Args&... args) {
    return formatTranslation(key, {FormatArg(args)...});
}
// clang-format on
// key holds one %d: the "#one" entry for exactly 1 when the table has it, else the plain one.
QString LN(const QString& key, qint64 n);
