/*
 * Checks that the version and build texts are taken from the bundle's Info.json, and come back
 * empty when a value is absent or not a string.
 */
#include "support/TestEnvironment.h"
#include "system/LoginItem.h"

#include <QFile>
#include <QJsonArray>

#include <gtest/gtest.h>

namespace {
TEST(AppInfoTest, VersionTextsComeFromTheInformationDictionary) {
    struct Case {
        const char* name;
        QJsonObject info;
        QString version;
        QString build;
    };
    // Numbers are not converted: 1.4 and 37 must give empty texts, not "1.4" and "37".
    const Case cases[] = {
        {"present",
         {{"CFBundleShortVersionString", "1.4.2"}, {"CFBundleVersion", "37"}},
         QStringLiteral("1.4.2"),
         QStringLiteral("37")},
        {"missing", {{"CFBundleName", "Pomari"}}, {}, {}},
        {"not texts", {{"CFBundleShortVersionString", 1.4}, {"CFBundleVersion", 37}}, {}, {}},
        {"other kinds",
         {{"CFBundleShortVersionString", QJsonArray{"1.4"}}, {"CFBundleVersion", QJsonValue()}},
         {},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Lives for one iteration, so both reads below see this case's dictionary.
        TestEnvironment env(c.info);
        EXPECT_EQ(AppInfo::version(), c.version);
        EXPECT_EQ(AppInfo::build(), c.build);
    }
}

TEST(AppInfoTest, NoInformationDictionaryGivesEmptyTexts) {
    TestEnvironment env;
    QFile::remove(env.bundleDir() + QStringLiteral("/Info.json"));
    // A null QString equals an empty one, so either passes.
    EXPECT_EQ(AppInfo::version(), QString());
    EXPECT_EQ(AppInfo::build(), QString());
}
} // namespace
