#include "tray/TimeIcon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>

#include <QHash>
#include <QTransform>

#include <algorithm>
#include <array>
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

constexpr double advance = 6.2; // a figure's width and the gap to the next

quint64 strokes = 0;

// A figure's outline on the grid: the pen's shape around its strokes.
QPainterPath outlineOf(int digit) {
    QPainterPath lines;
    const Figure& figure = figureTable[digit];
    for (int k = 0; k < figure.count; ++k) {
        const Stroke& stroke = figure.strokes[k];
        lines.moveTo(stroke.points[0]);
        for (int n = 1; n < stroke.count; ++n)
            lines.lineTo(stroke.points[n]);
        if (stroke.closed)
            lines.closeSubpath();
    }
    QPainterPathStroker pen;
    pen.setWidth(1.9);
    pen.setCapStyle(Qt::SquareCap);
    pen.setJoinStyle(Qt::MiterJoin);
    ++strokes;
    QPainterPath path = pen.createStroke(lines);
    path.setFillRule(Qt::WindingFill);
    return path;
}

const QPainterPath& gridOutline(int digit) {
    static const auto all = [] {
        std::array<QPainterPath, 10> paths;
        for (int d = 0; d < 10; ++d)
            paths[d] = outlineOf(d);
        return paths;
    }();
    return all[digit];
}

// The box every figure fits in, that of 0: figures share one height and one width (tabular
// figures), so that a figure sits in the same place and size whatever the others, and its
// drawing is kept. The sharp corners of 1 and 7 reach a little beyond it, into the margin.
const QRectF& gridCell() {
    static const QRectF cell = gridOutline(0).boundingRect();
    return cell;
}

// One figure at one icon size, in pixels, its cell's left edge at x = 0: what the ink fills and
// the halo under it.
struct Glyph {
    QPainterPath ink;
    QPainterPath halo;
};

struct Layout {
    // Maps the grid of the first figure into the icon.
    QTransform fit;
    // From one figure to the next, in pixels.
    double step = 0;
};

// Full height of the box, narrowed when the number would be wider than the box, so that three
// digits stay large at 16 px.
Layout layoutFor(int digits, const QRectF& box) {
    const QRectF& cell = gridCell();
    const double width = (digits - 1) * advance + cell.width();
    const double sy = box.height() / cell.height();
    const double sx = std::min(sy, box.width() / width);
    Layout layout;
    layout.fit.translate(box.center().x(), box.center().y());
    layout.fit.scale(sx, sy);
    layout.fit.translate(-(cell.left() + width / 2), -cell.center().y());
    layout.step = advance * sx;
    return layout;
}

// Each figure is stroked once per size and number of digits, then only filled: the strokes are
// most of the cost of a picture, and a new minute changes only the last figure or two. Given
// by value (its paths are shared, not copied): a later insertion may move what the cache holds.
Glyph glyphFor(int digit, int digits, int side, const Layout& layout, double haloWidth) {
    static QHash<int, Glyph> cache;
    const int key = (side * 4 + digits) * 10 + digit;
    if (const auto found = cache.constFind(key); found != cache.constEnd())
        return *found;
    // Sizes no panel asks for are not kept for ever.
    if (cache.size() > 400)
        cache.clear();
    Glyph glyph;
    glyph.ink = layout.fit.map(gridOutline(digit));
    QPainterPathStroker pen;
    pen.setWidth(haloWidth);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    ++strokes;
    glyph.halo = pen.createStroke(glyph.ink);
    return *cache.insert(key, glyph);
}

// A figure's halo or ink at its place among the others, drawn once in whole pixels and then only
// laid over each new picture: filling the outlines again was most of a picture's cost.
struct Drawn {
    QImage image;
    QPoint at;
};

const Drawn& drawnFor(int digit, int digits, int side, int position, bool halo, QRgb colour,
                      const Glyph& glyph, double step) {
    static QHash<quint64, Drawn> cache;
    const quint64 key = quint64(colour) << 32 | quint64(side) << 12 | quint64(digits) << 8 |
                        quint64(position) << 5 | quint64(digit) << 1 | (halo ? 1 : 0);
    if (const auto found = cache.constFind(key); found != cache.constEnd())
        return *found;
    if (cache.size() > 1200)
        cache.clear();
    const QPainterPath& path = halo ? glyph.halo : glyph.ink;
    const double dx = position * step;
    const QRectF bounds = path.boundingRect().translated(dx, 0);
    const QPoint topLeft(static_cast<int>(std::floor(bounds.left())),
                         static_cast<int>(std::floor(bounds.top())));
    const QPoint bottomRight(static_cast<int>(std::ceil(bounds.right())),
                             static_cast<int>(std::ceil(bounds.bottom())));
    Drawn drawn;
    drawn.at = topLeft;
    drawn.image = QImage(QRect(topLeft, bottomRight).size(), QImage::Format_ARGB32_Premultiplied);
    drawn.image.fill(Qt::transparent);
    QPainter p(&drawn.image);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(dx - topLeft.x(), -topLeft.y());
    p.fillPath(path, QColor::fromRgb(colour));
    p.end();
    return *cache.insert(key, drawn);
}

// Draws what paint draws in opaque colours, at the given opacity. Qt's painting hands a
// translucent fill of more than a few dozen spans to a pool of threads, which then stay for half a
// minute; an image laid over another is blended here, in this thread.
template <typename Paint> void translucent(QImage& target, int alpha, Paint paint) {
    QImage layer(target.size(), QImage::Format_ARGB32_Premultiplied);
    layer.fill(Qt::transparent);
    {
        QPainter p(&layer);
        p.setRenderHint(QPainter::Antialiasing);
        paint(p);
    }
    for (int y = 0; y < layer.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(layer.scanLine(y));
        for (int x = 0; x < layer.width(); ++x) {
            const QRgb c = line[x];
            line[x] = qRgba(qRed(c) * alpha / 255, qGreen(c) * alpha / 255, qBlue(c) * alpha / 255,
                            qAlpha(c) * alpha / 255);
        }
    }
    QPainter p(&target);
    p.drawImage(0, 0, layer);
}

void drawArc(QPainter& p, const QRectF& ring, double fromTop, double span, const QPen& pen) {
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // Qt counts sixteenths of a degree from three o'clock, counter-clockwise.
    p.drawArc(ring, static_cast<int>(std::lround((90 - fromTop * 360) * 16)),
              static_cast<int>(std::lround(-span * 360 * 16)));
}

} // namespace

quint64 TimeIcon::strokesMade() {
    return strokes;
}

QImage TimeIcon::render(const Face& face, int sizePx) {
    const int side = std::max(sizePx, 8);
    const double s = side;
    const int minutes = std::clamp(face.minutes, 0, 999);
    const double gone = std::isfinite(face.gone) ? std::clamp(face.gone, 0.0, 1.0) : 0.0;

    const double ringWidth = std::max(1.5, s * 0.13);
    const double haloWidth = std::max(1.0, s * 0.06);
    const QRectF ring(ringWidth / 2, ringWidth / 2, s - ringWidth, s - ringWidth);

    // Whole pixels for the figures' box: sharper edges at panel sizes.
    const double figureHeight = std::round(s * (minutes >= 100 ? 0.56 : 0.6));
    const double figureWidth = s * (minutes >= 100 ? 0.94 : 0.8);
    const QRectF box((s - figureWidth) / 2, std::round((s - figureHeight) / 2), figureWidth,
                     figureHeight);

    QColor base = phaseColour(face.look);
    if (face.paused)
        base = faded(base);
    const QRgb ink = qRgb(255, 255, 255);
    const QRgb halo = base.darker(170).rgb();

    // The face with the whole ring dark, the part still to go: the same all phase long.
    static QHash<quint64, QImage> faces;
    const quint64 faceKey = quint64(base.rgb()) << 32 | quint64(side);
    auto found = faces.constFind(faceKey);
    if (found == faces.constEnd()) {
        if (faces.size() > 40)
            faces.clear();
        QImage plain(side, side, QImage::Format_ARGB32_Premultiplied);
        plain.fill(Qt::transparent);
        QPainter p(&plain);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(base);
        p.drawEllipse(QRectF(0, 0, s, s));
        drawArc(p, ring, 0, 1, QPen(base.darker(150), ringWidth, Qt::SolidLine, Qt::FlatCap));
        p.end();
        found = faces.insert(faceKey, plain);
    }
    QImage image = *found;

    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The part gone is a light band. Over the opaque face, white at 215 of 255 is this opaque
    // colour.
    const auto over = [](int top, int under) { return (top * 215 + under * 40) / 255; };
    const QColor light(over(255, base.red()), over(255, base.green()), over(255, base.blue()));
    if (gone > 0)
        drawArc(p, ring, 0, gone, QPen(light, ringWidth, Qt::SolidLine, Qt::FlatCap));
    const QString number = QString::number(minutes);
    const auto digits = static_cast<int>(number.size());
    const Layout layout = layoutFor(digits, box);
    std::array<Glyph, 3> glyphs{};
    for (int i = 0; i < digits; ++i)
        glyphs[i] = glyphFor(number[i].digitValue(), digits, side, layout, haloWidth * 1.6);
    // Every halo first: a figure's halo must not cover its neighbour's ink.
    for (bool haloPart : {true, false})
        for (int i = 0; i < digits; ++i) {
            const Drawn& drawn = drawnFor(number[i].digitValue(), digits, side, i, haloPart,
                                          haloPart ? halo : ink, glyphs[i], layout.step);
            p.drawImage(drawn.at, drawn.image);
        }

    if (face.paused) {
        // Two bars on a small disc in the lower right corner.
        const double b = s * 0.42;
        const QRectF badge(s - b, s - b, b, b);
        const QRectF disc = badge.adjusted(0.5, 0.5, -0.5, -0.5);
        const double edge = std::max(1.0, s * 0.04);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x3a, 0x3a, 0x3a));
        p.drawEllipse(disc);
        // A faint dark edge, which parts the badge from the face and from the panel.
        p.end();
        translucent(image, 90, [&](QPainter& layer) {
            layer.setPen(QPen(Qt::black, edge));
            layer.setBrush(Qt::NoBrush);
            layer.drawEllipse(disc);
        });
        p.begin(&image);
        p.setRenderHint(QPainter::Antialiasing);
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
