#pragma once

#include <QString>

// Menu titles are plain text: an "&" must not turn into a mnemonic.
inline QString menuText(QString title) {
    return title.replace(u'&', QStringLiteral("&&"));
}
