/*
 * Turns the values set on the icon into one comparable look and draws that look as images. The
 * setters only store their values; refresh() gathers them and reports a difference, and the other
 * methods read the look it last took, so nothing set shows until refresh() runs. images() keeps
 * its drawings until refresh() takes a new look.
 */
#include "tray/StatusIcon.h"

#include "platform/Symbols.h"

#include "tray/TimeIcon.h"

#include <QPainter>

namespace {
bool isFocusSymbol(const QString& symbol) {
    return symbol == QLatin1String("brain.head.profile") || symbol == QLatin1String("pause.circle");
}
} // namespace

const QList<int>& StatusIcon::sizes() {
    static const QList<int> all{16, 22, 24, 32, 48};
    return all;
}

bool StatusIcon::refresh() {
    Look look;
    look.symbol = m_symbol;
    look.monochrome = m_monochrome;
    // Otherwise minutes stays -1 and paused false, so a countdown the icon does not show cannot
    // make the look differ.
    if (!m_drawsLabels && m_symbol != QLatin1String("timer")) {
        look.minutes = m_minutes;
        look.paused = m_paused || m_symbol == QLatin1String("pause.circle");
    }
    // The first call returns true even when the look equals the default one.
    if (!m_fresh && look == m_shown)
        return false;
    // Going from 12 to 11 minutes takes the current progress; a pause within minute 11 is redrawn
    // with the ring unmoved.
    if (look.minutes != m_shown.minutes || m_fresh)
        m_shownProgress = m_progress;
    m_fresh = false;
    m_shown = look;
    m_drawn = false;
    return true;
}

QString StatusIcon::iconName() const {
    if (showsTime() || m_shown.symbol.isEmpty())
        return {};
    return QStringLiteral("pomari-") + m_shown.symbol +
           (m_shown.monochrome ? QStringLiteral("-symbolic") : QString());
}

const QList<QImage>& StatusIcon::images() {
    if (!m_drawn) {
        m_images.clear();
        for (int size : sizes())
            m_images.append(draw(size));
        m_imagesDrawn += m_images.size();
        m_drawn = true;
    }
    return m_images;
}

QIcon StatusIcon::icon() {
    QIcon icon;
    for (const QImage& image : images())
        icon.addPixmap(QPixmap::fromImage(image));
    return icon;
}

QImage StatusIcon::draw(int size) const {
    if (showsTime()) {
        TimeIcon::Face face;
        face.minutes = m_shown.minutes;
        face.gone = m_shownProgress;
        face.look = isFocusSymbol(m_shown.symbol) ? TimeIcon::Look::focus : TimeIcon::Look::rest;
        face.paused = m_shown.paused;
        return TimeIcon::render(face, size).convertToFormat(QImage::Format_ARGB32);
    }
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    if (!m_shown.monochrome) {
        Symbols::image(m_shown.symbol).paint(&painter, image.rect());
        return image;
    }
    // The symbolic drawing in the grey symbolic icons have before a panel recolours them: these
    // images only stand in where a panel does not find the named icon.
    Symbols::image(QStringLiteral("pomari-") + m_shown.symbol + QStringLiteral("-symbolic"))
        .paint(&painter, image.rect());
    // SourceIn keeps the alpha already drawn and replaces the colour, so the fill greys the symbol
    // and leaves its surroundings transparent.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), QColor(0xbe, 0xbe, 0xbe));
    return image;
}
