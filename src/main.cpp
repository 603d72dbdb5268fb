#include "app/FocusApp.h"
#include "platform/Defaults.h"
#include "platform/Symbols.h"

#include <QApplication>
#include <QJsonArray>
#include <QLibraryInfo>
#include <QLockFile>
#include <QStandardPaths>
#include <QTranslator>

namespace {
// Standard dialog buttons follow the language the user chose for Pomari, as it stood at launch.
void installQtTranslations(QApplication& app, QTranslator& translator) {
    const QJsonArray chosen =
        Defaults::standard().object(QStringLiteral("AppleLanguages")).toArray();
    const QLocale locale = !chosen.isEmpty() && chosen.first().isString()
                               ? QLocale(chosen.first().toString())
                               : QLocale::system();
    if (translator.load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        app.installTranslator(&translator);
}
} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("pomari"));
    QApplication::setApplicationDisplayName(QStringLiteral("Pomari"));
    QApplication::setDesktopFileName(QStringLiteral("pomari"));
    QApplication::setQuitOnLastWindowClosed(false);

    // One timer per user: a second launch leaves the running one alone.
    QLockFile lock(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) +
                   QStringLiteral("/pomari.lock"));
    if (!lock.tryLock(0))
        return 0;

    QApplication::setWindowIcon(Symbols::applicationIcon());
    QTranslator qtTranslator;
    installQtTranslations(app, qtTranslator);

    FocusApp focusApp;
    focusApp.applicationDidFinishLaunching();
    return QApplication::exec();
}
