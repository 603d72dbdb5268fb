/*
 * Renders tray time icons and judges them by their pixels. Faces built by face() go through
 * TimeIcon::render at several sizes; the results are compared with each other, or laid on an
 * opaque background by over() and measured for contrast or for the extent of the figures. Two
 * further tests guard the cost of drawing by reading a counter of strokes and the number of
 * threads before and after.
 */
#include "tray/TimeIcon.h"

#include <QDir>
#include <QPainter>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {
using Face = TimeIcon::Face;
using Look = TimeIcon::Look;

// The limit on strokes is computed from the length of this list, so a size added here raises it
// too.
const int panelSizes[] = {16, 22, 24, 32, 48};

Face face(int minutes, double gone = 0.3, Look look = Look::focus, bool paused = false) {
    Face f;
    f.minutes = minutes;
    f.gone = gone;
    f.look = look;
    f.paused = paused;
    return f;
}

// RGB32 holds no alpha, so translucent pixels are blended with the background and can be read as
// the colours a panel would show.
QImage over(const QImage& icon, QColor background) {
    QImage out(icon.size(), QImage::Format_RGB32);
    out.fill(background);
    QPainter p(&out);
    p.drawImage(0, 0, icon);
    return out;
}

// Share of pixels that stand out from the background by a clear step of lightness.
double standingOut(const QImage& icon, QColor background) {
    const QImage shown = over(icon, background);
    const int ground = qGray(background.rgb());
    int count = 0;
    // The step must exceed 70 of 255 in either direction. On the darkest panel, grey 43, a pixel
    // counts from 114 up; on the lightest, grey 245, from 174 down.
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x)
            count += std::abs(qGray(shown.pixel(x, y)) - ground) > 70;
    return double(count) / (shown.width() * shown.height());
}

// Bounding box of the near-white pixels: the figures of the colour style.
// Threads of this process: Qt's painting hands large translucent fills to a pool of threads
// that then live on for half a minute.
qsizetype threads() {
    return QDir(QStringLiteral("/proc/self/task"))
        .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
        .size();
}

// Starts from a null rectangle and grows it by one pixel at a time. With no white pixel it stays
// null, and its zero height fails the size check.
QRect whiteFigures(const QImage& icon) {
    QRect box;
    const QImage shown = over(icon, Qt::black);
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x) {
            const QRgb c = shown.pixel(x, y);
            // Over black, translucent white darkens with its alpha, so the soft edges of the
            // figures fall below the threshold and the box is measured slightly tight.
            if (qRed(c) > 225 && qGreen(c) > 225 && qBlue(c) > 225)
                box |= QRect(x, y, 1, 1);
        }
    return box;
}
} // namespace

// 61 seconds already read as 2 and 1500 as exactly 25, while 0 appears only once nothing is left:
// a single second still shows 1.
TEST(TimeIcon, MinutesShownRoundUpAsTheCountdownText) {
    const struct {
        qint64 seconds;
        int minutes;
    } cases[] = {{-3, 0}, {0, 0},     {1, 1},     {59, 1},    {60, 1},
                 {61, 2}, {1499, 25}, {1500, 25}, {1501, 26}, {14400, 240}};
    for (const auto& c : cases)
        EXPECT_EQ(TimeIcon::minutesShown(c.seconds), c.minutes) << c.seconds;
}

TEST(TimeIcon, SquareImagesAtPanelSizesRoundWithTransparentCorners) {
    for (int size : panelSizes) {
        const QImage icon = TimeIcon::render(face(25, 0.4), size);
        EXPECT_EQ(icon.size(), QSize(size, size));
        EXPECT_EQ(icon.format(), QImage::Format_ARGB32_Premultiplied);
        EXPECT_EQ(qAlpha(icon.pixel(0, 0)), 0) << size;
        EXPECT_EQ(qAlpha(icon.pixel(size - 1, size - 1)), 0) << size;
    }
    // Requests below the smallest size are raised to it: 2 gives an 8 by 8 image.
    EXPECT_EQ(TimeIcon::render(face(5), 2).size(), QSize(8, 8));
}

TEST(TimeIcon, EveryChangeTheUserShouldSeeChangesThePicture) {
    const struct {
        const char* what;
        Face a;
        Face b;
    } cases[] = {
        {"minute", face(25), face(24)},
        {"two to three digits", face(99), face(100)},
        {"three digits", face(240), face(239)},
        {"part gone", face(20, 0.1), face(20, 0.6)},
        {"focus and break", face(4, 0.2, Look::focus), face(4, 0.2, Look::rest)},
        {"running and paused", face(12, 0.5), face(12, 0.5, Look::focus, true)},
        {"break paused", face(3, 0.5, Look::rest), face(3, 0.5, Look::rest, true)},
    };
    // The faces of each pair differ in a single input, so a failure tells which one no longer
    // reaches the picture at that size.
    for (const auto& c : cases)
        for (int size : panelSizes)
            EXPECT_NE(TimeIcon::render(c.a, size), TimeIcon::render(c.b, size))
                << c.what << " at " << size;
    // Same face, same picture: callers compare faces to skip redrawing.
    EXPECT_EQ(TimeIcon::render(face(7, 0.25), 24), TimeIcon::render(face(7, 0.25), 24));
}

TEST(TimeIcon, FiguresFillTheIconEvenWithThreeDigits) {
    for (int minutes : {5, 25, 240}) {
        for (int size : panelSizes) {
            const QRect box = whiteFigures(TimeIcon::render(face(minutes, 0), size));
            EXPECT_GE(box.height(), size * 0.5) << minutes << " at " << size;
            // At 16 pixels the figures must be at least 8 tall, and 240 at least 13 wide. Shorter
            // numbers are held to the height alone.
            if (minutes >= 100) {
                EXPECT_GE(box.width(), size * 0.8) << minutes << " at " << size;
            }
            EXPECT_TRUE(QRect(0, 0, size, size).contains(box));
        }
    }
}

TEST(TimeIcon, ReadableOnLightAndDarkPanels) {
    for (Look look : {Look::focus, Look::rest})
        for (bool paused : {false, true})
            for (int size : panelSizes) {
                const QImage icon = TimeIcon::render(face(25, 0.5, look, paused), size);
                // render is not told the panel's colour, so one and the same picture has to pass
                // on all three. At 16 pixels more than a fifth means at least 52 of 256.
                for (QColor panel :
                     {QColor(0xf6, 0xf5, 0xf4), QColor(0xcf, 0xcf, 0xcf), QColor(0x2b, 0x2b, 0x2b)})
                    EXPECT_GT(standingOut(icon, panel), 0.2)
                        << " paused " << paused << " at " << size << " on "
                        << panel.name().toStdString();
            }
}

TEST(TimeIcon, OutOfRangeInputsAreClamped) {
    EXPECT_EQ(TimeIcon::render(face(-4), 24), TimeIcon::render(face(0), 24));
    EXPECT_EQ(TimeIcon::render(face(5000), 24), TimeIcon::render(face(999), 24));
    EXPECT_EQ(TimeIcon::render(face(3, 7.0), 24), TimeIcon::render(face(3, 1.0), 24));
    // NaN compares false with everything and can slip through an ordinary clamp, so it is checked
    // apart from the large values.
    EXPECT_EQ(TimeIcon::render(face(3, std::nan("")), 24), TimeIcon::render(face(3, 0.0), 24));
}

TEST(TimeIcon, EachFigureIsStrokedOncePerSize) {
    // Draws 3 and 7 at every size beforehand, so that the countdown below has only the other
    // figures left to stroke.
    for (int size : panelSizes)
        TimeIcon::render(face(37), size);
    // A running phase: one new picture a minute, in every size.
    const auto countDown = [] {
        // The counter also holds what earlier drawing added, so only the difference counts.
        // Figures already stroked by other tests lower it, hence an upper limit for the first
        // countdown.
        const quint64 before = TimeIcon::strokesMade();
        for (int minutes = 37; minutes >= 30; --minutes)
            for (int size : panelSizes)
                TimeIcon::render(face(minutes, (37 - minutes) / 40.0), size);
        return TimeIcon::strokesMade() - before;
    };
    // Only the figures not drawn yet at a size: 6, 5, 4, 2, 1 and 0 beside 3 and 7.
    EXPECT_LE(countDown(), 6U * std::size(panelSizes));
    // The same minutes again, a paused look, a break: nothing stroked.
    EXPECT_EQ(countDown(), 0U);
    // The countdown has drawn 3, 5 and 1 at all these sizes, so a stroke here would mean that
    // figures are kept separately for each look or paused state.
    const quint64 before = TimeIcon::strokesMade();
    for (int size : panelSizes) {
        TimeIcon::render(face(35, 0.5, Look::focus, true), size);
        TimeIcon::render(face(31, 0.5, Look::rest), size);
    }
    EXPECT_EQ(TimeIcon::strokesMade() - before, 0U);
}

TEST(TimeIcon, DrawingStartsNoThread) {
    const qsizetype before = threads();
    // Goes up to 128 pixels, beyond the usual panel sizes, because large translucent fills are the
    // ones handed to the pool.
    for (Look look : {Look::focus, Look::rest})
        for (bool paused : {false, true})
            for (double gone : {0.0, 0.2, 0.5, 0.8, 1.0})
                for (int size : {16, 22, 24, 32, 48, 64, 96, 128})
                    TimeIcon::render(face(125, gone, look, paused), size);
    // A pool thread outlives its work by far, so counting once after all the drawing is enough to
    // notice it.
    EXPECT_EQ(threads(), before);
}
