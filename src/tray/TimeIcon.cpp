#include "tray/TimeIcon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>

#include <algorithm>
#include <cmath>

namespace {

QColor phaseColour(TimeIcon::Look look) {
    return look == TimeIcon::Look::focus ? QColor(0xd4, 0x3a, 0x2c) : QColor(0x1e, 0x8a, 0x57);
}

// Mixes a colour towards grey, for the paused look.
QColor faded(const QColor& c) {
    const int grey = 0x80;
    return QColor((c.red() + grey) / 2, (c.green() + grey) / 2, (c.blue() + grey) / 2, c.alpha());
}

// Each figure as strokes on a grid 4 wide and 7 high, y downwards: a closed loop where the
// figure has one. Drawn from these rather than from a font, the figures need no font database:
// loading one (fontconfig, the font files, the glyph caches) cost the running program more memory
// than everything else it shows.
struct Stroke {
    int count;
    QPointF points[6];
    bool closed;
};
struct Figure {
    int count;
    Stroke strokes[2];
};
const Figure figureTable[10] = {
    {1, {{4, {{0, 0}, {4, 0}, {4, 7}, {0, 7}}, true}}},
    {1, {{3, {{1.2, 1.2}, {2.6, 0}, {2.6, 7}}, false}}},
    {1, {{6, {{0, 0}, {4, 0}, {4, 3.5}, {0, 3.5}, {0, 7}, {4, 7}}, false}}},
    {2, {{4, {{0, 0}, {4, 0}, {4, 7}, {0, 7}}, false}, {2, {{0.8, 3.5}, {4, 3.5}}, false}}},
    {2, {{3, {{0, 0}, {0, 3.5}, {4, 3.5}}, false}, {2, {{4, 0}, {4, 7}}, false}}},
    {1, {{6, {{4, 0}, {0, 0}, {0, 3.5}, {4, 3.5}, {4, 7}, {0, 7}}, false}}},
    {1, {{6, {{4, 0}, {0, 0}, {0, 7}, {4, 7}, {4, 3.5}, {0, 3.5}}, false}}},
    {1, {{3, {{0, 0}, {4, 0}, {1.8, 7}}, false}}},
    {2, {{4, {{0, 0}, {4, 0}, {4, 7}, {0, 7}}, true}, {2, {{0, 3.5}, {4, 3.5}}, false}}},
    {1, {{6, {{4, 3.5}, {0, 3.5}, {0, 0}, {4, 0}, {4, 7}, {0, 7}}, false}}},
};

// The figures as an outline fitted into box: full height, narrowed when the number would be
// wider than the box, so that three digits stay large at 16 px.
QPainterPath figures(int minutes, const QRectF& box) {
    constexpr double advance = 6.2; // a figure's width and the gap to the next
    QPainterPath strokes;
    const QString text = QString::number(minutes);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QPointF origin(i * advance, 0);
        const Figure& figure = figureTable[text[i].digitValue()];
        for (int k = 0; k < figure.count; ++k) {
            const Stroke& stroke = figure.strokes[k];
            strokes.moveTo(origin + stroke.points[0]);
            for (int n = 1; n < stroke.count; ++n)
                strokes.lineTo(origin + stroke.points[n]);
            if (stroke.closed)
                strokes.closeSubpath();
        }
    }
    QPainterPathStroker pen;
    pen.setWidth(1.9);
    pen.setCapStyle(Qt::SquareCap);
    pen.setJoinStyle(Qt::MiterJoin);
    QPainterPath path = pen.createStroke(strokes);
    path.setFillRule(Qt::WindingFill);
    const QRectF glyphs = path.boundingRect();
    if (glyphs.isEmpty())
        return path;
    const double sy = box.height() / glyphs.height();
    const double sx = std::min(sy, box.width() / glyphs.width());
    QTransform fit;
    fit.translate(box.center().x(), box.center().y());
    fit.scale(sx, sy);
    fit.translate(-glyphs.center().x(), -glyphs.center().y());
    return fit.map(path);
}

void drawArc(QPainter& p, const QRectF& ring, double fromTop, double span, const QPen& pen) {
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // Qt counts sixteenths of a degree from three o'clock, counter-clockwise.
    p.drawArc(ring, static_cast<int>(std::lround((90 - fromTop * 360) * 16)),
              static_cast<int>(std::lround(-span * 360 * 16)));
}

} // namespace

QImage TimeIcon::render(const Face& face, int sizePx) {
    const int side = std::max(sizePx, 8);
    const double s = side;
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);

    const int minutes = std::clamp(face.minutes, 0, 999);
    const double gone = std::isfinite(face.gone) ? std::clamp(face.gone, 0.0, 1.0) : 0.0;

    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    const double ringWidth = std::max(1.5, s * 0.13);
    const double haloWidth = std::max(1.0, s * 0.06);
    const QRectF ring(ringWidth / 2, ringWidth / 2, s - ringWidth, s - ringWidth);

    // Whole pixels for the figures' box: sharper edges at panel sizes.
    const double figureHeight = std::round(s * (minutes >= 100 ? 0.56 : 0.6));
    const double figureWidth = s * (minutes >= 100 ? 0.94 : 0.8);
    const QRectF box((s - figureWidth) / 2, std::round((s - figureHeight) / 2), figureWidth,
                     figureHeight);
    const QPainterPath digits = figures(minutes, box);

    QColor base = phaseColour(face.look);
    if (face.paused)
        base = faded(base);
    const QColor ink = Qt::white;
    const QColor halo = base.darker(170);
    p.setPen(Qt::NoPen);
    p.setBrush(base);
    p.drawEllipse(QRectF(0, 0, s, s));
    // The part still to go is a dark band, the part gone a light one.
    drawArc(p, ring, gone, 1 - gone, QPen(base.darker(150), ringWidth, Qt::SolidLine, Qt::FlatCap));
    drawArc(p, ring, 0, gone,
            QPen(QColor(255, 255, 255, 215), ringWidth, Qt::SolidLine, Qt::FlatCap));
    p.strokePath(digits, QPen(halo, haloWidth * 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.fillPath(digits, ink);

    if (face.paused) {
        // Two bars on a small disc in the lower right corner.
        const double b = s * 0.42;
        const QRectF badge(s - b, s - b, b, b);
        p.setPen(QPen(QColor(0, 0, 0, 90), std::max(1.0, s * 0.04)));
        p.setBrush(QColor(0x3a, 0x3a, 0x3a));
        p.drawEllipse(badge.adjusted(0.5, 0.5, -0.5, -0.5));
        const double barW = std::max(1.2, b * 0.18);
        const double barH = b * 0.5;
        const double gap = std::max(1.0, b * 0.14);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(Qt::white));
        const QPointF c = badge.center();
        p.drawRect(QRectF(c.x() - gap / 2 - barW, c.y() - barH / 2, barW, barH));
        p.drawRect(QRectF(c.x() + gap / 2, c.y() - barH / 2, barW, barH));
    }
    p.end();
    return image;
}
