// The yardstick for Pomari's memory: a Qt program that shows one tray icon and does nothing
// else. It draws the same SVG Pomari shows when idle, so both load the same image plugins.

#include <QApplication>
#include <QIcon>
#include <QSystemTrayIcon>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QSystemTrayIcon tray(QIcon(QApplication::applicationDirPath() +
                               QStringLiteral("/../share/pomari/icons/timer.svg")));
    tray.show();
    return QApplication::exec();
}
