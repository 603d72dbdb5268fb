/*
 * Derives the install prefix from the running executable's own path and builds the default
 * resource directory and the program and module paths on it. The prefix is worked out at each
 * call, while the main bundle is created on first use and then shared. Resource lookups go through
 * a bundle's own directory, so pointing the main bundle elsewhere leaves program and module paths
 * as they were.
 */
#include "platform/Bundle.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

#include <memory>

namespace {
const QString libexecSubdir = QStringLiteral(POMARI_LIBEXEC_SUBDIR);

// Also before the application object exists: the command hands over to the tray program first.
QString runningExecutable() {
    if (QCoreApplication::instance())
        return QCoreApplication::applicationFilePath();
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}

QString prefix() {
    return Bundle::prefixOf(runningExecutable());
}

QString defaultDir() {
    return prefix() + QStringLiteral("/share/pomari");
}

std::unique_ptr<Bundle>& mainInstance() {
    static std::unique_ptr<Bundle> instance;
    return instance;
}

QString existing(const QString& path) {
    return QFileInfo(path).isFile() ? path : QString();
}
} // namespace

Bundle::Bundle(QString dir) : m_dir(std::move(dir)) {}

Bundle& Bundle::main() {
    auto& instance = mainInstance();
    if (!instance)
        instance = std::make_unique<Bundle>(defaultDir());
    return *instance;
}

QString Bundle::prefixOf(const QString& program) {
    const QString dir = QFileInfo(program).absolutePath();
    // With libexec/pomari as the subdirectory, /usr/libexec/pomari/pomari-tray gives /usr: the
    // extra 1 drops the slash before it. Any other place counts as one level below the prefix, so
    // /usr/bin/pomari gives /usr too.
    if (dir.endsWith(u'/' + libexecSubdir))
        return QDir::cleanPath(dir.chopped(libexecSubdir.size() + 1));
    return QDir::cleanPath(dir + QStringLiteral("/.."));
}

QString Bundle::commandPath() {
    const QString command = prefix() + QStringLiteral("/bin/pomari");
    return QFileInfo(command).isExecutable() ? command : runningExecutable();
}

QString Bundle::trayProgramPath() {
    return prefix() + u'/' + libexecSubdir + QStringLiteral("/pomari-tray");
}

QString Bundle::modulePath(const char* fileName) {
    return prefix() + u'/' + libexecSubdir + u'/' + QLatin1String(fileName);
}

void Bundle::setMainForTesting(const QString& dir) {
    // Destroys the previous main bundle, so a reference obtained from main() earlier must not be
    // used afterwards.
    mainInstance() = std::make_unique<Bundle>(dir.isEmpty() ? defaultDir() : dir);
}

QJsonObject Bundle::info() const {
    QFile file(m_dir + QStringLiteral("/Info.json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Malformed JSON, or a top level that is no object, also ends as an empty object.
    return QJsonDocument::fromJson(file.readAll()).object();
}

QString Bundle::resourcePath(const QString& name, const QString& extension,
                             const QString& localization) const {
    // A slash could lead the lookup out of the localization's directory.
    if (name.contains(u'/') || localization.contains(u'/') || extension.contains(u'/'))
        return {};
    return existing(m_dir + u'/' + localization + QStringLiteral(".lproj/") + name + u'.' +
                    extension);
}

QString Bundle::iconPath(const QString& symbolName) const {
    if (symbolName.contains(u'/'))
        return {};
    return existing(m_dir + QStringLiteral("/icons/") + symbolName + QStringLiteral(".svg"));
}
