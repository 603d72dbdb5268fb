/*
 * Looks up the application's version, build and homepage by key in the main bundle's info, through
 * one shared helper that keeps no copy.
 */
#include "system/LoginItem.h"

#include "platform/Bundle.h"

#include <QJsonValue>

namespace {
QString infoText(const QString& key) {
    const QJsonValue value = Bundle::main().info().value(key);
    // A value that isn't a string, such as the number 12, gives an empty result, not "12".
    return value.isString() ? value.toString() : QString();
}
} // namespace

QString AppInfo::version() {
    return infoText(QStringLiteral("CFBundleShortVersionString"));
}

QString AppInfo::build() {
    return infoText(QStringLiteral("CFBundleVersion"));
}

QString AppInfo::homepage() {
    return infoText(QStringLiteral("PomHomepage"));
}
