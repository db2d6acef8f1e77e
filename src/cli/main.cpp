// torvin-convert: converts exchange files from the command line, exactly as File/Open does, or
// reports what they hold.

#include "cli/info_json.h"
#include "convert/convert.h"
#include "convert/dump_info.h"
#include "convert/outcome_text.h"
#include "io/console.h"
#include "io/files.h"
#include "io/process.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <system_error>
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
    "                      [--musicxml | --mxl] [--musicxml-backing] [--swing] [--one-staff]\n"
    "                      [--melody TRACK] [--repeats] [--salvage] FILE...\n"
    "       torvin-convert --info [--json] [--library DIR] [-j N] FILE...\n";

constexpr std::string_view kFooter =
    "The pattern library is looked for beside each FILE unless --library is given.\n"
    "Exit status: 0 when every file was converted whole; 3 when every file was written but\n"
    "some without part of their backing (a library file missing or unreadable) or salvaged;\n"
    "1 when any file failed, was not found or was not an exchange file; 2 for bad usage;\n"
    "128 + N when stopped by signal N.";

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

// Standard error is written from several threads: a line is written whole.
std::mutex errorLines;

void WriteError(const std::string& line)
{
    const std::lock_guard lock(errorLines);
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", line.c_str());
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
            WriteError(line);
        } else {
            err_ += line + "\n";
        }
    }
    // What was kept: standard output first, then standard error.
    void Print()
    {
        const std::lock_guard lock(errorLines);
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

protected:
    void DoWrite(std::string_view text) override
    {
        lines_.Out(text);
        if (terminal_)
            std::fflush(stdout);
    }
    void DoEndLine() override
    {
        lines_.Out("\n");
        if (lines_.Live())
            std::fflush(stdout);
    }

private:
    Lines& lines_;
    bool terminal_;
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
    bool Swing = false;
    bool OneStaff = false;
    int Melody = 0;
    bool Repeats = false;
    bool Info = false;
    bool Json = false;
    bool Salvage = false;
};

struct Job
{
    explicit Job(std::string file, bool live)
        : File(std::move(file)), Shown(torvin::EscapedPath(File)), Output(live)
    {}
    std::string File;
    std::string Shown; // the name in messages, control characters escaped
    Lines Output;
    bool Started = false; // false when a signal came first
    std::optional<torvin::ConvertOutcome> Outcome;

    bool Is(torvin::ConvertResult result) const { return Outcome && Outcome->Result == result; }
    bool Written() const { return Outcome && Outcome->Written(); }
    // Not found, not an exchange file or failed.
    bool Failed() const { return Started && Outcome && !Written() && !Stopped(); }
    bool Stopped() const { return Is(torvin::ConvertResult::Interrupted); }
};

std::string Message(const std::string& file, const std::string& what)
{
    return std::string(kProgram) + ": " + file + ": " + what;
}

std::string Joined(const std::vector<std::string>& items, std::string_view comma = ", ")
{
    std::string text;
    for (const auto& item : items)
        text += (text.empty() ? "" : std::string(comma)) + item;
    return text;
}

// What goes to standard error about a file's outcome, after its console lines.
void Report(Job& job)
{
    std::vector<std::string> notes = torvin::OutcomeNotes(*job.Outcome, job.File);
    if (job.Outcome->Salvageable && !notes.empty())
        notes.back() += "; --salvage converts what it holds";
    for (const std::string& note : notes)
        job.Output.Err(Message(job.Shown, note));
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
    options.LeadSheetSwing = settings.Swing;
    options.LeadSheetOneStaff = settings.OneStaff;
    options.LeadSheetMelody = settings.Melody;
    options.LeadSheetRepeats = settings.Repeats;
    options.Salvage = settings.Salvage;
    options.Stop = &stopSignal;
    // Said at once, whatever the files before it: it tells why nothing happens now.
    options.Waiting = [&job](const std::filesystem::path& base) {
        WriteError(Message(job.Shown, "waiting: another conversion of " +
                                          torvin::EscapedPath(base) + " is writing it"));
    };
    LinesConsole console(job.Output);

    if (settings.Info) {
        torvin::DumpInfo info;
        if (settings.Json) {
            // The error line goes into the document, not beside it.
            torvin::NullConsole quiet;
            job.Outcome = torvin::InspectExchangeFile(job.File, options, quiet, info);
            job.Output.Out(torvin::InfoJson(job.File, *job.Outcome, info) + "\n");
        } else {
            job.Outcome = torvin::InspectExchangeFile(job.File, options, console, info);
            if (job.Outcome->Written())
                job.Output.Out(torvin::InfoText(info));
        }
    } else {
        job.Outcome = torvin::ConvertExchangeFile(job.File, options, console);
    }
    Report(job);
}

// The line that names a file before its lines when there are several.
void Header(const Settings& settings, const std::string& file)
{
    if (settings.Files.size() > 1 && !settings.Json) {
        std::printf("==> %s <==\n", torvin::EscapedPath(file).c_str());
        std::fflush(stdout);
    }
}

// Descriptors one conversion holds at most at once: its lock, its three temporary files, the
// seven library files, a folder being searched, and a few to spare.
constexpr unsigned kFilesPerConversion = 16;

// As many conversions at once as the descriptors allow: a batch never runs out of them itself.
// The soft limit is raised to the hard one first.
unsigned WorkersFor(unsigned jobs)
{
    struct rlimit limit
    {
    };
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return jobs;
    if (limit.rlim_cur < limit.rlim_max) {
        struct rlimit raised = limit;
        raised.rlim_cur = std::min<rlim_t>(limit.rlim_max, 1 << 20);
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    if (limit.rlim_cur == RLIM_INFINITY)
        return jobs;
    const rlim_t spare = limit.rlim_cur > 3 * kFilesPerConversion / 2
                             ? limit.rlim_cur - kFilesPerConversion / 2
                             : kFilesPerConversion;
    return static_cast<unsigned>(std::clamp<rlim_t>(spare / kFilesPerConversion, 1, jobs));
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
    const unsigned workers =
        std::min(WorkersFor(settings.Jobs), static_cast<unsigned>(jobs.size()));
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
    std::vector<std::thread> threads;
    threads.reserve(workers);
    for (unsigned t = 0; t < workers; ++t) {
        try {
            threads.emplace_back(worker);
        } catch (const std::system_error& error) {
            // Fewer workers, or none: then the files are converted here, one at a time.
            WriteError(std::string(kProgram) + ": -j " + std::to_string(settings.Jobs) + ": " +
                       (threads.empty() ? std::string("no thread could be started")
                                        : "only " + std::to_string(threads.size()) +
                                              " threads could be started") +
                       " (" + error.code().message() + "): " +
                       (threads.empty() ? "converting one file at a time" : "going on with them"));
            break;
        }
    }
    if (threads.empty())
        worker();
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        {
            std::unique_lock lock(mutex);
            finished.wait(lock, [&] { return done[i] != 0; });
        }
        if (!jobs[i].Started)
            break; // a signal came first
        Header(settings, jobs[i].File);
        jobs[i].Output.Print();
        if (jobs[i].Stopped())
            break;
    }
    for (auto& thread : threads)
        thread.join();
}

// The last line of a batch: how many files came out how, and which.
std::string Summary(const Settings& settings, const std::vector<Job>& jobs)
{
    std::vector<std::string> whole;
    std::vector<std::string> lostBacking;
    std::vector<std::string> salvaged;
    std::vector<std::string> failed;
    for (const Job& job : jobs) {
        if (!job.Outcome)
            continue;
        const torvin::ConvertOutcome& outcome = *job.Outcome;
        switch (outcome.Result) {
        case torvin::ConvertResult::Converted:
            whole.push_back(job.Shown);
            break;
        case torvin::ConvertResult::Incomplete:
            if (outcome.Salvaged)
                salvaged.push_back(job.Shown + ": " +
                                   (outcome.Salvaged->DroppedFrom
                                        ? "dropped from dump offset " +
                                              std::to_string(*outcome.Salvaged->DroppedFrom) + " on"
                                        : outcome.Salvaged->FileCut));
            else
                lostBacking.push_back(job.Shown + ": " + torvin::LostFiles(outcome));
            break;
        case torvin::ConvertResult::NotFound:
            failed.push_back(job.Shown + " (not found)");
            break;
        case torvin::ConvertResult::NotExchangeFile:
            failed.push_back(job.Shown + " (not an exchange file)");
            break;
        case torvin::ConvertResult::Failed:
            failed.push_back(job.Shown + " (" + torvin::FailureText(outcome) + ")");
            break;
        case torvin::ConvertResult::Interrupted:
            break;
        }
    }
    std::string line = std::to_string(whole.size()) + (settings.Info ? " read" : " converted");
    if (!lostBacking.empty())
        line += ", " + std::to_string(lostBacking.size()) + " without part of its backing (" +
                Joined(lostBacking, "; ") + ")";
    if (!salvaged.empty())
        line +=
            ", " + std::to_string(salvaged.size()) + " salvaged (" + Joined(salvaged, "; ") + ")";
    line += ", " + std::to_string(failed.size()) + " failed";
    if (!failed.empty())
        line += ": " + Joined(failed);
    return std::string(kProgram) + ": " + line;
}

// After a signal: which files were written, which not, and which were never started.
std::string InterruptedSummary(const Settings& settings, const std::vector<Job>& jobs, int signal)
{
    std::vector<std::string> written;
    std::vector<std::string> notWritten;
    std::vector<std::string> notStarted;
    for (const Job& job : jobs)
        (job.Written()                ? written
         : job.Started && job.Outcome ? notWritten
                                      : notStarted)
            .push_back(job.Shown);
    auto group = [](std::size_t n, std::string_view what, const std::vector<std::string>& names) {
        return std::to_string(n) + " " + std::string(what) +
               (names.empty() ? "" : " (" + Joined(names) + ")");
    };
    const char* name = signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "SIGHUP";
    return std::string(kProgram) + ": stopped by " + name + ": " +
           group(written.size(), settings.Info ? "read" : "converted", written) + ", " +
           group(notWritten.size(), settings.Info ? "not read" : "not converted", notWritten) +
           ", " + group(notStarted.size(), "not started", notStarted);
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

// Two files whose outputs would be the same files: bad usage, whatever letter case their names
// are given in.
std::string SameOutputs(const Settings& settings)
{
    std::map<std::string, std::string> bases;
    for (const auto& file : settings.Files) {
        torvin::ConvertOptions options;
        options.OutputDir = settings.OutputDir;
        const std::filesystem::path base = torvin::OutputBaseOf(file, options);
        std::error_code ec;
        std::filesystem::path dir = std::filesystem::weakly_canonical(
            base.parent_path().empty() ? "." : base.parent_path(), ec);
        if (ec)
            dir = base.parent_path();
        std::string name = base.filename().string();
        std::transform(name.begin(), name.end(), name.begin(), [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        });
        const auto [at, fresh] = bases.emplace((dir / name).string(), file);
        if (!fresh)
            return (settings.OutputDir.empty()
                        ? std::string()
                        : "--output-dir " + torvin::EscapedPath(settings.OutputDir) + ": ") +
                   torvin::EscapedPath(at->second) + " and " + torvin::EscapedPath(file) +
                   " would write the same outputs";
    }
    return "";
}

} // namespace

int main(int argc, char** argv)
{
    torvin::GuardProcess();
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
    app.add_flag("--swing", settings.Swing, "swung eighths written straight, marked Swing");
    app.add_flag("--one-staff", settings.OneStaff, "the lead sheet holds the melody alone");
    std::string melody;
    app.add_option("--melody", melody, "the melody: track 2 to 5; default: the first with notes")
        ->type_name("TRACK");
    app.add_flag("--repeats", settings.Repeats,
                 "repeat signs where a stretch is played again note for note");
    app.add_flag("--salvage", settings.Salvage,
                 "convert a damaged capture as far as it goes (exit status 3)");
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
    if (musicXml && mxl)
        return BadUsage("--musicxml and --mxl do not go together: the lead sheet is written "
                        "one way or the other");
    if (musicXml)
        settings.LeadSheet = torvin::LeadSheetOutput::MusicXml;
    if (mxl)
        settings.LeadSheet = torvin::LeadSheetOutput::Mxl;
    if (app.count("--melody") != 0) {
        const auto [end, error] =
            std::from_chars(melody.data(), melody.data() + melody.size(), settings.Melody);
        if (error != std::errc() || end != melody.data() + melody.size() || settings.Melody < 2 ||
            settings.Melody > 5)
            return BadUsage("--melody needs a track from 2 to 5");
    }
    // A lead sheet option alone means --musicxml.
    const bool styled = settings.LeadSheetBacking || settings.Swing || settings.OneStaff ||
                        settings.Repeats || settings.Melody != 0;
    if (styled && settings.LeadSheet == torvin::LeadSheetOutput::None)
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
                                 app.count("--mxl") + app.count("--musicxml-backing") +
                                 app.count("--swing") + app.count("--one-staff") +
                                 app.count("--melody") + app.count("--repeats") +
                                 app.count("--salvage") !=
                             0)
        return BadUsage("--info writes nothing: --output-dir, --daw, --salvage and the lead sheet "
                        "options do not go with it");
    if (!settings.Info)
        if (const std::string clash = SameOutputs(settings); !clash.empty())
            return BadUsage(clash);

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
                                   [](const Job& job) { return job.Stopped() || !job.Started; })) {
        if (jobs.size() > 1)
            WriteError(InterruptedSummary(settings, jobs, signal));
        return 128 + signal;
    }
    if (jobs.size() > 1)
        WriteError(Summary(settings, jobs));
    if (std::any_of(jobs.begin(), jobs.end(), [](const Job& job) { return job.Failed(); }))
        return 1;
    if (std::any_of(jobs.begin(), jobs.end(),
                    [](const Job& job) { return job.Is(torvin::ConvertResult::Incomplete); }))
        return 3;
    return 0;
}
