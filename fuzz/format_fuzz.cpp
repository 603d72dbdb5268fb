// libFuzzer target for the formatter that fills translated patterns with their arguments: a
// translation table is outside input, so any pattern with any arguments must give a text.

#include "lang/Format.h"

#include <QByteArray>
#include <QLocale>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

void require(bool condition) {
    if (!condition)
        std::abort();
}

// Takes bytes off the front of the input.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}

    std::uint8_t byte() {
        if (m_size == 0)
            return 0;
        --m_size;
        return *m_data++;
    }
    qint64 number() {
        std::uint64_t value = 0;
        for (int i = 0; i < 8; ++i)
            value = (value << 8) | byte();
        qint64 result;
        std::memcpy(&result, &value, sizeof result);
        return result;
    }
    QString text(std::size_t length) {
        length = std::min(length, m_size);
        const QString result = QString::fromUtf8(reinterpret_cast<const char*>(m_data),
                                                 static_cast<qsizetype>(length));
        m_data += length;
        m_size -= length;
        return result;
    }
    QString rest() { return text(m_size); }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input input(data, size);
    static const QLocale locales[] = {QLocale(QStringLiteral("vi")), QLocale(QStringLiteral("en")),
                                      QLocale::c()};
    const QLocale& locale = locales[input.byte() % 3];
    QList<FormatArg> args;
    const int count = input.byte() % 5;
    for (int i = 0; i < count; ++i) {
        if (input.byte() % 2)
            args.append(input.number());
        else
            args.append(input.text(input.byte() % 16));
    }
    const QString pattern = input.rest();

    const QString filled = formatString(pattern, args, locale);
    // A field is at most three digits wide, so the text cannot grow without bound.
    qsizetype argumentsLength = 0;
    for (const FormatArg& arg : args)
        argumentsLength += arg.text() ? arg.text()->size() : 32;
    require(filled.size() <= pattern.size() + (pattern.count(u'%') + 1) * (999 + argumentsLength));

    // With every '%' doubled nothing is a specifier: the pattern comes back as written.
    QString escaped = pattern;
    escaped.replace(u'%', QStringLiteral("%%"));
    require(formatString(escaped, args, locale) == pattern);

    // A text argument is put in unchanged, whatever it holds.
    require(formatString(QStringLiteral("%@"), {pattern}, locale) == pattern);
    require(formatString(QStringLiteral("%1$@"), {pattern}, locale) == pattern);
    return 0;
}
