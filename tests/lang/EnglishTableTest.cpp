/*
 * Scans the program's C++ sources for string literals and holds them against the English strings
 * table. A small scanner collects each literal with the text before it on its line, from which a
 * pattern tells whether it is handed to L or LN. The tests then go both ways: from literals to
 * table entries, and from table entries back to their keys and placeholders. Other tests pin down
 * the scanner and the pattern on fixed samples, because a scanner that missed literals would let
 * the table tests pass unnoticed. The last test translates through the shared Lang object.
 */
#include "lang/Lang.h"
#include "lang/StringsFile.h"
#include "lang/Translate.h"
#include "support/TestEnvironment.h"

#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QRegularExpression>

#include <gtest/gtest.h>

// The shipped English table against the program's own source: every Vietnamese text the program
// can show has an English entry, with the same placeholders.

namespace {

// One text of the source, with escapes decoded and adjacent pieces joined, so that it can be
// looked up in the table as it is.
struct Literal {
    QString text;
    QString file;
    // What stands just before the literal on its line, e.g. `L(QStringLiteral(`.
    QString before;
};

// Turns the inside of an ordinary literal into the text it stands for. An escape without a branch
// of its own gives the character after the backslash, which covers \" and \\; a single backslash
// at the very end is kept.
QString decodeEscapes(QStringView body) {
    QString out;
    for (qsizetype i = 0; i < body.size(); ++i) {
        if (body[i] != u'\\' || i + 1 >= body.size()) {
            out += body[i];
            continue;
        }
        const QChar e = body[++i];
        if (e == u'n')
            out += u'\n';
        else if (e == u't')
            out += u'\t';
        else if (e == u'u' || e == u'U') {
            const int digits = e == u'u' ? 4 : 8;
            const char32_t code = body.mid(i + 1, digits).toUInt(nullptr, 16);
            out += QString::fromUcs4(&code, 1);
            i += digits;
        } else
            out += e;
    }
    return out;
}

// Whether the quote at i opens a character literal ('x', u'x', U'x', L'x', u8'x') rather than
// separating the digits of a number (1'000, 0xFF'FF).
bool startsCharacter(const QString& s, qsizetype i) {
    // Walks back over the word that touches the quote. In 1'000 that word is 1 and in 0xFF'FF it
    // is 0xFF, neither of them a literal prefix, so the quote is a separator; in u'x' it is u.
    qsizetype word = i;
    while (word > 0 && (s[word - 1].isLetterOrNumber() || s[word - 1] == u'_'))
        --word;
    const QStringView prefix = QStringView(s).sliced(word, i - word);
    return prefix.isEmpty() || prefix == u"u" || prefix == u"U" || prefix == u"L" ||
           prefix == u"u8";
}

// The string literals of C++ source text, outside comments and character literals.
QList<Literal> literalsInText(const QString& s, const QString& file) {
    // Each branch consumes one whole construct and leaves i behind it, so a quote inside a comment
    // or a character literal is never seen as the start of a text. An unclosed block comment or
    // raw literal ends the scan with what was found so far.
    QList<Literal> found;
    qsizetype i = 0;
    while (i < s.size()) {
        if (s.sliced(i).startsWith(u"//")) {
            i = s.indexOf(u'\n', i);
            if (i < 0)
                break;
        } else if (s.sliced(i).startsWith(u"/*")) {
            i = s.indexOf(u"*/", i + 2);
            if (i < 0)
                break;
            i += 2;
        } else if (s[i] == u'\'' && startsCharacter(s, i)) {
            // A backslash skips the character after it, so '\'' ends at its last quote and not at
            // the escaped one.
            for (++i; i < s.size() && s[i] != u'\''; ++i)
                if (s[i] == u'\\')
                    ++i;
            ++i;
        } else if (s[i] == u'R' && i + 1 < s.size() && s[i + 1] == u'"') {
            // What stands between the quote and the parenthesis is the delimiter, which must come
            // back at the end: R"x(a)x" is closed by )x" and not by the first parenthesis.
            const qsizetype open = s.indexOf(u'(', i);
            const QString close = u')' + s.mid(i + 2, open - i - 2) + u'"';
            const qsizetype end = s.indexOf(close, open);
            if (open < 0 || end < 0)
                break;
            // A raw literal is taken without decoding. Its before stays empty, so translatedBy
            // gives nothing for it.
            found.push_back({s.mid(open + 1, end - open - 1), file, {}});
            i = end + close.size();
        } else if (s[i] == u'"') {
            // Literals with only white space between them are one text, as the compiler joins
            // them (a long text is written over several lines).
            const qsizetype lineStart = s.lastIndexOf(u'\n', i) + 1;
            Literal literal{{}, file, s.mid(lineStart, i - lineStart)};
            qsizetype next = i;
            // Here i stops right behind the last closing quote, while next looks ahead over white
            // space for a further piece. If none follows, the scan goes on from i.
            while (next < s.size() && s[next] == u'"') {
                qsizetype j = next + 1;
                for (; j < s.size() && s[j] != u'"'; ++j)
                    if (s[j] == u'\\')
                        ++j;
                literal.text += decodeEscapes(QStringView(s).sliced(next + 1, j - next - 1));
                i = j + 1;
                next = i;
                while (next < s.size() && s[next].isSpace())
                    ++next;
            }
            found.push_back(literal);
        } else {
            ++i;
        }
    }
    return found;
}

// A file that cannot be opened counts as one without literals.
QList<Literal> literalsIn(const QString& file) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return literalsInText(QString::fromUtf8(f.readAll()), file);
}

// Reads the source tree anew at each call. POMARI_SOURCE_DIR has to be a string literal, since it
// is joined with "/src" when compiled.
QList<Literal> programLiterals() {
    QList<Literal> all;
    QDirIterator it(QStringLiteral(POMARI_SOURCE_DIR "/src"), {"*.cpp", "*.h"}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        all += literalsIn(it.next());
    return all;
}

// Which function the literal is the first argument of: "L", "LN" or nothing.
QString translatedBy(const Literal& literal) {
    // The match is tied to the end of before, so the literal must directly follow the opening
    // parenthesis, a wrapper or an encoding prefix. The character ahead of L may not belong to a
    // name or be a dot, > or colon, which rules out lang.L( and other members.
    static const QRegularExpression call(QStringLiteral(
        R"((?:^|[^\w.>:])(LN?)\(\s*(?:QStringLiteral\(\s*|QString::fromUtf8\(\s*)?(?:u8|u)?$)"));
    const QRegularExpressionMatch m = call.match(literal.before);
    return m.hasMatch() ? m.captured(1) : QString();
}

// Letters that only Vietnamese text has among the program's literals.
bool looksVietnamese(const QString& text) {
    // The list holds small letters only, hence the toLower below.
    static const QString letters =
        QStringLiteral("ăâđêôơưàằầèềìòồờùừỳáắấéếíóốớúứýảẳẩẻểỉỏổởủửỷãẵẫẽễĩõỗỡũữỹạặậẹệịọộợụựỵ");
    for (const QChar c : text)
        if (letters.contains(c.toLower()))
            return true;
    return false;
}

// The placeholders of a template: argument position to conversion ('@' or 'd').
QMap<int, QChar> placeholders(const QString& text) {
    // The first alternative consumes %% as a unit, so that "%%d" is not read as a placeholder.
    // Flags, widths and length modifiers are accepted but not kept, and i counts as d.
    static const QRegularExpression spec(
        QStringLiteral(R"(%%|%(?:([1-9]\d*)\$)?[-+ 0']*\d*(?:hh|ll|[hlqjzt])?([@di]))"));
    QMap<int, QChar> result;
    int next = 1;
    auto it = spec.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        if (m.captured(0) == u"%%")
            continue;
        // Only placeholders without a number advance next: "%@ %d" gives 1 to @ and 2 to d. A
        // translation may thus reorder numbered placeholders and still compare equal.
        const int position = m.captured(1).isEmpty() ? next++ : m.captured(1).toInt();
        result.insert(position, m.captured(2) == u"@" ? u'@' : u'd');
    }
    return result;
}

// A table that cannot be read becomes an empty one, over which the loops below would pass;
// ParsesAsAStringsFile is the test that fails then.
StringsFile::Table englishTable() {
    return StringsFile::read(
               QStringLiteral(POMARI_SOURCE_DIR "/resources/en.lproj/Localizable.strings"))
        .value_or(StringsFile::Table());
}

// Shown as they are in every language.
const QStringList untranslated = {QStringLiteral("Tiếng Việt")};

} // namespace

TEST(EnglishTable, ParsesAsAStringsFile) {
    const auto table = StringsFile::read(
        QStringLiteral(POMARI_SOURCE_DIR "/resources/en.lproj/Localizable.strings"));
    ASSERT_TRUE(table.has_value());
    EXPECT_GT(table->size(), 40);
    for (auto it = table->cbegin(); it != table->cend(); ++it)
        EXPECT_FALSE(it.value().trimmed().isEmpty()) << it.key().toStdString();
}

// The scanner on the forms of C++ literals that come before a text: none of them may make it
// lose its place and take code for text or a text for code.
TEST(EnglishTable, TheScannerKeepsItsPlaceThroughEveryLiteralForm) {
    // The expected texts are compared as a whole list, so an extra literal fails a case just as a
    // missing one does.
    struct Case {
        const char* name;
        const char* source;
        QStringList texts;
    } cases[] = {
        {"a character literal holding a double quote", R"(x(u'"'); L("một");)", {"một"}},
        {"a plain one", R"(c = '"'; L("hai");)", {"hai"}},
        {"an escaped quote", R"(c = u'\''; L("ba");)", {"ba"}},
        {"wide and UTF-8 ones", R"(a = L'"'; b = U'"'; d = u8'"'; L("bốn");)", {"bốn"}},
        {"digit separators", R"(n = 1'000'000 + 0xFF'FF; L("năm");)", {"năm"}},
        {"an escaped double quote in a text", R"(L("sáu \"x\" bảy");)", {"sáu \"x\" bảy"}},
        {"a raw text", "L(R\"(tám \"y\")\"); L(\"chín\");", {"tám \"y\"", "chín"}},
        {"texts joined over lines", "L(\"mười \"\n  \"một\");", {"mười một"}},
        {"quotes in comments", "// it's \"not\"\n/* don't \" */ L(\"mười hai\");", {"mười hai"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList texts;
        for (const Literal& literal : literalsInText(QString::fromUtf8(c.source), {}))
            texts << literal.text;
        EXPECT_EQ(texts, c.texts) << texts.join(u'|').toStdString();
    }
}

TEST(EnglishTable, TheScannerFindsTranslatedLiterals) {
    // Guards the scan below against finding nothing and so passing vacuously.
    bool found = false;
    for (const Literal& literal : programLiterals())
        found |= literal.text == u"Theo hệ thống" && translatedBy(literal) == u"L";
    EXPECT_TRUE(found);
    EXPECT_EQ(translatedBy({{}, {}, QStringLiteral("    return LN(u")}), QStringLiteral("LN"));
    EXPECT_EQ(translatedBy({{}, {}, QStringLiteral("x = L(QStringLiteral(")}), QStringLiteral("L"));
    EXPECT_EQ(translatedBy({{}, {}, QStringLiteral("lang.L(")}), QString());
    EXPECT_EQ(translatedBy({{}, {}, QStringLiteral("QUrl(")}), QString());
}

// A literal needs an entry if it is passed to L or LN, or if its letters show it to be Vietnamese
// even though no call was recognised. The exceptions in untranslated count only outside such a
// call.
TEST(EnglishTable, HasAnEntryForEveryTextTheProgramTranslates) {
    const auto table = englishTable();
    for (const Literal& literal : programLiterals()) {
        const QString by = translatedBy(literal);
        if (by.isEmpty() && !looksVietnamese(literal.text))
            continue;
        if (by.isEmpty() && untranslated.contains(literal.text))
            continue;
        EXPECT_TRUE(table.contains(literal.text))
            << "no English for \"" << literal.text.toStdString() << "\" in "
            << literal.file.toStdString();
        // LN also needs a singular, kept under the same key with "#one" added.
        if (by == u"LN") {
            EXPECT_TRUE(table.contains(literal.text + QStringLiteral("#one")))
                << "no singular for \"" << literal.text.toStdString() << "\"";
        }
    }
}

TEST(EnglishTable, EntriesKeepTheirKeysPlaceholders) {
    const auto table = englishTable();
    for (auto it = table.cbegin(); it != table.cend(); ++it) {
        QString key = it.key();
        // The suffix is four characters long and no part of the template, so "%d phiên#one" is
        // compared as "%d phiên". A singular has to keep the number's placeholder too.
        if (key.endsWith(QStringLiteral("#one")))
            key.chop(4);
        EXPECT_EQ(placeholders(it.value()), placeholders(key)) << it.key().toStdString();
    }
    EXPECT_EQ(placeholders(QStringLiteral("%2$@ %1$d %%")),
              (QMap<int, QChar>{{1, u'd'}, {2, u'@'}}));
}

// Catches a singular left behind when its plural key was renamed or removed.
TEST(EnglishTable, SingularEntriesBelongToAKey) {
    const auto table = englishTable();
    for (auto it = table.cbegin(); it != table.cend(); ++it) {
        if (it.key().endsWith(QStringLiteral("#one"))) {
            EXPECT_TRUE(table.contains(it.key().chopped(4))) << it.key().toStdString();
        }
    }
}

TEST(EnglishTable, TranslatesThroughTheLanguageObject) {
    TestEnvironment env;
    env.installEnglishTable();
    // The shared object is reset once the table is installed and again at the end, so that this
    // test neither starts from a Lang used earlier nor leaves its English choice to later ones.
    Lang::resetSharedForTesting();
    Lang::shared().setChoice(AppLanguage::en);
    // The inner texts are translated first and then put into the outer template. A count of 1
    // takes the "#one" entry, "1 focus period", while 4 below takes the plural.
    EXPECT_EQ(L(QStringLiteral("Hôm nay: %@ · %@"), LN(QStringLiteral("%d phiên"), 1),
                L(QStringLiteral("%d phút"), 25)),
              QStringLiteral("Today: 1 focus period · 25 min"));
    EXPECT_EQ(LN(QStringLiteral("%d phiên"), 4), QStringLiteral("4 focus periods"));
    EXPECT_EQ(title(AppLanguage::system), QStringLiteral("Follow System"));
    Lang::resetSharedForTesting();
}
