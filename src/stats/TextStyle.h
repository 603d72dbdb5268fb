#pragma once

#include "platform/Contrast.h"

#include <QColor>
#include <QFont>
#include <QPalette>

#include <algorithm>

// The desktop's type ramp and dimmed text colour, shared by the statistics window's parts.
namespace TextStyle {

inline constexpr double callout = 0.92;
inline constexpr double title2 = 1.4;
inline constexpr double caption = 0.85;

// The font scaled from the body size, whether it is given in points or in pixels.
inline QFont scaled(QFont font, double factor) {
    if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * factor);
    else
        font.setPixelSize(std::max(1, qRound(font.pixelSize() * factor)));
    return font;
}

// Dimmer than the body text, never below what reading needs on the window's background.
inline QColor secondary(const QPalette& palette) {
    return Contrast::secondaryText(palette);
}

} // namespace TextStyle
