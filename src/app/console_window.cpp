/*
 * Shows a character screen of fixed size in a Qt widget. Text written to the PaintedScreen is
 * stored by its ConsoleScreen base, then the view is repainted at once, and paintEvent reads the
 * rows and the cursor back from the screen. The size hint and the painting measure the same font,
 * so they have to agree on margin, advance and line spacing.
 */
#include "app/console_window.h"

#include <algorithm>
#include <cmath>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>

namespace torvin {

namespace {

constexpr int kMargin = 4;
const QColor kBackground(0, 0, 0);
const QColor kText(192, 192, 192);

} // namespace

void ConsoleWindow::PaintedScreen::DoWrite(std::string_view text)
{
    ConsoleScreen::DoWrite(text);
    // repaint() draws immediately, where update() would wait for the event loop; output thus
    // appears even while the writer keeps that loop busy.
    view_.repaint();
}

void ConsoleWindow::PaintedScreen::DoEndLine()
{
    ConsoleScreen::DoEndLine();
    view_.repaint();
}

ConsoleWindow::ConsoleWindow() : screen_(*this)
{
    setWindowTitle(QCoreApplication::applicationFilePath());
    // Set before sizeHint() is called, which measures the current font.
    setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // Qt no longer clears the background, so paintEvent must fill the whole widget.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(sizeHint());
    resize(sizeHint());
}

QSize ConsoleWindow::sizeHint() const
{
    const QFontMetricsF metrics(font());
    const double width = metrics.horizontalAdvance(QLatin1Char('M')) * ConsoleScreen::kColumns;
    const double height = metrics.lineSpacing() * ConsoleScreen::kRows;
    return {static_cast<int>(std::ceil(width)) + 2 * kMargin,
            static_cast<int>(std::ceil(height)) + 2 * kMargin};
}

void ConsoleWindow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), kBackground);
    painter.setPen(kText);
    const QFontMetricsF metrics(font());
    const double advance = metrics.horizontalAdvance(QLatin1Char('M'));
    double top = kMargin;
    for (const auto& row : screen_.Lines()) {
        // drawText takes the baseline, hence the ascent added to the row's top.
        painter.drawText(QPointF(kMargin, top + metrics.ascent()), QString::fromStdString(row));
        top += metrics.lineSpacing();
    }
    // The cursor: an underline where the next character goes.
    const double cursorTop = kMargin +
                             metrics.lineSpacing() * static_cast<double>(screen_.CursorRow()) +
                             metrics.ascent() + 1;
    // After a full row the cursor column may lie past the last cell; the underline then stays
    // under that cell.
    const double cursorColumn =
        static_cast<double>(std::min(screen_.CursorColumn(), ConsoleScreen::kColumns - 1));
    painter.fillRect(QRectF(kMargin + advance * cursorColumn, cursorTop, advance, 2), kText);
}

void ConsoleWindow::closeEvent(QCloseEvent* event)
{
    QWidget::closeEvent(event);
    emit closed();
}

} // namespace torvin
