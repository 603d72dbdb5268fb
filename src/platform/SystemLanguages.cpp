/*
 * Reads the user's languages from the environment and from Qt's system locale. Each list has its
 * own override function, checked first at every call, and no result is kept between calls.
 */
#include "platform/SystemLanguages.h"

#include <QLocale>
#include <QRegularExpression>

namespace {
std::function<QStringList()>& globalOverride() {
    static std::function<QStringList()> f;
    return f;
}
std::function<QStringList()>& preferredOverride() {
    static std::function<QStringList()> f;
    return f;
}

// Cuts at the first "." or "@", whichever comes earlier: "sr_RS@latin" gives "sr_RS".
QString stripped(QString name) {
    const qsizetype cut = name.indexOf(QRegularExpression(QStringLiteral("[.@]")));
    if (cut >= 0)
        name.truncate(cut);
    return name.trimmed();
}

bool namesLanguage(const QString& name) {
    return !name.isEmpty() && name != QStringLiteral("C") && name != QStringLiteral("POSIX");
}
} // namespace

QStringList SystemLanguages::globalList() {
    if (globalOverride())
        return globalOverride()();
    QStringList result;
    const QString language = qEnvironmentVariable("LANGUAGE");
    for (const QString& part : language.split(u':', Qt::SkipEmptyParts)) {
        const QString name = stripped(part);
        if (namesLanguage(name))
            result << name;
    }
    // A LANGUAGE holding only "C" or separators leaves the list empty and falls through to the
    // locale variables.
    if (!result.isEmpty())
        return result;
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const QString value = qEnvironmentVariable(var);
        if (value.isEmpty())
            continue;
        const QString name = stripped(value);
        if (namesLanguage(name))
            result << name;
        // The first variable set decides even when it names no language: LC_ALL=C hides LANG=vi_VN
        // and the list stays empty.
        break;
    }
    return result;
}

QStringList SystemLanguages::preferred() {
    if (preferredOverride())
        return preferredOverride()();
    return QLocale::system().uiLanguages();
}

void SystemLanguages::setForTesting(std::function<QStringList()> global,
                                    std::function<QStringList()> preferred) {
    globalOverride() = std::move(global);
    preferredOverride() = std::move(preferred);
}
