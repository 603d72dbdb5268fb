/*
 * Checks formatString, which fills printf-style patterns from a list of typed arguments, by
 * comparing whole output strings. The cases go through a small helper that supplies no arguments
 * and the US English locale unless a test names them. The expectations fix one policy: a specifier
 * that cannot be filled, because its argument is missing or of the wrong kind or its syntax is
 * bad, stays in the text as written, and the rest of the pattern is still processed. The last test
 * feeds random patterns and expects no more than a normal return.
 */
#include "lang/Format.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <limits>

namespace {

// The two locales group digits with different marks, a comma here and a full stop in vi_VN, so the
// grouping test can tell which one was used.
const QLocale en(QStringLiteral("en_US"));
const QLocale vi(QStringLiteral("vi_VN"));

QString format(const QString& pattern, const QList<FormatArg>& args = {},
               const QLocale& locale = en) {
    return formatString(pattern, args, locale);
}

} // namespace

TEST(Format, FillsTextsAndIntegersInOrder) {
    EXPECT_EQ(format(QStringLiteral("Hôm nay: %@ · %@"), {u"3 phiên", u"1 giờ 5 phút"}, vi),
              QStringLiteral("Hôm nay: 3 phiên · 1 giờ 5 phút"));
    EXPECT_EQ(format(QStringLiteral("Bắt đầu tập trung (%d phút)"), {25}, vi),
              QStringLiteral("Bắt đầu tập trung (25 phút)"));
    EXPECT_EQ(format(QStringLiteral("%d giờ %d phút"), {2, 5}), QStringLiteral("2 giờ 5 phút"));
    EXPECT_EQ(format(QStringLiteral("%@: %d min"), {u"Focus Time", 25}),
              QStringLiteral("Focus Time: 25 min"));
}

TEST(Format, AcceptsLengthModifiersAndI) {
    EXPECT_EQ(format(QStringLiteral("%ld %lld %i %hd %qd %zd"), {1, 2, 3, 4, 5, 6}),
              QStringLiteral("1 2 3 4 5 6"));
}

TEST(Format, IntegersOfEveryRange) {
    EXPECT_EQ(format(QStringLiteral("%d"), {-5}), QStringLiteral("-5"));
    EXPECT_EQ(format(QStringLiteral("%d"), {0}), QStringLiteral("0"));
    EXPECT_EQ(format(QStringLiteral("%d"), {std::numeric_limits<qint64>::max()}),
              QStringLiteral("9223372036854775807"));
    // The minimum has no positive counterpart in 64 bits, so code that negates a value before
    // printing its digits would overflow here.
    EXPECT_EQ(format(QStringLiteral("%d"), {std::numeric_limits<qint64>::min()}),
              QStringLiteral("-9223372036854775808"));
}

TEST(Format, IntegersUseAsciiDigitsWithoutGroupingInEveryLocale) {
    EXPECT_EQ(format(QStringLiteral("%d"), {1234567}, vi), QStringLiteral("1234567"));
    EXPECT_EQ(format(QStringLiteral("%d"), {1234567}, en), QStringLiteral("1234567"));
}

TEST(Format, GroupingFlagUsesTheLocale) {
    EXPECT_EQ(format(QStringLiteral("%'d"), {1234567}, en), QStringLiteral("1,234,567"));
    EXPECT_EQ(format(QStringLiteral("%'d"), {1234567}, vi), QStringLiteral("1.234.567"));
}

TEST(Format, WidthAndFlags) {
    EXPECT_EQ(format(QStringLiteral(" %02d:%02d"), {5, 7}), QStringLiteral(" 05:07"));
    // The width is a minimum: 240 already has three digits and is not cut, while 0 is filled up to
    // 00.
    EXPECT_EQ(format(QStringLiteral("%02d:%02d"), {240, 0}), QStringLiteral("240:00"));
    EXPECT_EQ(format(QStringLiteral("[%5d]"), {42}), QStringLiteral("[   42]"));
    EXPECT_EQ(format(QStringLiteral("[%-5d]"), {42}), QStringLiteral("[42   ]"));
    // Left alignment wins over zero padding: with both flags, 42 is followed by three spaces and
    // gets no zeros.
    EXPECT_EQ(format(QStringLiteral("[%-05d]"), {42}), QStringLiteral("[42   ]"));
    // The sign counts towards the width and stands before the zeros: one sign, two zeros and two
    // digits make five.
    EXPECT_EQ(format(QStringLiteral("[%05d]"), {-42}), QStringLiteral("[-0042]"));
    EXPECT_EQ(format(QStringLiteral("[%+d] [% d]"), {3, 3}), QStringLiteral("[+3] [ 3]"));
    EXPECT_EQ(format(QStringLiteral("[%6@]"), {u"ab"}), QStringLiteral("[    ab]"));
}

TEST(Format, PercentPercentIsOnePercent) {
    EXPECT_EQ(format(QStringLiteral("100%% xong")), QStringLiteral("100% xong"));
    EXPECT_EQ(format(QStringLiteral("%d%%"), {50}), QStringLiteral("50%"));
}

TEST(Format, PositionalArgumentsLetTranslationsReorder) {
    EXPECT_EQ(format(QStringLiteral("%2$@ %1$@"), {u"Pomari", u"1.2"}),
              QStringLiteral("1.2 Pomari"));
    // Positions count from 1, and the kind is checked against the argument named: %2$d takes the
    // integer 5 although a text comes first.
    EXPECT_EQ(format(QStringLiteral("%2$d phút, %1$@"), {u"Nghỉ", 5}),
              QStringLiteral("5 phút, Nghỉ"));
    EXPECT_EQ(format(QStringLiteral("%1$@ và %1$@"), {u"a"}), QStringLiteral("a và a"));
}

TEST(Format, ArgumentTextsAreNotFormattedAgain) {
    // Formatting the result a second time would see the inserted %@ and use up "x" too early.
    EXPECT_EQ(format(QStringLiteral("%@ / %@"), {u"50%d %@", u"x"}), QStringLiteral("50%d %@ / x"));
}

TEST(Format, MissingArgumentsStayAsWritten) {
    EXPECT_EQ(format(QStringLiteral("%d phút")), QStringLiteral("%d phút"));
    EXPECT_EQ(format(QStringLiteral("%@, còn %@"), {u"Nghỉ ngắn"}),
              QStringLiteral("Nghỉ ngắn, còn %@"));
    EXPECT_EQ(format(QStringLiteral("%3$@ %1$@"), {u"a", u"b"}), QStringLiteral("%3$@ a"));
}

TEST(Format, ArgumentsOfTheWrongKindStayAsWritten) {
    EXPECT_EQ(format(QStringLiteral("%d phút"), {u"25"}), QStringLiteral("%d phút"));
    // A specifier of the wrong kind still uses up its argument: %@ skips 7, so %d prints 8 and not
    // 7.
    EXPECT_EQ(format(QStringLiteral("%@ / %d"), {7, 8}), QStringLiteral("%@ / 8"));
}

TEST(Format, MalformedSpecifiersStayAsWritten) {
    const char16_t* unchanged[] = {
        u"%",
        u"abc%",
        u"100% sure",
        u"%q",
        u"%5",
        u"%1$",
        u"%0$d",
        u"%-",
        u"%l@",
        u"%s %f %x",
        u"%llld",
        u"%1234d",
        u"%9999$d",
        u"%$d",
        u"%2$",
        u"% ",
        u"%'",
        u"%.2d",
        u"%123456789012345678901234567890$d",
    };
    for (const char16_t* pattern : unchanged) {
        const QString p = QString::fromUtf16(pattern);
        // Two integers are on offer for each pattern, so a parser that accepted "%.2d" or "%1234d"
        // would print a number and fail the comparison.
        EXPECT_EQ(format(p, {1, 2}), p) << p.toStdString();
    }
}

TEST(Format, MalformedSpecifierDoesNotStopLaterOnes) {
    EXPECT_EQ(format(QStringLiteral("%q %d"), {4}), QStringLiteral("%q 4"));
    // The space after the percent sign reads as a flag, but no conversion follows it. The later %@
    // must still get the first argument.
    EXPECT_EQ(format(QStringLiteral("50% off, %@"), {u"now"}), QStringLiteral("50% off, now"));
}

TEST(Format, SurvivesRandomPatterns) {
    const QString alphabet = QStringLiteral("%@dil$0123456789-+ '%hqzjtxạ");
    // The fixed seed repeats the same patterns on each run, so a failure can be reproduced.
    // Lengths run from 0 to 23, which includes the empty pattern.
    QRandomGenerator random(42);
    for (int round = 0; round < 20000; ++round) {
        QString pattern;
        const int length = random.bounded(24);
        for (int i = 0; i < length; ++i)
            pattern += alphabet[random.bounded(alphabet.size())];
        (void)formatString(pattern, {u"x", 3, 4}, random.bounded(2) ? en : vi);
    }
}
