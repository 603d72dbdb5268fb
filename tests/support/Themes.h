#pragma once

#include "platform/Contrast.h"

#include <QColor>
#include <QImage>
#include <QMap>
#include <QPalette>
#include <QRect>

#include <algorithm>
#include <utility>
#include <vector>

// The style's own light palette and a dark one as dark desktop themes give it: a dimmed
// placeholder text, disabled texts close to the background and a selection colour close to
// the buttons'.
inline std::vector<std::pair<const char*, QPalette>> themes() {
    QPalette dark;
    for (auto [role, color] : {std::pair(QPalette::Window, QColor(0x24, 0x24, 0x24)),
                               std::pair(QPalette::WindowText, QColor(0xee, 0xee, 0xee)),
                               std::pair(QPalette::Base, QColor(0x1e, 0x1e, 0x1e)),
                               std::pair(QPalette::Text, QColor(0xee, 0xee, 0xee)),
                               std::pair(QPalette::Button, QColor(0x30, 0x30, 0x30)),
                               std::pair(QPalette::ButtonText, QColor(0xee, 0xee, 0xee)),
                               std::pair(QPalette::Mid, QColor(0x3a, 0x3a, 0x3a)),
                               std::pair(QPalette::Highlight, QColor(0x3a, 0x3a, 0x4a)),
                               std::pair(QPalette::HighlightedText, QColor(0xff, 0xff, 0xff)),
                               std::pair(QPalette::PlaceholderText, QColor(0xee, 0xee, 0xee, 80))})
        dark.setColor(role, color);
    for (const QPalette::ColorRole role :
         {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        dark.setColor(QPalette::Disabled, role, QColor(0x55, 0x55, 0x55));
    return {{"light", QPalette()}, {"dark", dark}};
}

// The strongest contrast inside the box against the colour most of it has: for a text, the
// contrast of its strokes on its background.
inline double inkContrast(const QImage& image, const QRect& box) {
    QMap<QRgb, int> counts;
    const QRect area = box.intersected(image.rect());
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            ++counts[image.pixel(x, y)];
    QRgb background = 0;
    int most = -1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            background = it.key();
        }
    }
    double best = 1;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        best = std::max(best, Contrast::ratio(QColor(it.key()), QColor(background)));
    return best;
}
