#include "platform/Contrast.h"

#include <algorithm>
#include <cmath>

namespace Contrast {

namespace {

double channel(float c) {
    return c <= 0.04045F ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

QColor mix(const QColor& a, const QColor& b, double t) {
    auto m = [t](float x, float y) { return static_cast<float>(x + (y - x) * t); };
    return QColor::fromRgbF(m(a.redF(), b.redF()), m(a.greenF(), b.greenF()),
                            m(a.blueF(), b.blueF()));
}

} // namespace

double luminance(const QColor& color) {
    const QColor c = color.toRgb();
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

double ratio(const QColor& a, const QColor& b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor over(const QColor& top, const QColor& below) {
    const QColor t = top.toRgb();
    const double alpha = t.alphaF();
    QColor opaque = t;
    opaque.setAlphaF(1.0F);
    return mix(below.toRgb(), opaque, alpha);
}

QColor atLeast(const QColor& color, const QColor& background, double wanted) {
    const QColor start = over(color, background);
    if (ratio(start, background) >= wanted)
        return start;
    // Towards black on a light background, towards white on a dark one; a bisection on the
    // blend finds the least change that reaches the contrast.
    const QColor end = luminance(background) > 0.18 ? QColor(Qt::black) : QColor(Qt::white);
    if (ratio(end, background) < wanted)
        return end;
    double low = 0;
    double high = 1;
    for (int i = 0; i < 20; ++i) {
        const double t = (low + high) / 2;
        (ratio(mix(start, end, t), background) >= wanted ? high : low) = t;
    }
    return mix(start, end, high);
}

QColor secondaryText(const QPalette& palette) {
    const QColor background = palette.color(QPalette::Window);
    // Margin above the bare minimum: the thin strokes of small anti-aliased text land lighter
    // than their ink.
    return atLeast(palette.color(QPalette::PlaceholderText), background, text + 1.0);
}

QPalette withReadableDisabledText(QPalette palette) {
    // Styles differ in which background a row's text stands on: readable on each.
    for (const QPalette::ColorRole role :
         {QPalette::Text, QPalette::WindowText, QPalette::ButtonText}) {
        QColor color = palette.color(QPalette::Disabled, role);
        for (const QPalette::ColorRole background :
             {QPalette::Window, QPalette::Base, QPalette::Button})
            color = atLeast(color, palette.color(QPalette::Disabled, background), text + 0.3);
        palette.setColor(QPalette::Disabled, role, color);
    }
    return palette;
}

} // namespace Contrast
