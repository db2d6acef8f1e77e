#include "app/converter_app.h"

#include "app/main_window.h"

namespace torvin {

TConverterApp::TConverterApp(int& argc, char** argv) : QApplication(argc, argv)
{
    setApplicationName(QStringLiteral("TORVINWin"));
    // The program ends when its last window closes: the console, when there is one.
    setQuitOnLastWindowClosed(true);
}

TConverterApp::~TConverterApp() = default;

void TConverterApp::initMainWindow()
{
    mainWindow_ = std::make_unique<TMainWindow>();
    mainWindow_->show();
}

} // namespace torvin
