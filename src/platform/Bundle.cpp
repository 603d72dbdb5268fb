#include "platform/Bundle.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

#include <memory>

namespace {
QString defaultDir() {
    return QDir::cleanPath(QCoreApplication::applicationDirPath() +
                           QStringLiteral("/../share/pomari"));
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

void Bundle::setMainForTesting(const QString& dir) {
    mainInstance() = std::make_unique<Bundle>(dir.isEmpty() ? defaultDir() : dir);
}

QJsonObject Bundle::info() const {
    QFile file(m_dir + QStringLiteral("/Info.json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

QString Bundle::resourcePath(const QString& name, const QString& extension,
                             const QString& localization) const {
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
