// torvin-convert: converts exchange files from the command line, exactly as File/Open does.

#include "convert/convert.h"
#include "io/console.h"
#include "io/files.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

#ifndef TORVIN_VERSION
#define TORVIN_VERSION "unknown"
#endif

constexpr std::string_view kUsage =
    "Usage: torvin-convert [--library DIR] FILE...\n"
    "Converts each exchange file FILE (NAME.EX) into NAME.MID and NAME.SLG beside it.\n"
    "\n"
    "  --library DIR       where the pattern library files (Intro.$LB ... User.$LB) are\n"
    "                      looked for; default: the current directory\n"
    "  --musicxml          also write the lead sheet NAME.musicxml (MusicXML 4.0): the\n"
    "                      recorded tracks, chord symbols, sections and tempo\n"
    "  --mxl               the lead sheet compressed, as NAME.mxl\n"
    "  --musicxml-backing  the lead sheet also holds the backing tracks' parts\n"
    "  --help         show this text\n"
    "  --version      show the version\n"
    "\n"
    "Exit status: 0 when every file was converted, 1 when any was not, 2 for bad usage.\n";

// Progress goes to standard output. On a terminal every piece shows at once; into a file or a
// pipe a line at a time, which is what a reader of it sees anyway.
class StdoutConsole : public torvin::Console
{
public:
    StdoutConsole() : terminal_(::isatty(STDOUT_FILENO) == 1) {}

protected:
    void DoWrite(std::string_view text) override
    {
        std::fwrite(text.data(), 1, text.size(), stdout);
        if (terminal_)
            std::fflush(stdout);
    }
    void DoEndLine() override
    {
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }

private:
    bool terminal_;
};

int BadUsage(const std::string& message)
{
    std::fprintf(stderr, "torvin-convert: %s\n%.*s", message.c_str(),
                 static_cast<int>(kUsage.size()), kUsage.data());
    return 2;
}

// The signal that asked the conversions to stop, or 0.
std::atomic<int> stopSignal{0};

extern "C" void AskToStop(int signal)
{
    stopSignal.store(signal);
}

// SIGINT, SIGTERM and SIGHUP stop the conversion at its next safe point, which leaves the outputs
// as they were and removes its temporary files; without SA_RESTART, so that waiting for another
// conversion of the same file ends too. A closed standard output does not stop anything.
void HandleSignals()
{
    struct sigaction action
    {
    };
    action.sa_handler = AskToStop;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(signal, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
}

} // namespace

int main(int argc, char** argv)
{
    torvin::ConvertOptions options;
    std::vector<std::string> files;
    bool optionsDone = false;
    bool backing = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (optionsDone || arg.empty() || arg[0] != '-' || arg == "-") {
            files.push_back(arg);
        } else if (arg == "--") {
            optionsDone = true;
        } else if (arg == "--help" || arg == "-h") {
            std::fwrite(kUsage.data(), 1, kUsage.size(), stdout);
            return 0;
        } else if (arg == "--version") {
            std::printf("torvin-convert %s\n", TORVIN_VERSION);
            return 0;
        } else if (arg == "--library") {
            if (i + 1 >= argc)
                return BadUsage("--library needs a directory");
            options.LibraryDir = argv[++i];
        } else if (arg.rfind("--library=", 0) == 0) {
            options.LibraryDir = arg.substr(10);
        } else if (arg == "--musicxml") {
            options.LeadSheetFormat = torvin::LeadSheetOutput::MusicXml;
        } else if (arg == "--mxl") {
            options.LeadSheetFormat = torvin::LeadSheetOutput::Mxl;
        } else if (arg == "--musicxml-backing") {
            backing = true;
        } else {
            return BadUsage("unknown option " + arg);
        }
    }
    if (files.empty())
        return BadUsage("no file given");
    if (backing) {
        if (options.LeadSheetFormat == torvin::LeadSheetOutput::None)
            options.LeadSheetFormat = torvin::LeadSheetOutput::MusicXml;
        options.LeadSheetBacking = true;
    }

    HandleSignals();
    options.Stop = &stopSignal;
    StdoutConsole console;
    int status = 0;
    for (const auto& file : files) {
        const auto result = torvin::ConvertExchangeFile(file, options, console);
        if (result == torvin::ConvertResult::NotExchangeFile)
            std::fprintf(stderr, "%s: not an exchange file\n", torvin::EscapedPath(file).c_str());
        if (result != torvin::ConvertResult::Converted)
            status = 1;
        if (stopSignal.load() != 0)
            return 128 + stopSignal.load();
    }
    return status;
}
