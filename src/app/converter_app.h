// The application object: names the program and creates its main window.
#pragma once

#include <memory>

#include <QApplication>

namespace torvin {

class TMainWindow;

class TConverterApp : public QApplication
{
    Q_OBJECT

public:
    TConverterApp(int& argc, char** argv);
    ~TConverterApp() override;

    // Creates the main window and shows it.
    void initMainWindow();
    TMainWindow* mainWindow() const { return mainWindow_.get(); }

private:
    std::unique_ptr<TMainWindow> mainWindow_;
};

} // namespace torvin
