// render-icon: draws an SVG drawing into square PNG files, one per size, for icon themes that
// want bitmaps beside the scalable drawing. Uses the same SVG renderer as the application, so the
// bitmaps look like the icon the program shows itself.
//
// usage: render-icon <drawing.svg> <output-dir> <size>...
// writes <output-dir>/<size>.png for each size.

#include <QDir>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QString>
#include <QSvgRenderer>

#include <cstdio>

namespace {
int failure(const QString& reason) {
    std::fputs(("render-icon: " + reason + u'\n').toLocal8Bit().constData(), stderr);
    return 1;
}
} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fputs("usage: render-icon <drawing.svg> <output-dir> <size>...\n", stderr);
        return 2;
    }
    const QString source = QString::fromLocal8Bit(argv[1]);
    const QString outputDir = QString::fromLocal8Bit(argv[2]);
    QSvgRenderer renderer(source);
    if (!renderer.isValid())
        return failure(QStringLiteral("%1 is not a drawing that can be rendered").arg(source));
    if (!QDir().mkpath(outputDir))
        return failure(QStringLiteral("cannot create %1").arg(outputDir));
    for (int i = 3; i < argc; ++i) {
        bool ok = false;
        const int size = QString::fromLocal8Bit(argv[i]).toInt(&ok);
        if (!ok || size < 1 || size > 1024)
            return failure(QStringLiteral("not a size: %1").arg(QString::fromLocal8Bit(argv[i])));
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter);
        painter.end();
        const QString path = QStringLiteral("%1/%2.png").arg(outputDir).arg(size);
        QImageWriter writer(path, "png");
        if (!writer.write(image))
            return failure(QStringLiteral("cannot write %1: %2").arg(path, writer.errorString()));
    }
    return 0;
}
