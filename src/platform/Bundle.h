#pragma once

#include <QJsonObject>
#include <QString>

// The application's resource directory, laid out like an application bundle: the information
// dictionary Info.json, <code>.lproj/Localizable.strings and icons/<symbol>.svg. It is
// share/pomari under the install prefix of the running executable (the command in bin/, the
// tray program in libexec/pomari/), in the build tree and in an install alike.
class Bundle final {
public:
    explicit Bundle(QString dir);

    static Bundle& main();
    // The install prefix that `program`, a path of the command or of the tray program, lies in.
    static QString prefixOf(const QString& program);
    // The command `pomari` of the running executable's install, or the running executable where
    // there is none: what a user or the desktop runs to start Pomari.
    static QString commandPath();
    // The tray program of the running executable's install.
    static QString trayProgramPath();
    // A module loaded when first needed, which lies beside the tray program.
    static QString modulePath(const char* fileName);
    // Points the main bundle at another directory (tests); an empty path restores the default.
    static void setMainForTesting(const QString& dir);

    const QString& path() const { return m_dir; }
    // The information dictionary, read afresh; empty when missing or unreadable.
    QJsonObject info() const;
    // The file of a resource for one localization, or the empty text when there is none.
    QString resourcePath(const QString& name, const QString& extension,
                         const QString& localization) const;
    // The drawing for a symbol name, or the empty text when there is none.
    QString iconPath(const QString& symbolName) const;

private:
    QString m_dir;
};
