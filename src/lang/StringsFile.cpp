/*
 * Turns the bytes of a strings file into a table of keys and texts. read() loads the file and
 * hands it to parse(), which decodes the bytes to UTF-16 and runs a Parser over them. The parser's
 * methods share one position that only moves forward, and a failure in any of them ends the parse
 * with no table, so a caller never gets a partial one.
 */
#include "lang/StringsFile.h"

#include <QFile>
#include <QStringDecoder>

#include <string_view>

namespace {

std::optional<QString> decode(const QByteArray& data) {
    // UTF-8 holds unless a UTF-16 byte order mark says otherwise; UTF-16 without a mark is not
    // detected.
    auto encoding = QStringConverter::Utf8;
    if (data.startsWith("\xFF\xFE"))
        encoding = QStringConverter::Utf16LE;
    else if (data.startsWith("\xFE\xFF"))
        encoding = QStringConverter::Utf16BE;
    // The decoder drops a leading byte order mark; an odd UTF-16 length or invalid UTF-8 is an
    // error rather than replacement characters in the translations.
    QStringDecoder decoder(encoding);
    QString text = decoder.decode(data);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

bool isWordChar(QChar c) {
    // Must come before the narrowing cast: U+0141 would otherwise be cut to 0x41 and pass as 'A'.
    if (c.unicode() >= 0x80)
        return false;
    const char a = static_cast<char>(c.unicode());
    return (a >= 'a' && a <= 'z') || (a >= 'A' && a <= 'Z') || (a >= '0' && a <= '9') ||
           std::string_view("_$+/:.-").find(a) != std::string_view::npos;
}

bool isOctal(QChar c) {
    return c >= u'0' && c <= u'7';
}

int hexValue(QChar c) {
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

// One pass over the text; every method returns false (or nothing) at the first syntax error.
class Parser {
public:
    explicit Parser(const QString& text) : m_text(text) {}

    // Each round of the loop reads one entry, either `key = value;` or `key;`. The braces around
    // the whole table are optional, but an opened one must be closed, and only white space and
    // comments may follow it.
    std::optional<StringsFile::Table> table() {
        StringsFile::Table result;
        if (!skipSpace())
            return std::nullopt;
        const bool braced = peek(u'{');
        if (braced)
            ++m_pos;
        for (;;) {
            if (!skipSpace())
                return std::nullopt;
            if (atEnd()) {
                if (braced)
                    return std::nullopt;
                return result;
            }
            if (braced && peek(u'}')) {
                ++m_pos;
                if (!skipSpace() || !atEnd())
                    return std::nullopt;
                return result;
            }
            std::optional<QString> key = string();
            if (!key || !skipSpace())
                return std::nullopt;
            if (peek(u';')) {
                ++m_pos;
                // A key without a value stands for itself. Here and below, insert() replaces an
                // earlier entry, so the last of duplicate keys wins.
                result.insert(*key, *key);
                continue;
            }
            if (!peek(u'='))
                return std::nullopt;
            ++m_pos;
            if (!skipSpace())
                return std::nullopt;
            // A list, dictionary or data value is not a text: the whole table is unusable.
            std::optional<QString> value = string();
            // The semicolon is required after the last entry too, even right before a closing
            // brace.
            if (!value || !skipSpace() || !peek(u';'))
                return std::nullopt;
            ++m_pos;
            result.insert(*key, *value);
        }
    }

private:
    bool atEnd() const { return m_pos >= m_text.size(); }
    bool peek(char16_t c) const { return !atEnd() && m_text[m_pos] == c; }
    bool peekAt(qsizetype offset, char16_t c) const {
        return m_pos + offset < m_text.size() && m_text[m_pos + offset] == c;
    }

    // Skips white space and comments; false on a comment that never ends.
    bool skipSpace() {
        while (!atEnd()) {
            if (m_text[m_pos].isSpace()) {
                ++m_pos;
            } else if (peek(u'/') && peekAt(1, u'/')) {
                // Stops at the line break itself, which the next round skips as white space.
                while (!atEnd() && m_text[m_pos] != u'\n' && m_text[m_pos] != u'\r')
                    ++m_pos;
            } else if (peek(u'/') && peekAt(1, u'*')) {
                const qsizetype end = m_text.indexOf(QStringLiteral("*/"), m_pos + 2);
                if (end < 0)
                    return false;
                m_pos = end + 2;
            } else {
                return true;
            }
        }
        return true;
    }

    // An unquoted word may contain '/', so skipSpace() has to run first or a comment would be read
    // as text; within a word, "a//b" stays whole. An empty word is a failure, while a quoted "" is
    // a valid empty text.
    std::optional<QString> string() {
        if (peek(u'"'))
            return quoted();
        const qsizetype start = m_pos;
        while (!atEnd() && isWordChar(m_text[m_pos]))
            ++m_pos;
        if (m_pos == start)
            return std::nullopt;
        return m_text.mid(start, m_pos - start);
    }

    // Expects the position to be on the opening quote, which it steps over unchecked. Escapes are
    // consumed by escape(), so an escaped quote does not end the text.
    std::optional<QString> quoted() {
        ++m_pos;
        QString out;
        for (;;) {
            if (atEnd())
                return std::nullopt;
            const QChar c = m_text[m_pos++];
            if (c == u'"')
                return out;
            if (c != u'\\') {
                out += c;
                continue;
            }
            if (!escape(out))
                return std::nullopt;
        }
    }

    // Appends the character of the escape after a backslash; false when it is malformed.
    bool escape(QString& out) {
        if (atEnd())
            return false;
        const QChar e = m_text[m_pos++];
        // The two literals are matched by index, so their order must stay in step: 'r' at index 2
        // gives the carriage return at index 2.
        if (const qsizetype at = QStringView(u"ntrabfv").indexOf(e); at >= 0) {
            out += QStringView(u"\n\t\r\a\b\f\v")[at];
        } else if (e == u'U') {
            // One to four hex digits give one UTF-16 code unit; a pair of escapes spells a
            // character beyond the basic plane.
            char16_t unit = 0;
            int digits = 0;
            for (; digits < 4 && !atEnd() && hexValue(m_text[m_pos]) >= 0; ++digits)
                unit = static_cast<char16_t>(unit * 16 + hexValue(m_text[m_pos++]));
            if (digits == 0)
                return false;
            out += QChar(unit);
        } else if (isOctal(e)) {
            // The first digit is already consumed and at most two more follow: "\101" goes 1, 8,
            // 65 and gives 'A'. The largest, "\777", is 511 and fits one code unit.
            int value = e.unicode() - u'0';
            for (int i = 1; i < 3 && !atEnd() && isOctal(m_text[m_pos]); ++i)
                value = value * 8 + (m_text[m_pos++].unicode() - u'0');
            out += QChar(static_cast<char16_t>(value));
        } else {
            out += e;
        }
        return true;
    }

    // Held by reference, so the text must outlive the parser; parse() keeps it in a local for the
    // whole call.
    const QString& m_text;
    qsizetype m_pos = 0;
};

} // namespace

// Empty input is not an error: it gives an empty table, whereas undecodable bytes give nothing.
std::optional<StringsFile::Table> StringsFile::parse(const QByteArray& data) {
    const std::optional<QString> text = decode(data);
    if (!text)
        return std::nullopt;
    return Parser(*text).table();
}

std::optional<StringsFile::Table> StringsFile::read(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return parse(file.readAll());
}
