/*
 * Exercises the language choice and the text lookups of the shared Lang object against a test
 * store, test string tables and made-up system languages. Lang reads the stored choice and
 * rewrites the language hint when it is constructed, so a test first writes the table and the
 * choice, then calls Lang::shared() and looks texts up through L, LN or the object itself. The
 * fixture drops the shared instance before and after each test to make that order possible. Later
 * tests cover changes at run time, the moment at which subscribers are told, and use from several
 * threads.
 */
#include "lang/Lang.h"
#include "lang/Translate.h"
#include "platform/Defaults.h"
#include "platform/SystemLanguages.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QJsonArray>

#include <gtest/gtest.h>

#include <functional>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// The keys are the Vietnamese texts themselves and the values are English. The suffix "#one" marks
// the entry that LN takes for a count of one.
const QByteArray sessionsTable = R"strings("%d phiên" = "%d sessions";
"%d phiên#one" = "%d session";
"Huỷ" = "Cancel";
"Theo hệ thống" = "Follow System";
"Bắt đầu tập trung (%d phút)" = "Start Focus (%d min)";
"50% xong" = "50%d done";
)strings";

// GoogleTest builds a new fixture for each test, so env exists before SetUp and is still there in
// TearDown. Dropping the shared Lang at both ends keeps an instance built from one test's store
// out of the next test.
class LangTest : public ::testing::Test {
protected:
    void SetUp() override {
        Lang::resetSharedForTesting();
        // With both lists empty the system code is "en", whatever languages the machine running
        // the tests is set to.
        useSystemLanguages({}, {});
    }
    void TearDown() override {
        Lang::resetSharedForTesting();
        SystemLanguages::setForTesting({}, {});
    }

    static void useSystemLanguages(QStringList global, QStringList preferred) {
        // Both lists are captured by value, so the installed functions stay valid after this call
        // returns.
        SystemLanguages::setForTesting([global] { return global; },
                                       [preferred] { return preferred; });
    }
    // Writes to the store behind Lang's back. The value takes effect when Lang is next constructed
    // or when followStore is called.
    void storeChoice(const QJsonValue& value) {
        env.defaults().setObject(QStringLiteral("PomLanguage"), value);
    }
    // An absent key comes back as an undefined value, which is how the tests tell a removed key
    // from one holding an empty text.
    QJsonValue stored(const char* key) { return env.defaults().object(QString::fromUtf8(key)); }

    TestEnvironment env;
};

} // namespace

TEST_F(LangTest, CasesInSubmenuOrderWithRawValues) {
    const auto& all = allAppLanguages();
    // A failed size check must end the test, because the next lines index the first three
    // elements.
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0], AppLanguage::system);
    EXPECT_EQ(all[1], AppLanguage::vi);
    EXPECT_EQ(all[2], AppLanguage::en);
    EXPECT_EQ(rawValue(AppLanguage::system), QStringLiteral("system"));
    EXPECT_EQ(rawValue(AppLanguage::vi), QStringLiteral("vi"));
    EXPECT_EQ(rawValue(AppLanguage::en), QStringLiteral("en"));
}

TEST_F(LangTest, RawValuesAreMatchedExactly) {
    for (const AppLanguage language : allAppLanguages())
        EXPECT_EQ(appLanguageFromRawValue(rawValue(language)), language);
    // Matching is case sensitive, trims no spaces and accepts no region suffix, so each of these
    // near misses must give no value.
    for (const char* other : {"", "fr", "EN", "Vi", "System", " vi", "vi ", "vi-VN", "en_US"})
        EXPECT_FALSE(appLanguageFromRawValue(QString::fromUtf8(other)).has_value()) << other;
}

TEST_F(LangTest, TitlesTranslateOnlyTheSystemCase) {
    env.writeStrings(QStringLiteral("en"), sessionsTable);
    // The choice has to be in the store before the first title is asked for, since Lang reads it
    // at construction.
    storeChoice(QStringLiteral("vi"));
    EXPECT_EQ(title(AppLanguage::system), QStringLiteral("Theo hệ thống"));
    Lang::shared().setChoice(AppLanguage::en);
    EXPECT_EQ(title(AppLanguage::system), QStringLiteral("Follow System"));
    // The two language names stay in their own language under either choice, so a user can find
    // theirs in a menu they cannot read.
    EXPECT_EQ(title(AppLanguage::vi), QStringLiteral("Tiếng Việt"));
    EXPECT_EQ(title(AppLanguage::en), QStringLiteral("English"));
}

TEST_F(LangTest, VietnameseReadsNoTableEvenIfTheBundleHasOne) {
    // The bundle offers deliberately wrong values, so any read of a Vietnamese table would surface
    // as WRONG in the expectations below.
    env.writeStrings(QStringLiteral("vi"), R"("Huỷ" = "WRONG"; "%d phút" = "WRONG %d";)");
    storeChoice(QStringLiteral("vi"));
    Lang& lang = Lang::shared();
    EXPECT_EQ(lang.choice(), AppLanguage::vi);
    EXPECT_EQ(lang.code(), QStringLiteral("vi"));
    EXPECT_EQ(lang.locale().name(), QStringLiteral("vi_VN"));
    EXPECT_EQ(L(QStringLiteral("Huỷ")), QStringLiteral("Huỷ"));
    EXPECT_EQ(lang.translate(QStringLiteral("Huỷ")), QStringLiteral("Huỷ"));
    EXPECT_FALSE(lang.tableFor(QStringLiteral("Huỷ")).has_value());
    EXPECT_EQ(L(QStringLiteral("Bắt đầu tập trung (%d phút)"), 25),
              QStringLiteral("Bắt đầu tập trung (25 phút)"));
    // Without a table there is no singular entry to find, and the key serves as the template for
    // both counts.
    EXPECT_EQ(LN(QStringLiteral("%d phiên"), 1), QStringLiteral("1 phiên"));
    EXPECT_EQ(LN(QStringLiteral("%d phiên"), 3), QStringLiteral("3 phiên"));
}

TEST_F(LangTest, EnglishWithoutATableShowsVietnameseButKeepsCodeAndLocale) {
    storeChoice(QStringLiteral("en"));
    Lang& lang = Lang::shared();
    // The code and the locale follow the choice and not the presence of a table: without one, just
    // the texts fall back to their keys.
    EXPECT_EQ(lang.code(), QStringLiteral("en"));
    EXPECT_EQ(lang.locale().name(), QStringLiteral("en_US"));
    EXPECT_EQ(L(QStringLiteral("Huỷ")), QStringLiteral("Huỷ"));
    EXPECT_EQ(LN(QStringLiteral("%d phiên"), 1), QStringLiteral("1 phiên"));
}

TEST_F(LangTest, EnglishTableTranslatesAndFormats) {
    env.writeStrings(QStringLiteral("en"), sessionsTable);
    storeChoice(QStringLiteral("en"));
    Lang& lang = Lang::shared();
    EXPECT_EQ(L(QStringLiteral("Huỷ")), QStringLiteral("Cancel"));
    // tableFor gives the raw table entry or no value at all, whereas L falls back to the key. This
    // difference lets a caller detect a missing translation.
    EXPECT_EQ(lang.tableFor(QStringLiteral("Huỷ")), QStringLiteral("Cancel"));
    EXPECT_EQ(L(QStringLiteral("Bắt đầu tập trung (%d phút)"), 25),
              QStringLiteral("Start Focus (25 min)"));
    // A key missing from the table shows the key, and serves as the template.
    EXPECT_EQ(L(QStringLiteral("Không có")), QStringLiteral("Không có"));
    EXPECT_FALSE(lang.tableFor(QStringLiteral("Không có")).has_value());
    EXPECT_EQ(L(QStringLiteral("Còn %d phút"), 3), QStringLiteral("Còn 3 phút"));
}

TEST_F(LangTest, CountedTextUsesTheSingularOnlyForExactlyOne) {
    env.writeStrings(QStringLiteral("en"), sessionsTable);
    storeChoice(QStringLiteral("en"));
    EXPECT_EQ(LN(QStringLiteral("%d phiên"), 1), QStringLiteral("1 session"));
    // Zero and negative counts take the plain entry as well. The singular is tied to the value 1,
    // not to "less than two".
    EXPECT_EQ(LN(QStringLiteral("%d phiên"), 0), QStringLiteral("0 sessions"));
    EXPECT_EQ(LN(QStringLiteral("%d phiên"), 2), QStringLiteral("2 sessions"));
    EXPECT_EQ(LN(QStringLiteral("%d phiên"), -1), QStringLiteral("-1 sessions"));
    // The template uses %d without the grouping flag, so the English text has no comma in 10000.
    EXPECT_EQ(LN(QStringLiteral("%d phiên"), 10000), QStringLiteral("10000 sessions"));
}

TEST_F(LangTest, CountedTextWithoutASingularEntryUsesThePlainOne) {
    env.writeStrings(QStringLiteral("en"), R"("%d phiên" = "%d sessions";)");
    storeChoice(QStringLiteral("en"));
    // The fallback goes from "#one" to the plain entry before it reaches the key: the result is "1
    // sessions" and not "1 phiên".
    EXPECT_EQ(LN(QStringLiteral("%d phiên"), 1), QStringLiteral("1 sessions"));
}

TEST_F(LangTest, TextsWithoutArgumentsAreNeverFormatted) {
    env.writeStrings(QStringLiteral("en"), sessionsTable);
    storeChoice(QStringLiteral("en"));
    EXPECT_EQ(L(QStringLiteral("50% xong")), QStringLiteral("50%d done"));
    EXPECT_EQ(L(QStringLiteral("%d phiên")), QStringLiteral("%d sessions"));
    // This case exposes formatting most clearly, because a formatter turns %% into a single
    // percent sign even when it has no arguments.
    EXPECT_EQ(L(QStringLiteral("%@ và %%")), QStringLiteral("%@ và %%"));
}

TEST_F(LangTest, ATableWithOneValueThatIsNotATextIsIgnored) {
    // The second value is a parenthesised list. It costs the whole table, so the correct entry for
    // "Huỷ" is lost too and its key is shown, while the code stays "en".
    env.writeStrings(QStringLiteral("en"), R"("Huỷ" = "Cancel"; "Tạm dừng" = ("Pause");)");
    storeChoice(QStringLiteral("en"));
    EXPECT_EQ(Lang::shared().code(), QStringLiteral("en"));
    EXPECT_EQ(L(QStringLiteral("Huỷ")), QStringLiteral("Huỷ"));
}

TEST_F(LangTest, ATableWithASyntaxErrorIsIgnored) {
    // The last entry lacks its semicolon, and that alone discards the valid entry before it.
    env.writeStrings(QStringLiteral("en"), R"("Huỷ" = "Cancel"; "Tạm dừng" = "Pause")");
    storeChoice(QStringLiteral("en"));
    EXPECT_EQ(L(QStringLiteral("Huỷ")), QStringLiteral("Huỷ"));
}

TEST_F(LangTest, SystemCodeFollowsTheUsersGlobalListFirst) {
    struct Row {
        QStringList global;
        QStringList preferred;
        const char* code;
    };
    // A non-empty global list decides alone, by its first entry: {"fr"} gives "en" although the
    // preferred list has vi-VN, and {"en", "vi"} gives "en" too. The preferred list counts when
    // the global one is empty. "vi" matches with or without a region, after a hyphen or an
    // underscore, but not in capitals. The remaining rows end in "en".
    const Row rows[] = {
        {{"vi_VN"}, {"en-US"}, "vi"}, {{"vi-VN", "en"}, {}, "vi"}, {{"vi"}, {}, "vi"},
        {{"vi-US"}, {}, "vi"},        {{"fr"}, {"vi-VN"}, "en"},   {{"en-GB"}, {}, "en"},
        {{"zh-Hans"}, {}, "en"},      {{"VI"}, {}, "en"},          {{"en", "vi"}, {}, "en"},
        {{}, {"vi-VN", "en"}, "vi"},  {{}, {"fr-FR"}, "en"},       {{}, {}, "en"},
    };
    for (const Row& row : rows) {
        // systemCode is static and answers from the sources just set, so the rows need no reset of
        // the shared Lang between them.
        useSystemLanguages(row.global, row.preferred);
        EXPECT_EQ(Lang::systemCode(), QString::fromUtf8(row.code))
            << row.global.join(u',').toStdString() << " / "
            << row.preferred.join(u',').toStdString();
    }
}

TEST_F(LangTest, SystemChoiceResolvesThroughTheSystemCode) {
    env.writeStrings(QStringLiteral("en"), sessionsTable);
    useSystemLanguages({QStringLiteral("vi_VN")}, {});
    EXPECT_EQ(Lang::shared().choice(), AppLanguage::system);
    EXPECT_EQ(Lang::shared().code(), QStringLiteral("vi"));
    EXPECT_EQ(L(QStringLiteral("Huỷ")), QStringLiteral("Huỷ"));

    // The instance above was built for a Vietnamese system. Dropping it makes the next use resolve
    // the language from the new list.
    Lang::resetSharedForTesting();
    useSystemLanguages({QStringLiteral("fr")}, {});
    EXPECT_EQ(Lang::shared().code(), QStringLiteral("en"));
    EXPECT_EQ(L(QStringLiteral("Huỷ")), QStringLiteral("Cancel"));
}

TEST_F(LangTest, StoredChoiceThatIsNotARawValueMeansSystem) {
    // The values cover an unknown code, wrong case, an empty text and two wrong types. Each has to
    // be treated as the system choice instead of failing.
    for (const QJsonValue& value :
         {QJsonValue(QStringLiteral("fr")), QJsonValue(QStringLiteral("EN")), QJsonValue(QString()),
          QJsonValue(1), QJsonValue(QJsonArray{QStringLiteral("en")})}) {
        Lang::resetSharedForTesting();
        storeChoice(value);
        EXPECT_EQ(Lang::shared().choice(), AppLanguage::system);
        // Construction does not write the choice back.
        EXPECT_EQ(stored("PomLanguage"), value);
    }
}

TEST_F(LangTest, NothingStoredMeansSystemAndNothingIsWrittenBack) {
    EXPECT_EQ(Lang::shared().choice(), AppLanguage::system);
    EXPECT_TRUE(stored("PomLanguage").isUndefined());
}

TEST_F(LangTest, EveryLaunchRewritesOrRemovesTheLanguageHint) {
    // "fr" stands for a stale hint. With no stored choice the system decides, so the hint must go,
    // or it would go on overriding the system's list.
    env.defaults().setObject(QStringLiteral("AppleLanguages"), QJsonArray{QStringLiteral("fr")});
    // The call is made for its side effect: constructing the shared object is what rewrites the
    // hint.
    Lang::shared();
    EXPECT_TRUE(stored("AppleLanguages").isUndefined());

    Lang::resetSharedForTesting();
    storeChoice(QStringLiteral("en"));
    Lang::shared();
    EXPECT_EQ(stored("AppleLanguages"), QJsonArray{QStringLiteral("en")});

    Lang::resetSharedForTesting();
    storeChoice(QStringLiteral("vi"));
    Lang::shared();
    EXPECT_EQ(stored("AppleLanguages"), QJsonArray{QStringLiteral("vi")});
}

TEST_F(LangTest, AChoiceEditedInTheStoreWhileRunningIsTakenUp) {
    env.writeStrings(QStringLiteral("en"), sessionsTable);
    useSystemLanguages({QStringLiteral("vi-VN")}, {});
    storeChoice(QStringLiteral("en"));
    Lang& lang = Lang::shared();
    EXPECT_EQ(L(QStringLiteral("Huỷ")), QStringLiteral("Cancel"));
    // While the store agrees with the current choice, followStore returns false and announces
    // nothing. The count of signals below relies on that.
    EXPECT_FALSE(lang.followStore()) << "nothing changed";

    int heard = 0;
    QObject::connect(&lang, &Lang::choiceChanged, [&heard] { ++heard; });
    // The cases run in order, each starting from the choice the previous one left: English, then
    // system, English and Vietnamese. Every edit therefore is a real change. The first and the
    // last both show "Huỷ", but the first gets there through the vi-VN system list.
    const struct {
        const char* what;
        std::function<void()> edit;
        AppLanguage choice;
        const char* cancel;
    } cases[] = {
        {"keys removed: the system's language",
         [this] {
             env.defaults().remove(QStringLiteral("PomLanguage"));
             env.defaults().remove(QStringLiteral("AppleLanguages"));
         },
         AppLanguage::system, "Huỷ"},
        {"English again", [this] { storeChoice(QStringLiteral("en")); }, AppLanguage::en, "Cancel"},
        {"Vietnamese", [this] { storeChoice(QStringLiteral("vi")); }, AppLanguage::vi, "Huỷ"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.edit();
        EXPECT_TRUE(lang.followStore());
        EXPECT_EQ(lang.choice(), c.choice);
        EXPECT_EQ(L(QStringLiteral("Huỷ")), QString::fromUtf8(c.cancel));
    }
    // One signal for each edit taken up.
    EXPECT_EQ(heard, 3);
}

TEST_F(LangTest, SettingTheChoiceStoresItAndTheHint) {
    Lang& lang = Lang::shared();
    lang.setChoice(AppLanguage::en);
    EXPECT_EQ(lang.choice(), AppLanguage::en);
    EXPECT_EQ(stored("PomLanguage"), QJsonValue(QStringLiteral("en")));
    EXPECT_EQ(stored("AppleLanguages"), QJsonArray{QStringLiteral("en")});
    EXPECT_EQ(lang.code(), QStringLiteral("en"));

    // Choosing the system writes the word "system" instead of removing the key, but it does remove
    // the hint, so the system's own language list applies again.
    lang.setChoice(AppLanguage::system);
    EXPECT_EQ(stored("PomLanguage"), QJsonValue(QStringLiteral("system")));
    EXPECT_TRUE(stored("AppleLanguages").isUndefined());
    EXPECT_EQ(lang.code(), QStringLiteral("en")); // no system languages at all

    // The store keeps the choice for the next launch.
    Lang::resetSharedForTesting();
    // The choice has to differ from the "system" stored above. Otherwise reading it back after the
    // reset would not prove that this call stored it.
    Lang::shared().setChoice(AppLanguage::vi);
    Lang::resetSharedForTesting();
    EXPECT_EQ(Lang::shared().choice(), AppLanguage::vi);
}

TEST_F(LangTest, SubscribersHearOfTheChoiceBeforeItIsStored) {
    env.writeStrings(QStringLiteral("en"), sessionsTable);
    storeChoice(QStringLiteral("vi"));
    Lang& lang = Lang::shared();
    // A snapshot of what Lang and the store report while a direct subscriber is running. It is
    // compared after setChoice has returned.
    struct Seen {
        AppLanguage announced;
        AppLanguage choice;
        QJsonValue stored;
        QString code;
        QString huy;
    };
    std::vector<Seen> seen;
    QObject::connect(&lang, &Lang::choiceChanged, [&](AppLanguage announced) {
        seen.push_back({announced, lang.choice(), stored("PomLanguage"), lang.code(),
                        L(QStringLiteral("Huỷ"))});
    });
    // During this call the signal carries the new choice, but choice(), the store, code() and L
    // still give the old one. A direct subscriber must use the signal's argument or postpone its
    // lookups; a queued one sees the new state.
    lang.setChoice(AppLanguage::en);
    // The checks below read seen[0], so a missing signal has to stop the test here.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].announced, AppLanguage::en);
    EXPECT_EQ(seen[0].choice, AppLanguage::vi);
    EXPECT_EQ(seen[0].stored, QJsonValue(QStringLiteral("vi")));
    EXPECT_EQ(seen[0].code, QStringLiteral("vi"));
    EXPECT_EQ(seen[0].huy, QStringLiteral("Huỷ"));
    EXPECT_EQ(L(QStringLiteral("Huỷ")), QStringLiteral("Cancel"));
}

TEST_F(LangTest, QueuedSubscriberSeesTheNewTranslations) {
    env.writeStrings(QStringLiteral("en"), sessionsTable);
    Lang& lang = Lang::shared();
    // A queued connection needs a receiver object, because the delivery is posted to the event
    // loop of the thread that object lives in.
    QObject receiver;
    QStringList seen;
    QObject::connect(
        &lang, &Lang::choiceChanged, &receiver,
        [&](AppLanguage) { seen << L(QStringLiteral("Huỷ")); }, Qt::QueuedConnection);
    lang.setChoice(AppLanguage::en);
    lang.setChoice(AppLanguage::vi);
    // No event loop has run yet, so both deliveries are still waiting.
    EXPECT_TRUE(seen.isEmpty());
    QCoreApplication::processEvents();
    // Both deliveries run after the setters returned, so both see the last table.
    EXPECT_EQ(seen, QStringList({QStringLiteral("Huỷ"), QStringLiteral("Huỷ")}));
    lang.setChoice(AppLanguage::en);
    QCoreApplication::processEvents();
    EXPECT_EQ(seen.last(), QStringLiteral("Cancel"));
}

TEST_F(LangTest, SettingTheSameChoiceAgainStoresReloadsAndNotifies) {
    env.writeStrings(QStringLiteral("en"), R"("Huỷ" = "Cancel";)");
    storeChoice(QStringLiteral("en"));
    Lang& lang = Lang::shared();
    int notices = 0;
    QObject::connect(&lang, &Lang::choiceChanged, [&](AppLanguage) { ++notices; });
    EXPECT_EQ(L(QStringLiteral("Huỷ")), QStringLiteral("Cancel"));

    // The table changes on disk and both keys vanish from the store, while the choice held in
    // memory stays English. The next setChoice has to repair all of it.
    env.writeStrings(QStringLiteral("en"), R"("Huỷ" = "Abort";)");
    env.defaults().remove(QStringLiteral("PomLanguage"));
    env.defaults().remove(QStringLiteral("AppleLanguages"));
    // The table is read at a reload only, never per lookup.
    EXPECT_EQ(L(QStringLiteral("Huỷ")), QStringLiteral("Cancel"));

    // The choice is English already. A setter that returned early for an equal value would leave
    // "Cancel" in place, both keys absent and the count at zero.
    lang.setChoice(AppLanguage::en);
    EXPECT_EQ(notices, 1);
    EXPECT_EQ(L(QStringLiteral("Huỷ")), QStringLiteral("Abort"));
    EXPECT_EQ(stored("PomLanguage"), QJsonValue(QStringLiteral("en")));
    EXPECT_EQ(stored("AppleLanguages"), QJsonArray{QStringLiteral("en")});
}

TEST_F(LangTest, ConcurrentFirstUsesCreateOneInstance) {
    std::vector<std::thread> threads;
    // The vector has its full size before a thread starts, and each thread writes to its own slot,
    // so the results need no lock.
    std::vector<Lang*> seen(8, nullptr);
    std::atomic<bool> go{false};
    for (size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&, i] {
            // The threads wait for one flag so that their first calls to shared() overlap as much
            // as possible. SetUp dropped the instance, so they compete to create it.
            while (!go.load())
                std::this_thread::yield();
            seen[i] = &Lang::shared();
        });
    }
    go = true;
    // Joining first makes the slots written by the threads safe to read here.
    for (auto& t : threads)
        t.join();
    for (Lang* lang : seen)
        EXPECT_EQ(lang, &Lang::shared());
    // It belongs to the main thread even when another thread made it.
    EXPECT_EQ(Lang::shared().thread(), QCoreApplication::instance()->thread());
}

// Lookups from other threads while the main thread switches languages: every answer is a
// whole translation of one language or the other, never a torn or empty one.
TEST_F(LangTest, LookupsFromOtherThreadsDuringReloads) {
    env.writeStrings(QStringLiteral("en"), sessionsTable);
    Lang& lang = Lang::shared();
    std::atomic<bool> done{false};
    // The readers count wrong answers in an atomic, and the main thread checks the total once they
    // have ended.
    std::atomic<int> bad{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&] {
            while (!done.load()) {
                const QString plain = L(QStringLiteral("Huỷ"));
                const QString counted = LN(QStringLiteral("%d phiên"), 1);
                const QString code = lang.code();
                const QString locale = lang.locale().name();
                if (plain != u"Huỷ" && plain != u"Cancel")
                    ++bad;
                // The singular entry and the plain one are looked up under separate holds of
                // the lock, so a reload in between may give the plain English form once.
                if (counted != u"1 phiên" && counted != u"1 session" && counted != u"1 sessions")
                    ++bad;
                if (code != u"vi" && code != u"en")
                    ++bad;
                if (locale != u"vi_VN" && locale != u"en_US")
                    ++bad;
            }
        });
    }
    // Even steps choose English and odd ones Vietnamese, so each of the 100 calls really switches
    // the language under the readers.
    for (int i = 0; i < 100; ++i)
        lang.setChoice(i % 2 ? AppLanguage::vi : AppLanguage::en);
    // The flag must be set before the joins, since the readers loop until they see it.
    done = true;
    for (auto& t : readers)
        t.join();
    EXPECT_EQ(bad.load(), 0);
}
