#pragma once

#include <QJsonObject>
#include <QString>

// The application's resource directory, laid out like an application bundle: the information
// dictionary Info.json, <code>.lproj/Localizable.strings and icons/<symbol>.svg. It is
// share/pomari beside the executable's bin/, in the build tree and in an install alike.
class Bundle final {
public:
    explicit Bundle(QString dir);

    static Bundle& main();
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
