// torvin-convert: converts exchange files from the command line, exactly as File/Open does, or
// reports what they hold.

#include "backing/pattern_library.h"
#include "cli/info_json.h"
#include "convert/convert.h"
#include "convert/dump_info.h"
#include "io/console.h"
#include "io/files.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

#ifndef TORVIN_VERSION
#define TORVIN_VERSION "unknown"
#endif

constexpr std::string_view kProgram = "torvin-convert";
constexpr unsigned kMostJobs = 1024;

constexpr std::string_view kSynopsis =
    "Usage: torvin-convert [--library DIR] FILE...\n"
    "       torvin-convert [--library DIR] [--output-dir DIR] [-j N] [--daw]\n"
    "                      [--musicxml | --mxl] [--musicxml-backing] FILE...\n"
    "       torvin-convert --info [--json] [--library DIR] [-j N] FILE...\n";

constexpr std::string_view kFooter =
    "The pattern library is looked for beside each FILE unless --library is given.\n"
    "Exit status: 0 when every file was converted, 1 when any was not, 2 for bad usage.";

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

// The synopsis in place of CLI11's one-line usage.
class Formatter : public CLI::Formatter
{
public:
    std::string make_usage(const CLI::App* app, std::string) const override
    {
        return std::string(kSynopsis) + app->get_description() + "\n";
    }
    std::string make_description(const CLI::App*) const override { return ""; }
};

// Where the lines of one file go: straight to the terminal while it is converted, or kept until
// the files before it are done.
class Lines
{
public:
    explicit Lines(bool live) : live_(live) {}
    void Out(std::string_view text)
    {
        if (live_) {
            std::fwrite(text.data(), 1, text.size(), stdout);
        } else {
            out_ += text;
        }
    }
    void Err(const std::string& line)
    {
        if (live_) {
            std::fflush(stdout);
            std::fprintf(stderr, "%s\n", line.c_str());
        } else {
            err_ += line + "\n";
        }
    }
    // What was kept: standard output first, then standard error.
    void Print()
    {
        std::fwrite(out_.data(), 1, out_.size(), stdout);
        std::fflush(stdout);
        std::fwrite(err_.data(), 1, err_.size(), stderr);
    }
    bool Live() const { return live_; }

private:
    bool live_;
    std::string out_;
    std::string err_;
};

// The console lines of a conversion, as the desktop program shows them. Live on a terminal
// every piece shows at once; into a file or a pipe a line at a time.
class LinesConsole : public torvin::Console
{
public:
    explicit LinesConsole(Lines& lines)
        : lines_(lines), terminal_(lines.Live() && ::isatty(STDOUT_FILENO) == 1)
    {}
    const std::string& LastLine() const { return last_; }

protected:
    void DoWrite(std::string_view text) override
    {
        lines_.Out(text);
        current_ += text;
        if (terminal_)
            std::fflush(stdout);
    }
    void DoEndLine() override
    {
        lines_.Out("\n");
        if (lines_.Live())
            std::fflush(stdout);
        last_ = std::move(current_);
        current_.clear();
    }

private:
    Lines& lines_;
    bool terminal_;
    std::string current_;
    std::string last_;
};

// Each missing library file, named with the path looked for.
class MissingLibraryLines : public torvin::LibraryNotices
{
public:
    MissingLibraryLines(Lines& lines, std::string file) : lines_(lines), file_(std::move(file)) {}
    void MissingLibraryFile(const std::filesystem::path& looked, std::string_view section) override
    {
        std::error_code ec;
        std::filesystem::path full = std::filesystem::absolute(looked, ec);
        if (ec)
            full = looked;
        lines_.Err(std::string(kProgram) + ": " + file_ + ": " +
                   torvin::EscapedPath(full.lexically_normal()) +
                   " not found: patterns of section " + std::string(section) + " play nothing");
    }

private:
    Lines& lines_;
    std::string file_;
};

struct Settings
{
    std::vector<std::string> Files;
    std::string Library; // empty: beside each file
    std::string OutputDir;
    unsigned Jobs = 1;
    bool Daw = false;
    torvin::LeadSheetOutput LeadSheet = torvin::LeadSheetOutput::None;
    bool LeadSheetBacking = false;
    bool Info = false;
    bool Json = false;
};

struct Job
{
    explicit Job(std::string file, bool live)
        : File(std::move(file)), Shown(torvin::EscapedPath(File)), Output(live)
    {}
    std::string File;
    std::string Shown; // the name in messages, control characters escaped
    Lines Output;
    bool Ok = false;
    bool Started = false; // false when a signal came first
    bool Stopped = false; // interrupted by a signal
    std::string Reason;   // why not, for the summary
};

std::string Message(const std::string& file, const std::string& what)
{
    return std::string(kProgram) + ": " + file + ": " + what;
}

// Why the file given could not be opened: the name looked for and where.
std::string NotFound(const std::string& file)
{
    const std::filesystem::path base = torvin::BaseNameOf(file);
    const std::filesystem::path dir = base.parent_path();
    return Message(
        torvin::EscapedPath(file),
        "not found (looked for " + torvin::EscapedPath(base.filename()) +
            ".EX, letter case ignored, in " +
            (dir.empty() ? std::string("the current directory") : torvin::EscapedPath(dir)) + ")");
}

// The reason of an "Error: " line: what follows "failed: ".
std::string ErrorReason(const std::string& line)
{
    const auto at = line.rfind("failed: ");
    return at == std::string::npos ? line : line.substr(at + 8);
}

void Run(const Settings& settings, Job& job)
{
    torvin::ConvertOptions options;
    options.LibraryDir = settings.Library;
    if (options.LibraryDir.empty()) {
        options.LibraryDir = torvin::BaseNameOf(job.File).parent_path();
        if (options.LibraryDir.empty())
            options.LibraryDir = ".";
    }
    options.OutputDir = settings.OutputDir;
    options.Daw = settings.Daw;
    options.LeadSheetFormat = settings.LeadSheet;
    options.LeadSheetBacking = settings.LeadSheetBacking;
    options.Stop = &stopSignal;
    LinesConsole console(job.Output);
    MissingLibraryLines missing(job.Output, job.Shown);
    options.Notices = &missing;

    torvin::ConvertResult result;
    if (settings.Info) {
        torvin::DumpInfo info;
        if (settings.Json) {
            // The error line goes into the document, not beside it.
            torvin::RecordingConsole quiet;
            result = torvin::InspectExchangeFile(job.File, options, quiet, info);
            const std::string error = quiet.Lines().empty() ? "" : quiet.Lines().back();
            job.Output.Out(torvin::InfoJson(job.File, result, error, info) + "\n");
            if (result == torvin::ConvertResult::Failed)
                job.Reason = ErrorReason(error);
        } else {
            result = torvin::InspectExchangeFile(job.File, options, console, info);
            if (result == torvin::ConvertResult::Converted)
                job.Output.Out(torvin::InfoText(info));
            if (result == torvin::ConvertResult::Failed)
                job.Reason = ErrorReason(console.LastLine());
        }
    } else {
        result = torvin::ConvertExchangeFile(job.File, options, console);
        if (result == torvin::ConvertResult::Failed)
            job.Reason = ErrorReason(console.LastLine());
    }

    switch (result) {
    case torvin::ConvertResult::Converted:
        job.Ok = true;
        break;
    case torvin::ConvertResult::NotFound:
        job.Output.Err(NotFound(job.File));
        job.Reason = "not found";
        break;
    case torvin::ConvertResult::NotExchangeFile:
        job.Output.Err(Message(job.Shown, "not an exchange file"));
        job.Reason = "not an exchange file";
        break;
    case torvin::ConvertResult::Failed:
        job.Output.Err(Message(job.Shown, job.Reason));
        break;
    case torvin::ConvertResult::Interrupted:
        // The console's "Error: " line says so, and is the last line.
        job.Stopped = true;
        break;
    }
}

// The line that names a file before its lines when there are several.
void Header(const Settings& settings, const std::string& file)
{
    if (settings.Files.size() > 1 && !settings.Json) {
        std::printf("==> %s <==\n", torvin::EscapedPath(file).c_str());
        std::fflush(stdout);
    }
}

// Up to settings.Jobs files at once; each file's lines are printed together, in the order the
// files were given.
void RunAll(const Settings& settings, std::vector<Job>& jobs)
{
    if (settings.Jobs <= 1 || jobs.size() <= 1) {
        for (auto& job : jobs) {
            if (stopSignal.load() != 0)
                return;
            job.Started = true;
            Header(settings, job.File);
            Run(settings, job);
        }
        return;
    }
    std::vector<char> done(jobs.size(), 0);
    std::mutex mutex;
    std::condition_variable finished;
    std::atomic<std::size_t> next{0};
    auto worker = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < jobs.size();) {
            if (stopSignal.load() == 0) {
                jobs[i].Started = true;
                Run(settings, jobs[i]);
            }
            const std::lock_guard lock(mutex);
            done[i] = 1;
            finished.notify_all();
        }
    };
    const unsigned count = std::min<unsigned>(settings.Jobs, static_cast<unsigned>(jobs.size()));
    std::vector<std::thread> threads;
    threads.reserve(count);
    for (unsigned t = 0; t < count; ++t)
        threads.emplace_back(worker);
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        {
            std::unique_lock lock(mutex);
            finished.wait(lock, [&] { return done[i] != 0; });
        }
        if (!jobs[i].Started)
            break; // a signal came first
        Header(settings, jobs[i].File);
        jobs[i].Output.Print();
        if (jobs[i].Stopped)
            break;
    }
    for (auto& thread : threads)
        thread.join();
}

// Whether everything written to out reached it; when not, says so on standard error. For the
// answers that are all a run writes (--version, --help): a conversion's console lines are not
// its result, and a closed standard output does not fail it.
bool FinishedWriting(std::FILE* out)
{
    if (std::fflush(out) == 0 && !std::ferror(out))
        return true;
    std::fprintf(stderr, "%s: write error: %s\n", kProgram.data(), std::strerror(errno));
    return false;
}

int BadUsage(const std::string& message)
{
    std::fprintf(stderr, "%s: %s\n%sTry '%s --help' for more.\n", kProgram.data(), message.c_str(),
                 kSynopsis.data(), kProgram.data());
    return 2;
}

// An option that must name an existing directory.
std::string CheckDirectory(const std::string& option, const std::string& dir)
{
    std::error_code ec;
    const auto status = std::filesystem::status(dir, ec);
    if (!std::filesystem::exists(status))
        return option + " " + dir + ": no such directory";
    if (!std::filesystem::is_directory(status))
        return option + " " + dir + ": not a directory";
    return "";
}

} // namespace

int main(int argc, char** argv)
{
    Settings settings;
    CLI::App app("Converts each exchange file FILE (NAME.EX) into NAME.MID and NAME.SLG beside "
                 "it.",
                 std::string(kProgram));
    app.formatter(std::make_shared<Formatter>());
    app.get_formatter()->column_width(22);
    app.footer(std::string(kFooter));
    app.set_help_flag("-h,--help", "show this text");
    // Answered where the flag is taken, without the exception CLI11's own version flag throws:
    // unwinding the first exception of a run costs more than the rest of this start.
    app.add_flag_callback(
        "--version",
        [] {
            std::printf("%s %s\n", kProgram.data(), TORVIN_VERSION);
            std::exit(FinishedWriting(stdout) ? 0 : 1);
        },
        "show the version");
    app.add_option("FILE", settings.Files, "exchange files (NAME.EX)")->type_name("");
    app.add_option("--library", settings.Library,
                   "pattern library directory; default: each FILE's own")
        ->type_name("DIR");
    app.add_option("--output-dir", settings.OutputDir, "write the outputs into DIR")
        ->type_name("DIR");
    app.add_option("-j,--jobs", settings.Jobs, "convert up to N files at once (default 1)")
        ->type_name("N");
    app.add_flag("--daw", settings.Daw, "track names and markers for DAW import");
    bool musicXml = false;
    bool mxl = false;
    app.add_flag("--musicxml", musicXml, "also write the lead sheet NAME.musicxml");
    app.add_flag("--mxl", mxl, "the lead sheet compressed, as NAME.mxl");
    app.add_flag("--musicxml-backing", settings.LeadSheetBacking,
                 "the lead sheet also holds the backing parts");
    app.add_flag("--info", settings.Info, "write nothing; report what each FILE holds");
    app.add_flag("--json", settings.Json, "with --info: one JSON document per FILE");

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::fputs(app.help().c_str(), stdout);
        return FinishedWriting(stdout) ? 0 : 1;
    } catch (const CLI::ConversionError&) {
        // The one option with a number.
        return BadUsage("--jobs needs a number from 1 to " + std::to_string(kMostJobs));
    } catch (const CLI::ParseError& error) {
        return BadUsage(error.what());
    }
    if (settings.Files.empty())
        return BadUsage("no file given");
    // Of --musicxml and --mxl the later one counts; --musicxml-backing alone means --musicxml.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--")
            break;
        if (arg == "--musicxml")
            settings.LeadSheet = torvin::LeadSheetOutput::MusicXml;
        if (arg == "--mxl")
            settings.LeadSheet = torvin::LeadSheetOutput::Mxl;
    }
    if (settings.LeadSheetBacking && settings.LeadSheet == torvin::LeadSheetOutput::None)
        settings.LeadSheet = torvin::LeadSheetOutput::MusicXml;
    if (settings.Jobs < 1 || settings.Jobs > kMostJobs)
        return BadUsage("--jobs " + std::to_string(settings.Jobs) + ": give 1 to " +
                        std::to_string(kMostJobs));
    if (settings.Json && !settings.Info)
        return BadUsage("--json needs --info");
    for (const auto& [option, dir] :
         {std::pair<std::string, std::string>("--library", settings.Library),
          {"--output-dir", settings.OutputDir}}) {
        if (app.count(option) == 0)
            continue;
        if (const std::string problem = CheckDirectory(option, dir); !problem.empty())
            return BadUsage(problem);
    }
    if (settings.Info && app.count("--output-dir") + app.count("--daw") + app.count("--musicxml") +
                                 app.count("--mxl") + app.count("--musicxml-backing") !=
                             0)
        return BadUsage("--info writes nothing: --output-dir, --daw and the lead sheet options do "
                        "not go with it");

    // Into one directory, two files of one base name would write the same outputs.
    if (!settings.OutputDir.empty() && !settings.Info) {
        std::map<std::string, std::string> bases;
        for (const auto& file : settings.Files) {
            const auto [at, fresh] =
                bases.emplace(torvin::BaseNameOf(file).filename().string(), file);
            if (!fresh && at->second != file)
                return BadUsage("--output-dir " + torvin::EscapedPath(settings.OutputDir) + ": " +
                                torvin::EscapedPath(at->second) + " and " +
                                torvin::EscapedPath(file) + " would write the same outputs");
        }
    }
    HandleSignals();
    const bool live = settings.Jobs <= 1 || settings.Files.size() <= 1;
    std::vector<Job> jobs;
    jobs.reserve(settings.Files.size());
    for (const auto& file : settings.Files)
        jobs.emplace_back(file, live);
    RunAll(settings, jobs);
    // A signal that came after the last conversion was done stopped nothing.
    if (const int signal = stopSignal.load();
        signal != 0 && std::any_of(jobs.begin(), jobs.end(),
                                   [](const Job& job) { return job.Stopped || !job.Started; }))
        return 128 + signal;

    std::size_t ok = 0;
    std::string failed;
    for (const auto& job : jobs) {
        if (job.Ok) {
            ++ok;
            continue;
        }
        failed += (failed.empty() ? "" : ", ") + job.Shown + " (" + job.Reason + ")";
    }
    const std::size_t bad = jobs.size() - ok;
    if (jobs.size() > 1)
        std::fprintf(stderr, "%s: %zu %s, %zu failed%s%s\n", kProgram.data(), ok,
                     settings.Info ? "read" : "converted", bad, bad ? ": " : "", failed.c_str());
    return bad == 0 ? 0 : 1;
}
