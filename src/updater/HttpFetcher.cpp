/*
 * Loads the network module at run time and has its exported C function make the fetcher, reporting
 * a missing file or a failed lookup through error.
 */
#include "updater/HttpFetcher.h"

#include "platform/Bundle.h"

#include <QFileInfo>
#include <QLibrary>

std::unique_ptr<HttpFetcher> HttpFetcher::load(QString& error) {
    const QString path = Bundle::modulePath(moduleName);
    if (!QFileInfo::exists(path)) {
        error = QStringLiteral("The network module %1 is missing.").arg(path);
        return nullptr;
    }
    // Destroying a QLibrary does not unload it, so the fetcher's code stays in memory after this
    // returns.
    QLibrary module(path);
    auto* create = reinterpret_cast<decltype(&pomariCreateHttpFetcher)>(
        module.resolve("pomariCreateHttpFetcher"));
    if (!create) {
        error = module.errorString();
        return nullptr;
    }
    return std::unique_ptr<HttpFetcher>(create());
}
