#pragma once

#include <QColor>
#include <QPalette>

// Colours that stay readable on whatever background the desktop's theme gives, light or dark,
// by the relative-luminance contrast that readability guidelines use.
namespace Contrast {

// What body text needs against its background, and what graphics and control edges need.
inline constexpr double text = 4.5;
inline constexpr double graphics = 3.0;

double luminance(const QColor& color);
// From 1 (the same luminance) to 21 (black on white).
double ratio(const QColor& a, const QColor& b);
// The colour laid over an opaque background, as it lands on screen.
QColor over(const QColor& top, const QColor& below);
// The colour itself where it already has the contrast; otherwise the nearest colour of the same
// hue, darker on a light background and lighter on a dark one, that has it.
QColor atLeast(const QColor& color, const QColor& background, double wanted);
// The theme's dimmed text made readable on the window's background.
QColor secondaryText(const QPalette& palette);
// The palette with its disabled texts readable, for rows that inform rather than act.
QPalette withReadableDisabledText(QPalette palette);

} // namespace Contrast
