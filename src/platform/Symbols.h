#pragma once

#include <QIcon>
#include <QString>

// Images for symbol names ("timer", "brain.head.profile", …) drawn from the bundle's SVGs.
// Each symbol is loaded once; QIcon renders and caches each size on first use.
class Symbols final {
public:
    // A null icon when the bundle has no drawing of that name.
    static QIcon image(const QString& symbolName);
    static QIcon applicationIcon();
    static void clearCacheForTesting();
};
