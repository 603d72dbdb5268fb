#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

// The program's own GNOME Shell extension (its top-bar indicator), turned on the way the
// Extensions app does it: through the shell's extensions service, or, for an extension the
// running shell has not loaded (installed after it started), in the shell's settings for its
// next start. Nothing blocks: the shell is asked asynchronously, settings are written on a
// thread of their own.
class ShellExtension final : public QObject {
    Q_OBJECT
public:
    enum class Outcome {
        on,           // it was on already
        turnedOn,     // it is on now
        afterLogin,   // installed, and on from the next login (the shell loads it only then)
        failed,       // the shell cannot run it (an error, or a version it does not accept)
        notInstalled, // the shell does not find it
        noShell,      // no GNOME Shell answers on the bus
    };

    ShellExtension(QString uuid, QDBusConnection bus, QObject* parent = nullptr);

    // Asks the shell about the extension and turns it on when it is off; done runs once, in
    // this object's thread, never after it is gone.
    void turnOn(std::function<void(Outcome)> done);

    // The directories the shell searches for extensions, in its order: the user's data
    // directory first, then the system's.
    static QStringList searchPaths();
    static bool installed(const QString& uuid);

private:
    void enableAtNextLogin(std::function<void(Outcome)> done);

    QString m_uuid;
    QDBusConnection m_bus;
};
