/*
 * Checks which languages are chosen for Qt's own texts and which translation file is then
 * installed on the application. The list comes from the stored AppleLanguages value if that is
 * usable, otherwise from the system's languages, which the fixture fakes. The install tests put
 * empty qtbase files into the test environment's folder, then compare the returned language and
 * the number of translators the application owns.
 */
#include "lang/QtTranslations.h"
#include "platform/Defaults.h"
#include "platform/SystemLanguages.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QTranslator>

#include <gtest/gtest.h>

namespace {

class QtTranslationsTest : public ::testing::Test {
protected:
    void SetUp() override {
        SystemLanguages::setForTesting({}, [] { return QStringList{QStringLiteral("fr-FR")}; });
    }
    // The application object outlives each test, so translators left as its children would be
    // counted by the next one.
    void TearDown() override {
        SystemLanguages::setForTesting({}, {});
        // Deleting an installed translator also uninstalls it.
        qDeleteAll(QCoreApplication::instance()->findChildren<QTranslator*>());
    }
    void hint(const QJsonValue& value) {
        env.defaults().setObject(QStringLiteral("AppleLanguages"), value);
    }

    // A translation file that holds no message: enough for QTranslator to accept it.
    void writeEmptyTranslation(const QString& language) {
        QFile f(env.path() + QStringLiteral("/qtbase_") + language + QStringLiteral(".qm"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray::fromHex("3cb86418caef9c95cd211cbf60a1bddd"));
    }
    static qsizetype installedTranslators() {
        return QCoreApplication::instance()->findChildren<QTranslator*>().size();
    }

    TestEnvironment env;
};

} // namespace

TEST_F(QtTranslationsTest, TheHintLeftByTheLastChoiceComesFirst) {
    hint(QJsonArray{QStringLiteral("vi")});
    EXPECT_EQ(QtTranslations::languages(), QStringList{QStringLiteral("vi")});
}

TEST_F(QtTranslationsTest, WithoutAUsableHintTheSystemsLanguagesCount) {
    EXPECT_EQ(QtTranslations::languages(), QStringList{QStringLiteral("fr-FR")});
    // An empty array, an array holding a number, a plain string instead of an array, and an array
    // whose only text is null: each must count as no hint.
    for (const QJsonValue& unusable :
         {QJsonValue(QJsonArray{}), QJsonValue(QJsonArray{1}), QJsonValue(QStringLiteral("en")),
          QJsonValue(QJsonArray{QString()})}) {
        hint(unusable);
        EXPECT_EQ(QtTranslations::languages(), QStringList{QStringLiteral("fr-FR")});
    }
}

TEST_F(QtTranslationsTest, NothingIsInstalledWithoutATranslationFile) {
    hint(QJsonArray{QStringLiteral("en")});
    EXPECT_EQ(QtTranslations::install(*QCoreApplication::instance(), env.path()), QString());
    EXPECT_EQ(installedTranslators(), 0);
}

TEST_F(QtTranslationsTest, InstallsTheTranslationOfTheHintedLanguage) {
    writeEmptyTranslation(QStringLiteral("vi"));
    writeEmptyTranslation(QStringLiteral("fr"));
    // Files exist for both vi and fr, so the result depends on the hint alone.
    hint(QJsonArray{QStringLiteral("vi")});
    EXPECT_EQ(QtTranslations::install(*QCoreApplication::instance(), env.path()),
              QStringLiteral("vi"));
    EXPECT_EQ(installedTranslators(), 1);
}

TEST_F(QtTranslationsTest, FallsBackThroughTheSystemsLanguages) {
    writeEmptyTranslation(QStringLiteral("vi"));
    const auto languages = [] {
        return QStringList{QStringLiteral("de-DE"), QStringLiteral("vi-VN")};
    };
    SystemLanguages::setForTesting({}, languages);
    // de-DE has no file and is passed over. vi-VN is served by qtbase_vi.qm, yet the returned name
    // keeps its region.
    EXPECT_EQ(QtTranslations::install(*QCoreApplication::instance(), env.path()),
              QStringLiteral("vi-VN"));
    EXPECT_EQ(installedTranslators(), 1);
}
