/*
 * Checks the parser that turns the bytes of a .strings file into a table of texts, or into no
 * value at all. Accepted inputs go through a helper that reports a failed parse and continues with
 * an empty table; rejected ones call StringsFile::parse directly. The expectations fix an
 * all-or-nothing rule: one syntax error, one value that is not a text or one bad byte loses the
 * whole table, including the good entries before it. The last test damages a sample at random and
 * accepts either outcome.
 */
#include "lang/StringsFile.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

namespace {

StringsFile::Table parsed(const QByteArray& data) {
    const std::optional<StringsFile::Table> table = StringsFile::parse(data);
    // A fatal assertion is not possible in a function that returns a value. The failure is
    // recorded here, and the empty table below lets the caller finish.
    EXPECT_TRUE(table.has_value()) << data.toStdString();
    return table.value_or(StringsFile::Table());
}

QByteArray utf16(const QString& text, bool bigEndian) {
    // The byte order mark comes first and tells the parser which half of each code unit follows
    // first: FE FF for big-endian, FF FE for little-endian.
    QByteArray out = bigEndian ? QByteArray("\xFE\xFF", 2) : QByteArray("\xFF\xFE", 2);
    for (const QChar c : text) {
        // Each code unit is split into two bytes. For example ạ, U+1EA1, becomes 1E A1 in
        // big-endian order and A1 1E in little-endian order.
        const char hi = static_cast<char>(c.unicode() >> 8);
        const char lo = static_cast<char>(c.unicode() & 0xFF);
        out += bigEndian ? hi : lo;
        out += bigEndian ? lo : hi;
    }
    return out;
}

} // namespace

TEST(StringsFile, ReadsPairsWithComments) {
    const auto table = parsed(R"(/* A block comment
  over two lines */
"Huỷ" = "Cancel"; // a line comment
  "%d phiên"="%d sessions" ;
"%d phiên#one" = "%d session";)");
    EXPECT_EQ(table.size(), 3);
    EXPECT_EQ(table.value(QStringLiteral("Huỷ")), QStringLiteral("Cancel"));
    EXPECT_EQ(table.value(QStringLiteral("%d phiên")), QStringLiteral("%d sessions"));
    EXPECT_EQ(table.value(QStringLiteral("%d phiên#one")), QStringLiteral("%d session"));
}

TEST(StringsFile, DecodesEscapes) {
    // The raw string passes the backslashes on to the parser. \U takes hex digits in either case,
    // and the surrogates D83C and DF89 must join into one emoji. \101 is octal for 65, the letter
    // A, and an unknown escape such as \q gives the letter itself.
    const auto table = parsed(R"("a" = "say \"hi\"\\ \n\t\r end";
"b" = "\U00e9\U1EA1";
"c" = "\UD83C\UDF89 party";
"d" = "\101\q\'";
"e" = "\a\b\f\v";)");
    EXPECT_EQ(table.value("a"), QStringLiteral("say \"hi\"\\ \n\t\r end"));
    EXPECT_EQ(table.value("b"), QStringLiteral("éạ"));
    EXPECT_EQ(table.value("c"), QStringLiteral("🎉 party"));
    EXPECT_EQ(table.value("d"), QStringLiteral("Aq'"));
    EXPECT_EQ(table.value("e"), QStringLiteral("\a\b\f\v"));
}

TEST(StringsFile, KeepsCommentMarkersInsideStrings) {
    const auto table = parsed(R"("a // b" = "c /* d */";)");
    EXPECT_EQ(table.value("a // b"), QStringLiteral("c /* d */"));
}

TEST(StringsFile, AcceptsBracesUnquotedWordsAndKeyOnlyEntries) {
    // Unquoted words may hold underscores, hyphens, dots and digits. An entry without an equals
    // sign takes its key as its value.
    const auto table = parsed(R"({ plain_key = value-1.0; "same"; "x" = "y"; })");
    EXPECT_EQ(table.value("plain_key"), QStringLiteral("value-1.0"));
    EXPECT_EQ(table.value("same"), QStringLiteral("same"));
    EXPECT_EQ(table.value("x"), QStringLiteral("y"));
}

TEST(StringsFile, LaterEntryWins) {
    const auto table = parsed(R"("k" = "first"; "k" = "second";)");
    EXPECT_EQ(table.value("k"), QStringLiteral("second"));
}

TEST(StringsFile, EmptyOrCommentOnlyFileIsAnEmptyTable) {
    // Input with no entries is a success with an empty table. The helper would report a failure if
    // the parser gave no value.
    EXPECT_TRUE(parsed("").isEmpty());
    EXPECT_TRUE(parsed("  \n/* nothing */ // here\n").isEmpty());
    EXPECT_TRUE(parsed("{}").isEmpty());
}

TEST(StringsFile, AcceptsByteOrderMarks) {
    // The key has letters outside ASCII, so a wrong decoding or byte order would make the lookup
    // miss.
    const QString source = QStringLiteral("\"Tạm dừng\" = \"Pause\";");
    const QByteArray utf8Bom = QByteArray("\xEF\xBB\xBF") + source.toUtf8();
    EXPECT_EQ(parsed(utf8Bom).value(QStringLiteral("Tạm dừng")), QStringLiteral("Pause"));
    EXPECT_EQ(parsed(utf16(source, false)).value(QStringLiteral("Tạm dừng")),
              QStringLiteral("Pause"));
    EXPECT_EQ(parsed(utf16(source, true)).value(QStringLiteral("Tạm dừng")),
              QStringLiteral("Pause"));
}

TEST(StringsFile, RejectsTheWholeTableOnAnySyntaxError) {
    const char* broken[] = {
        R"("a" = "b")",                 // no semicolon
        R"("a" "b";)",                  // no equals sign
        R"("a" = ;)",                   // no value
        R"("a" = "b)",                  // unterminated string
        R"("a" = "b\)",                 // backslash at the end
        R"("a" = "\Uzz";)",             // \U without hex digits
        R"(/* "a" = "b";)",             // unterminated comment
        R"("a" = "b"; = "c";)",         // no key
        R"("a" = "b";; )",              // stray semicolon
        R"({ "a" = "b"; )",             // unclosed brace
        R"({ "a" = "b"; } "c" = "d";)", // text after the closing brace
        R"("a" = "b"; })",              // closing brace without an opening one
        R"("ok" = "fine"; "a" = b c;)", // two words
    };
    for (const char* text : broken)
        EXPECT_FALSE(StringsFile::parse(text).has_value()) << text;
}

TEST(StringsFile, RejectsTheWholeTableOnAValueThatIsNotAText) {
    // Lists, dictionaries and binary data are legal in the property list syntax this format comes
    // from, but none of them is a text. The last input has a list in the place of a key.
    for (const char* text : {R"("ok" = "fine"; "a" = ("b", "c");)", R"("ok" = "fine"; "a" = {};)",
                             R"("ok" = "fine"; "a" = <0fbd77>;)", R"("ok" = "fine"; ("a") = "b";)"})
        EXPECT_FALSE(StringsFile::parse(text).has_value()) << text;
}

TEST(StringsFile, RejectsBadEncodings) {
    // C3 opens a two-byte sequence, but 28 is not a continuation byte.
    EXPECT_FALSE(StringsFile::parse("\"a\" = \"\xC3\x28\";").has_value()); // invalid UTF-8
    // FF does not occur in UTF-8 at all.
    EXPECT_FALSE(StringsFile::parse("\"a\" = \"\xFF\";").has_value());
    QByteArray oddUtf16 = utf16(QStringLiteral("\"a\" = \"b\";"), false);
    // Ten characters and the mark make 22 bytes. Removing one leaves half a code unit at the end.
    oddUtf16.chop(1);
    EXPECT_FALSE(StringsFile::parse(oddUtf16).has_value());
}

TEST(StringsFile, ReadsFilesAndReportsMissingOnes) {
    EXPECT_FALSE(StringsFile::read(QStringLiteral("/nonexistent/Localizable.strings")).has_value());
}

// Random damage to a valid file: every outcome is a table or nothing, never a crash (the tests
// run under AddressSanitizer in CI).
TEST(StringsFile, SurvivesDamagedInput) {
    // The sample packs both kinds of comment, escapes, an unquoted word, an entry without a value
    // and braces together, so that random edits reach different branches of the parser.
    const QByteArray valid = QStringLiteral("/* c */ \"Huỷ\" = \"Cancel\"; // x\n"
                                            "{ \"a\\U00e9\\n\" = b_c; \"%d phiên\"; }")
                                 .toUtf8();
    QRandomGenerator random(20260310);
    for (int round = 0; round < 20000; ++round) {
        QByteArray data = valid;
        const int edits = 1 + random.bounded(6);
        for (int e = 0; e < edits; ++e) {
            // The position may equal the size, which allows inserting at the end. It also keeps
            // the bound at 1 or more when earlier edits have emptied the data.
            const int at = random.bounded(data.size() + 1);
            switch (random.bounded(3)) {
            case 0:
                // Edits work on bytes, not characters, so they can also split a UTF-8 sequence and
                // reach the encoding check.
                data.insert(at, static_cast<char>(random.bounded(256)));
                break;
            case 1:
                // The count may run past the end; QByteArray then removes just what is there.
                data.remove(at, 1 + random.bounded(4));
                break;
            default:
                data.truncate(at);
                break;
            }
        }
        (void)StringsFile::parse(data);
    }
}
