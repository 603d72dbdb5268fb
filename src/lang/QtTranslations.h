#pragma once

#include <QString>
#include <QStringList>

class QCoreApplication;

// Qt's own texts (the standard buttons of dialogs) in the language the platform would use for
// this application: the one-code "AppleLanguages" hint that the last run's language choice left
// in the defaults store, else the system's languages. Like the platform's texts, they follow a
// new choice only at the next launch.
namespace QtTranslations {

// The languages to look for, most wanted first: the hint's code when the store holds one, else
// the system's preferred languages.
QStringList languages();

// Installs the first of qtbase_<language>.qm found in dir (Qt's own translations folder unless
// given) into the application and returns its language; the empty text when none is found.
// Call it at launch before the language object is first used, since that rewrites the hint.
QString install(QCoreApplication& app, const QString& dir = {});

} // namespace QtTranslations
