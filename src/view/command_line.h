// torvin-view's command line. Help, the version and --export run without a window and without a
// display (a QCoreApplication only): --export renders a song to an audio file as File/Export
// Audio does, byte for byte, and ends with torvin-convert's exit statuses.
#pragma once

#include <QString>
#include <QStringList>

namespace torvin {

// Exit statuses, as torvin-convert's.
inline constexpr int kExitDone = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitIncomplete = 3; // written, but the song lacks part of its backing

// The organisation and program names the settings are kept under, and the version.
void SetViewApplicationNames();

// True when the arguments ask for what needs no window (help, the version, --export), or are
// bad usage together with one of those; RunWithoutWindow then does it.
bool RunsWithoutWindow(int argc, char** argv);
int RunWithoutWindow(int argc, char** argv);

struct WindowArguments
{
    QStringList Files;
    QString Screenshot; // --screenshot PNG
};

// The window's arguments, read once QApplication has taken its own. False for bad usage, said
// on standard error (exit status kExitUsage).
bool ParseWindowArguments(const QStringList& arguments, WindowArguments& parsed);

} // namespace torvin
