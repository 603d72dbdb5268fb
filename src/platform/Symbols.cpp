/*
 * Finds icons by symbol name in one shared hash, asking the bundle for a path only when the name
 * is not there yet.
 */
#include "platform/Symbols.h"

#include "platform/Bundle.h"

#include <QHash>

namespace {
QHash<QString, QIcon>& cache() {
    static QHash<QString, QIcon> icons;
    return icons;
}
} // namespace

QIcon Symbols::image(const QString& symbolName) {
    auto& icons = cache();
    auto it = icons.constFind(symbolName);
    if (it != icons.constEnd())
        return *it;
    const QString path = Bundle::main().iconPath(symbolName);
    const QIcon icon = path.isEmpty() ? QIcon() : QIcon(path);
    // Null icons are stored too, so a missing drawing is not looked up again.
    icons.insert(symbolName, icon);
    return icon;
}

QIcon Symbols::applicationIcon() {
    return image(QStringLiteral("pomari"));
}

void Symbols::clearCacheForTesting() {
    cache().clear();
}
