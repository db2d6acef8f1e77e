// The progress console: a window of its own showing the 80 x 25 screen in a fixed-pitch font.
#pragma once

#include "io/console_screen.h"

#include <QWidget>

namespace torvin {

class ConsoleWindow : public QWidget
{
    Q_OBJECT

public:
    ConsoleWindow();

    const ConsoleScreen& screen() const { return screen_; }
    // Where the conversion writes; every piece is on screen before the call returns.
    Console& console() { return screen_; }

    QSize sizeHint() const override;

signals:
    void closed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // Conversions run on the GUI thread, so nothing would be painted before they end unless
    // each write repaints at once.
    class PaintedScreen : public ConsoleScreen
    {
    public:
        explicit PaintedScreen(QWidget& view) : view_(view) {}

    protected:
        void DoWrite(std::string_view text) override;
        void DoEndLine() override;

    private:
        QWidget& view_;
    };

    PaintedScreen screen_;
};

} // namespace torvin
