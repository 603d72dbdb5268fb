#include "lang/Format.h"

namespace {

// Wider fields than this are taken for a typing error, not a request for megabytes of spaces.
constexpr int maxDigits = 3;

bool isDigit(QChar c) {
    return c >= u'0' && c <= u'9';
}

struct Spec {
    qsizetype position = 0; // 1-based; 0 when the next argument in order is meant
    bool left = false;
    bool zero = false;
    bool plus = false;
    bool space = false;
    bool grouped = false;
    qsizetype width = 0;
    bool hasLength = false;
    QChar conversion;
};

// Reads the digits at pos (at most maxDigits of them); -1 when there are more.
qsizetype readNumber(const QString& s, qsizetype& pos) {
    qsizetype value = 0;
    int count = 0;
    while (pos < s.size() && isDigit(s[pos])) {
        if (++count > maxDigits)
            return -1;
        value = value * 10 + (s[pos].unicode() - u'0');
        ++pos;
    }
    return value;
}

// Parses the specifier after the '%' at start; on success pos is just past its conversion
// character. Nothing when the text there is no specifier we fill.
std::optional<Spec> parseSpec(const QString& s, qsizetype start, qsizetype& pos) {
    Spec spec;
    pos = start + 1;
    if (pos < s.size() && isDigit(s[pos]) && s[pos] != u'0') {
        qsizetype p = pos;
        const qsizetype n = readNumber(s, p);
        if (n > 0 && p < s.size() && s[p] == u'$') {
            spec.position = n;
            pos = p + 1;
        }
    }
    for (; pos < s.size(); ++pos) {
        const char16_t c = s[pos].unicode();
        if (c == u'-')
            spec.left = true;
        else if (c == u'0')
            spec.zero = true;
        else if (c == u'+')
            spec.plus = true;
        else if (c == u' ')
            spec.space = true;
        else if (c == u'\'')
            spec.grouped = true;
        else
            break;
    }
    spec.width = readNumber(s, pos);
    if (spec.width < 0)
        return std::nullopt;
    for (const QLatin1StringView length :
         {QLatin1StringView("hh"), QLatin1StringView("ll"), QLatin1StringView("h"),
          QLatin1StringView("l"), QLatin1StringView("q"), QLatin1StringView("j"),
          QLatin1StringView("z"), QLatin1StringView("t")}) {
        if (QStringView(s).sliced(pos).startsWith(length)) {
            spec.hasLength = true;
            pos += length.size();
            break;
        }
    }
    if (pos >= s.size())
        return std::nullopt;
    spec.conversion = s[pos];
    const bool integer = spec.conversion == u'd' || spec.conversion == u'i';
    const bool text = spec.conversion == u'@' && !spec.hasLength;
    if (!integer && !text)
        return std::nullopt;
    ++pos;
    return spec;
}

QString pad(const QString& body, const Spec& spec) {
    const qsizetype missing = spec.width - body.size();
    if (missing <= 0)
        return body;
    return spec.left ? body + QString(missing, u' ') : QString(missing, u' ') + body;
}

QString formatInteger(qint64 value, const Spec& spec, const QLocale& locale) {
    // The magnitude as unsigned, so that the most negative value has one too.
    const quint64 magnitude = value < 0 ? 0 - static_cast<quint64>(value) : value;
    QString digits = spec.grouped ? locale.toString(magnitude) : QString::number(magnitude);
    const QString sign = value < 0    ? QStringLiteral("-")
                         : spec.plus  ? QStringLiteral("+")
                         : spec.space ? QStringLiteral(" ")
                                      : QString();
    if (spec.zero && !spec.left) {
        const qsizetype missing = spec.width - sign.size() - digits.size();
        if (missing > 0)
            digits.prepend(QString(missing, u'0'));
    }
    return pad(sign + digits, spec);
}

} // namespace

QString formatString(const QString& pattern, const QList<FormatArg>& args, const QLocale& locale) {
    QString out;
    out.reserve(pattern.size() + 16);
    qsizetype nextArg = 0;
    qsizetype i = 0;
    while (i < pattern.size()) {
        const qsizetype percent = pattern.indexOf(u'%', i);
        if (percent < 0) {
            out += QStringView(pattern).sliced(i);
            break;
        }
        out += QStringView(pattern).sliced(i, percent - i);
        if (percent + 1 < pattern.size() && pattern[percent + 1] == u'%') {
            out += u'%';
            i = percent + 2;
            continue;
        }
        qsizetype end = percent;
        const std::optional<Spec> spec = parseSpec(pattern, percent, end);
        if (!spec) {
            // Not a specifier: the '%' and what was read stand as written, and reading goes on
            // from the character that did not fit.
            out += QStringView(pattern).sliced(percent, end - percent);
            i = end;
            continue;
        }
        const qsizetype index = spec->position > 0 ? spec->position - 1 : nextArg++;
        const FormatArg* arg = index < args.size() ? &args[index] : nullptr;
        const bool integer = spec->conversion != u'@';
        if (arg && integer && arg->number())
            out += formatInteger(*arg->number(), *spec, locale);
        else if (arg && !integer && arg->text())
            out += pad(*arg->text(), *spec);
        else
            out += QStringView(pattern).sliced(percent, end - percent);
        i = end;
    }
    return out;
}
