/*
 * Grabs each window into a pixmap and paints the pixmaps in a row on one image, each inside a
 * drawn frame under a drawn caption bar. One pass over the pixmaps adds up the image size and a
 * second paints them, so both must use the same layout sums.
 */
#include "app/screenshot.h"

#include <algorithm>

#include <QFontMetrics>
#include <QPainter>
#include <QPixmap>
#include <QWidget>

namespace torvin {

namespace {

constexpr int kGap = 24;
constexpr int kFrame = 1;
const QColor kDesktop(90, 107, 123);
const QColor kCaption(40, 60, 110);
const QColor kCaptionText(255, 255, 255);
const QColor kFrameColor(20, 20, 20);

} // namespace

QImage grabWindows(const QList<QWidget*>& windows)
{
    QList<QPixmap> shots;
    for (QWidget* window : windows)
        shots.append(window->grab());
    // With no windows there is no font to borrow, and the result is a plain image of 24 x 48.
    const QFont captionFont = windows.isEmpty() ? QFont() : windows.first()->font();
    const int captionHeight = QFontMetrics(captionFont).height() + 8;

    // Starts with the left gap; each window then brings its own right gap. Shots 100 and 200 wide
    // give 24 + 126 + 226 = 376.
    int width = kGap;
    int height = 0;
    for (const QPixmap& shot : shots) {
        // grab() gives device pixels; the picture is laid out in logical ones.
        const QSize size = shot.deviceIndependentSize().toSize();
        width += size.width() + 2 * kFrame + kGap;
        height = std::max(height, size.height() + captionHeight + 2 * kFrame);
    }
    QImage image(width, height + 2 * kGap, QImage::Format_RGB32);
    image.fill(kDesktop);

    QPainter painter(&image);
    painter.setFont(captionFont);
    int left = kGap;
    for (qsizetype i = 0; i < shots.size(); ++i) {
        const QSize size = shots[i].deviceIndependentSize().toSize();
        const QRect outer(left, kGap, size.width() + 2 * kFrame,
                          size.height() + captionHeight + 2 * kFrame);
        painter.fillRect(outer, kFrameColor);
        const QRect caption(left + kFrame, kGap + kFrame, size.width(), captionHeight);
        painter.fillRect(caption, kCaption);
        painter.setPen(kCaptionText);
        painter.drawText(caption.adjusted(6, 0, -6, 0), Qt::AlignVCenter | Qt::AlignLeft,
                         windows[i]->windowTitle());
        // QRect::bottom() is the last row inside the rectangle, so + 1 puts the picture directly
        // under the caption.
        painter.drawPixmap(QRect(QPoint(left + kFrame, caption.bottom() + 1), size), shots[i]);
        left += outer.width() + kGap;
    }
    return image;
}

} // namespace torvin
