#pragma once

#include <QList>
#include <QLocale>
#include <QString>

#include <concepts>
#include <variant>

// One argument of a printf-style template: a text for %@, an integer for %d.
class FormatArg {
public:
    FormatArg(const QString& text) : m_value(text) {}
    FormatArg(const char16_t* text) : m_value(QString::fromUtf16(text)) {}
    // Debian 12's formatter runs a requires-clause into the declaration.
    // clang-format off
    template <std::integral T>
        requires(!std::same_as<T, bool>)
    FormatArg(T number) : m_value(static_cast<qint64>(number)) {}
    // clang-format on

    const QString* text() const { return std::get_if<QString>(&m_value); }
    const qint64* number() const { return std::get_if<qint64>(&m_value); }

private:
    std::variant<QString, qint64> m_value;
};

// Fills %@ (text), %d/%ld/%lld/%i (integer, ASCII digits), %% and positional %1$@ / %2$d, with
// the flags - 0 + space and a width of up to three digits (" %02d:%02d"); the flag ' groups
// digits as the locale does. A specifier without a matching argument, of the wrong kind, or
// malformed stays as written; never crashes.
QString formatString(const QString& pattern, const QList<FormatArg>& args, const QLocale& locale);
