#include "app/FocusApp.h"
#include "lang/QtTranslations.h"
#include "platform/Symbols.h"

#include <QApplication>
#include <QLockFile>
#include <QStandardPaths>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Pomari"));
    // No display name: Qt would append it to every window title that does not already end
    // with it ("Pomari Statistics — Pomari").
    QApplication::setDesktopFileName(QStringLiteral("pomari"));
    QApplication::setQuitOnLastWindowClosed(false);

    // One timer per user: a second launch leaves the running one alone.
    QLockFile lock(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) +
                   QStringLiteral("/pomari.lock"));
    if (!lock.tryLock(0))
        return 0;

    QApplication::setWindowIcon(Symbols::applicationIcon());
    // Standard dialog buttons follow the language chosen for Pomari, as it stood at launch.
    QtTranslations::install(app);

    FocusApp focusApp;
    focusApp.applicationDidFinishLaunching();
    return QApplication::exec();
}
