/*
 * Chooses a language for Qt's own texts and installs one translator for it. install() tries the
 * entries of languages() in order and stops at the first that loads, so at most one is added per
 * call.
 */
#include "lang/QtTranslations.h"

#include "platform/Defaults.h"
#include "platform/SystemLanguages.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QLibraryInfo>
#include <QTranslator>

#include <memory>

QStringList QtTranslations::languages() {
    const QJsonArray hint = Defaults::standard().object(QStringLiteral("AppleLanguages")).toArray();
    if (!hint.isEmpty() && hint.first().isString() && !hint.first().toString().isEmpty())
        return {hint.first().toString()};
    return SystemLanguages::preferred();
}

QString QtTranslations::install(QCoreApplication& app, const QString& dir) {
    const QString folder = dir.isEmpty() ? QLibraryInfo::path(QLibraryInfo::TranslationsPath) : dir;
    for (const QString& language : languages()) {
        // "vi-VN" is spelled "vi_VN" in file names; QTranslator then also tries "vi".
        QString name = language;
        name.replace(u'-', u'_');
        auto translator = std::make_unique<QTranslator>(&app);
        if (translator->load(QStringLiteral("qtbase_") + name, folder)) {
            // installTranslator() does not take ownership; the translator lives on as a child of
            // app. One that fails to load is deleted by the unique_ptr.
            app.installTranslator(translator.release());
            return language;
        }
    }
    return {};
}
