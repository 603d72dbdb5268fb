// symbolic-icon: turns one of our two-tone symbol drawings into a symbolic icon, a single filled
// shape that panels recolour in their own text colour. GTK (and GNOME Shell) recolour a symbolic
// icon by forcing the fill of every shape, which turns strokes into solid blobs; Plasma swaps the
// colour of the ColorScheme-Text class. So the result has no strokes at all: the light strokes
// and fills of the drawing become outlines, the fine dark lines drawn over them are cut out, and
// the dark halo behind the strokes (which only keeps the colour drawing readable on any panel) is
// left out.
//
// usage: symbolic-icon <drawing.svg> <output.svg>
//
// Reads the subset of SVG our drawings use: <g>, <circle>, <path> with the absolute commands
// M L H V C Z, and the attributes fill, stroke and stroke-width (inherited from groups).

#include <QFile>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QSaveFile>
#include <QString>
#include <QXmlStreamReader>

#include <cstdio>
#include <optional>
#include <vector>

namespace {

constexpr char lightInk[] = "#c8c8c8";
constexpr char darkInk[] = "#303030";
// Dark strokes at least this wide are the halo behind a light stroke; thinner ones are details.
constexpr double haloWidth = 2.5;

int failure(const QString& reason) {
    std::fputs(("symbolic-icon: " + reason + u'\n').toLocal8Bit().constData(), stderr);
    return 1;
}

struct Style {
    QString fill = QStringLiteral("#000000");
    QString stroke = QStringLiteral("none");
    double strokeWidth = 1;
};

Style styleOf(const QXmlStreamAttributes& attributes, Style inherited) {
    if (attributes.hasAttribute(QLatin1String("fill")))
        inherited.fill = attributes.value(QLatin1String("fill")).toString().toLower();
    if (attributes.hasAttribute(QLatin1String("stroke")))
        inherited.stroke = attributes.value(QLatin1String("stroke")).toString().toLower();
    if (attributes.hasAttribute(QLatin1String("stroke-width")))
        inherited.strokeWidth = attributes.value(QLatin1String("stroke-width")).toDouble();
    return inherited;
}

// The path data of <path d="…">, absolute commands only; nullopt on anything else.
std::optional<QPainterPath> parsePathData(const QString& data) {
    QPainterPath path;
    QString spaced;
    for (QChar c : data) {
        if (c.isLetter()) {
            spaced += u' ';
            spaced += c;
            spaced += u' ';
        } else if (c == u',') {
            spaced += u' ';
        } else if (c == u'-' && !spaced.isEmpty() && !spaced.back().isSpace()) {
            spaced += u' ';
            spaced += c;
        } else {
            spaced += c;
        }
    }
    const QStringList tokens = spaced.split(u' ', Qt::SkipEmptyParts);
    qsizetype i = 0;
    QChar command;
    QPointF current;
    const auto number = [&](bool& ok) {
        if (i >= tokens.size()) {
            ok = false;
            return 0.0;
        }
        return tokens.at(i++).toDouble(&ok);
    };
    while (i < tokens.size()) {
        if (tokens.at(i).size() == 1 && tokens.at(i).at(0).isLetter())
            command = tokens.at(i++).at(0);
        bool ok = true;
        switch (command.unicode()) {
        case 'M': {
            const double x = number(ok), y = number(ok);
            current = {x, y};
            path.moveTo(current);
            command = u'L'; // further pairs are lines
            break;
        }
        case 'L': {
            const double x = number(ok), y = number(ok);
            current = {x, y};
            path.lineTo(current);
            break;
        }
        case 'H':
            current.setX(number(ok));
            path.lineTo(current);
            break;
        case 'V':
            current.setY(number(ok));
            path.lineTo(current);
            break;
        case 'C': {
            const double x1 = number(ok), y1 = number(ok), x2 = number(ok), y2 = number(ok),
                         x = number(ok), y = number(ok);
            current = {x, y};
            path.cubicTo({x1, y1}, {x2, y2}, current);
            break;
        }
        case 'Z':
            path.closeSubpath();
            current = path.currentPosition();
            command = QChar();
            break;
        default:
            return std::nullopt;
        }
        if (!ok)
            return std::nullopt;
    }
    return path;
}

QPainterPath outline(const QPainterPath& path, double width) {
    QPainterPathStroker stroker;
    stroker.setWidth(width);
    stroker.setCapStyle(Qt::RoundCap);
    stroker.setJoinStyle(Qt::RoundJoin);
    return stroker.createStroke(path);
}

QString svgPathData(const QPainterPath& path) {
    QString data;
    const auto point = [](double x, double y) {
        return QString::number(x, 'f', 3) + u' ' + QString::number(y, 'f', 3);
    };
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        switch (e.type) {
        case QPainterPath::MoveToElement:
            if (!data.isEmpty())
                data += u'Z';
            data += u'M' + point(e.x, e.y);
            break;
        case QPainterPath::LineToElement:
            data += u'L' + point(e.x, e.y);
            break;
        case QPainterPath::CurveToElement: {
            const QPainterPath::Element c2 = path.elementAt(i + 1);
            const QPainterPath::Element end = path.elementAt(i + 2);
            data += u'C' + point(e.x, e.y) + u' ' + point(c2.x, c2.y) + u' ' + point(end.x, end.y);
            i += 2;
            break;
        }
        case QPainterPath::CurveToDataElement:
            break;
        }
    }
    if (!data.isEmpty())
        data += u'Z';
    return data;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: symbolic-icon <drawing.svg> <output.svg>\n", stderr);
        return 2;
    }
    const QString source = QString::fromLocal8Bit(argv[1]);
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return failure(QStringLiteral("cannot read %1").arg(source));

    QXmlStreamReader xml(&in);
    std::vector<Style> styles{Style()};
    QPainterPath light;
    QPainterPath details;
    QString viewBox = QStringLiteral("0 0 24 24");
    while (!xml.atEnd()) {
        const QXmlStreamReader::TokenType token = xml.readNext();
        if (token == QXmlStreamReader::EndElement) {
            styles.pop_back();
            continue;
        }
        if (token != QXmlStreamReader::StartElement)
            continue;
        const QXmlStreamAttributes attributes = xml.attributes();
        const Style style = styleOf(attributes, styles.back());
        styles.push_back(style);
        const QStringView name = xml.name();
        if (name == QLatin1String("svg") && attributes.hasAttribute(QLatin1String("viewBox")))
            viewBox = attributes.value(QLatin1String("viewBox")).toString();
        QPainterPath shape;
        if (name == QLatin1String("circle")) {
            const double cx = attributes.value(QLatin1String("cx")).toDouble();
            const double cy = attributes.value(QLatin1String("cy")).toDouble();
            const double r = attributes.value(QLatin1String("r")).toDouble();
            shape.addEllipse(QPointF(cx, cy), r, r);
        } else if (name == QLatin1String("path")) {
            const auto parsed = parsePathData(attributes.value(QLatin1String("d")).toString());
            if (!parsed)
                return failure(QStringLiteral("%1: path data beyond M L H V C Z").arg(source));
            shape = *parsed;
        } else if (name != QLatin1String("svg") && name != QLatin1String("g")) {
            return failure(QStringLiteral("%1: no support for <%2>").arg(source, name));
        } else {
            continue;
        }
        if (style.fill == QLatin1String(lightInk))
            light = light.united(shape);
        if (style.stroke == QLatin1String(lightInk))
            light = light.united(outline(shape, style.strokeWidth));
        else if (style.stroke == QLatin1String(darkInk) && style.strokeWidth < haloWidth)
            details = details.united(outline(shape, style.strokeWidth));
    }
    if (xml.hasError())
        return failure(QStringLiteral("%1: %2").arg(source, xml.errorString()));
    const QPainterPath result = light.subtracted(details).simplified();
    if (result.isEmpty())
        return failure(QStringLiteral("%1: nothing drawn in %2").arg(source, lightInk));

    // Plasma recolours the ColorScheme-Text class through the style sheet; GTK forces the fill.
    const QString svg =
        QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"24\" height=\"24\" "
                       "viewBox=\"%1\">\n"
                       "  <style id=\"current-color-scheme\" type=\"text/css\">"
                       ".ColorScheme-Text { color:#bebebe; }</style>\n"
                       "  <path class=\"ColorScheme-Text\" fill=\"currentColor\" "
                       "fill-rule=\"evenodd\" d=\"%2\"/>\n"
                       "</svg>\n")
            .arg(viewBox, svgPathData(result));
    QSaveFile out(QString::fromLocal8Bit(argv[2]));
    if (!out.open(QIODevice::WriteOnly) || out.write(svg.toUtf8()) < 0 || !out.commit())
        return failure(QStringLiteral("cannot write %1").arg(QString::fromLocal8Bit(argv[2])));
    return 0;
}
