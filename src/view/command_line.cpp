/*
 * Interprets the command line, and carries out the runs that need no window: help, version and
 * export. RunsWithoutWindow() only decides which kind of run it is; RunWithoutWindow() then
 * creates a QCoreApplication and answers, or passes on to Export(), which checks the usage, picks
 * the sound font, loads the song through LoadSong() and renders it. ParseWindowArguments() serves
 * the other kind and refuses options that belong to an export. A signal during an export only sets
 * stopSignal, which the conversion and the rendering are given to watch and which becomes the exit
 * status.
 */
#include "view/command_line.h"

#include "convert/convert.h"
#include "convert/outcome_text.h"
#include "io/console.h"
#include "songfile/midi_song.h"
#include "view/audio_output.h"
#include "view/converted_song.h"
#include "view/song_audio.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QSettings>

#ifndef TORVIN_VERSION
// Has to be a string literal, because QStringLiteral() below is applied to it.
#define TORVIN_VERSION "unknown"
#endif

namespace torvin {

namespace {

constexpr const char* kProgram = "torvin-view";
// Larger files are refused unread: no MIDI file of a song comes near.
constexpr std::uintmax_t kMaxMidiBytes = 256 * 1024 * 1024;

constexpr const char* kDescription =
    "Shows songs as piano rolls and plays them, one window per FILE: an exchange file NAME.EX\n"
    "(converted first, with the pattern library beside it) or a MIDI file of format 0 or 1.\n"
    "\n"
    "With --export, renders one FILE into the audio file OUT, as File/Export Audio does, and\n"
    "opens no window (no display is needed): .wav or .flac (16-bit stereo PCM, 44.1 kHz) or\n"
    ".ogg (Ogg Vorbis). An exchange file is converted in memory; nothing is written beside it.\n"
    "The sound font and the level are those of Settings/Sound Font and Settings/Audio unless\n"
    "given here.";

// Printed after Qt's own help text by RunWithoutWindow(). The statuses listed here have to stay in
// step with what Export() returns.
constexpr const char* kFooter =
    "\nExit status of --export: 0 when OUT was written; 3 when it was written but the exchange\n"
    "file was converted without part of its backing (a library file missing or unreadable) or\n"
    "salvaged; 1 when FILE could not be read, converted or rendered or OUT not written, with the\n"
    "reason on standard error; 2 for bad usage; 128 + N when stopped by signal N (OUT is then\n"
    "left as it was).\n";

// One set of options for the three functions below that parse a command line, so that they agree
// on what is valid. The constructor registers the options with the parser; the members then serve
// as keys for isSet() and value().
struct Options
{
    QCommandLineOption Screenshot{QStringLiteral("screenshot"),
                                  QStringLiteral("Saves the window to PNG once FILE is shown, and "
                                                 "ends (for pictures in the documentation)."),
                                  QStringLiteral("PNG")};
    QCommandLineOption Export{QStringLiteral("export"),
                              QStringLiteral("Renders FILE into OUT (.wav, .flac or .ogg) without "
                                             "a window, and ends."),
                              QStringLiteral("OUT")};
    QCommandLineOption SoundFont{QStringLiteral("soundfont"),
                                 QStringLiteral("With --export: the sound font to render with."),
                                 QStringLiteral("SF2")};
    QCommandLineOption Library{QStringLiteral("library"),
                               QStringLiteral("With --export: where the pattern library files "
                                              "are (default: beside FILE)."),
                               QStringLiteral("DIR")};
    QCommandLineOption Normalize{
        QStringLiteral("normalize"),
        QStringLiteral("With --export: the level. fixed: the same gain for every song, loud "
                       "passages limited; peak[:DBFS]: the loudest sample at DBFS (default -1); "
                       "loudness[:LUFS]: the integrated loudness of EBU R 128 at LUFS (default "
                       "-16). Default: as Settings/Audio has it."),
        QStringLiteral("LEVEL")};
    QCommandLineOption Salvage{QStringLiteral("salvage"),
                               QStringLiteral("With --export: converts a damaged capture as far "
                                              "as it goes (exit status 3).")};

    explicit Options(QCommandLineParser& parser)
    {
        parser.setApplicationDescription(QString::fromLatin1(kDescription));
        parser.addHelpOption();
        parser.addVersionOption();
        for (const QCommandLineOption* option :
             {&Screenshot, &Export, &SoundFont, &Library, &Normalize, &Salvage})
            parser.addOption(*option);
        parser.addPositionalArgument(QStringLiteral("FILE"),
                                     QStringLiteral("Exchange files (.EX) or MIDI files."),
                                     QStringLiteral("[FILE...]"));
    }
    // The options that go only with --export.
    QStringList ExportOnlySet(const QCommandLineParser& parser) const
    {
        QStringList set;
        for (const QCommandLineOption* option : {&SoundFont, &Library, &Normalize, &Salvage}) {
            // Gives the names as the user would type them, such as "--library", for the message in
            // ParseWindowArguments().
            if (parser.isSet(*option))
                set.append(QStringLiteral("--") + option->names().constFirst());
        }
        return set;
    }
};

// Decodes the arguments without QCoreApplication::arguments(), which needs an application object.
// The program name stays in front, because QCommandLineParser::parse() takes the first entry for
// it and skips it.
QStringList ArgumentsOf(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    return arguments;
}

void Say(const std::string& line)
{
    // Keeps the order of the lines when standard output and standard error go to the same place,
    // since standard output may be buffered.
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", kProgram, line.c_str());
}

// Returns the status so that a caller can report and leave in one statement.
int BadUsage(const QString& what)
{
    Say(what.toLocal8Bit().toStdString());
    std::fprintf(stderr, "Try '%s --help' for more information.\n", kProgram);
    return kExitUsage;
}

// Goes through the encoding Qt uses for file names, so the path has the bytes the file system
// knows it by.
std::filesystem::path LocalPath(const QString& path)
{
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

// The signal that asked the export to stop, or 0.
std::atomic<int> stopSignal{0};

extern "C" void AskToStop(int signal)
{
    // A signal handler may do very little, so it only stores the number; messages, cleaning up and
    // leaving are up to the code that watches stopSignal. A second signal replaces the first.
    stopSignal.store(signal);
}

void HandleSignals()
{
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        std::signal(signal, AskToStop);
}

// "peak", "peak:-3", "loudness:-23", "fixed": the level and its target; nothing when malformed.
std::optional<std::pair<ExportLevel, double>> LevelOf(const QString& text)
{
    const QString name = text.section(QLatin1Char(':'), 0, 0);
    const bool hasTarget = text.contains(QLatin1Char(':'));
    bool ok = true;
    // The text after the first colon has to be one number: "peak:-3" gives -3, while "peak:" and
    // "peak:1:2" clear ok and are refused. Whether the number suits the level is not checked here
    // but in Export().
    const double target = hasTarget ? text.section(QLatin1Char(':'), 1).toDouble(&ok) : 0;
    if (!ok)
        return std::nullopt;
    // Fixed takes no target, so "fixed:0" falls through to the refusal at the end.
    if (name == QStringLiteral("fixed") && !hasTarget)
        return std::make_pair(ExportLevel::Fixed, 0.0);
    if (name == QStringLiteral("peak"))
        return std::make_pair(ExportLevel::Peak, hasTarget ? target : kDefaultPeakTarget);
    if (name == QStringLiteral("loudness"))
        return std::make_pair(ExportLevel::Loudness, hasTarget ? target : kDefaultLoudnessTarget);
    return std::nullopt;
}

// A song read for export, or why not.
struct LoadedSong
{
    // Stays empty on each failure return of LoadSong(); Export() tests this and then prints Error.
    std::optional<MidiSong> Song;
    std::string Error;
    std::vector<std::string> Notes; // about a conversion that wrote, one line each
    // Set when the conversion gave a song but not a whole one; Export() turns it into its own exit
    // status after rendering.
    bool Incomplete = false;
};

// The content decides before the name: a file that starts with "MThd" is read as MIDI whatever it
// is called, and library and salvage then play no part. Anything else needs the extension .EX and
// is converted to MIDI bytes, so both ways meet at ReadMidiSong().
LoadedSong LoadSong(const std::filesystem::path& file, const std::filesystem::path& library,
                    bool salvage)
{
    LoadedSong loaded;
    std::error_code error;
    // Opening a directory as a stream can succeed on Linux and fail only when it is read, so it is
    // ruled out first to give a clear reason.
    if (std::filesystem::is_directory(file, error)) {
        loaded.Error = "cannot be opened: it is a directory";
        return loaded;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        // Taken at once, because the calls that build the message may change errno.
        const int systemError = errno;
        loaded.Error = "cannot be opened: " + (std::filesystem::exists(file, error)
                                                   ? std::system_category().message(systemError)
                                                   : std::string("no such file"));
        return loaded;
    }
    char head[4] = {};
    in.read(head, sizeof head);
    // A file shorter than four bytes is not MIDI, but with the right extension it still goes to
    // the converter, which then gives the reason.
    const bool isMidi = in.gcount() == 4 && std::string(head, 4) == "MThd";
    std::string extension = file.extension().string();
    for (char& c : extension)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (!isMidi && extension != ".EX") {
        loaded.Error = "is neither an exchange file (.EX) nor a MIDI file: it does not start "
                       "with a MIDI file header";
        return loaded;
    }

    std::vector<std::uint8_t> bytes;
    ConvertedFiles converted;
    if (isMidi) {
        // On failure file_size() returns the largest uintmax_t, so a file whose size cannot be
        // found out is refused here as well.
        if (std::filesystem::file_size(file, error) > kMaxMidiBytes) {
            loaded.Error = "is too large for a MIDI file";
            return loaded;
        }
        // Goes back over the four bytes read for the header check, which belong to the song.
        in.seekg(0);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (in.bad()) {
            loaded.Error = "cannot be read";
            return loaded;
        }
    } else {
        in.close();
        ConvertOptions options;
        options.LibraryDir = library;
        options.Salvage = salvage;
        options.Stop = &stopSignal;
        NullConsole console;
        ConvertOutcome outcome;
        try {
            outcome = ConvertExchangeFileToMemory(file, options, console, converted);
        } catch (const std::exception& failure) {
            // After an exception outcome is still as constructed, apart from this error, so its
            // initial Result selects the case below.
            outcome.Error.emplace("converting", file, failure.what());
        }
        const std::vector<std::string> notes = OutcomeNotes(outcome, file);
        switch (outcome.Result) {
        case ConvertResult::Converted:
        case ConvertResult::Incomplete:
            break;
        case ConvertResult::NotFound:
            loaded.Error = notes.empty() ? "not found" : notes.front();
            return loaded;
        case ConvertResult::NotExchangeFile:
            loaded.Error = "is not an exchange file: its header is not one";
            return loaded;
        // After a signal this text is not shown, because Export() looks at stopSignal before it
        // looks at the error.
        case ConvertResult::Interrupted:
        case ConvertResult::Failed:
            loaded.Error = "could not be converted: " + FailureText(outcome);
            if (outcome.Salvageable)
                loaded.Error += "; --salvage converts what it holds";
            return loaded;
        }
        loaded.Notes = notes;
        loaded.Incomplete = outcome.Result == ConvertResult::Incomplete;
        // Moves out the MIDI bytes alone; TakeConversion() below still needs the rest of
        // converted.
        bytes = std::move(converted.Midi);
    }
    try {
        loaded.Song = ReadMidiSong(bytes);
    } catch (const SmfError& failure) {
        loaded.Error = std::string("is not a MIDI file that can be read: ") + failure.what();
        return loaded;
    }
    if (!isMidi)
        TakeConversion(*loaded.Song, converted);
    return loaded;
}

// Usage is checked first, before a file is opened or a signal handler installed, so status 2 means
// that nothing was read or written. After that the sound font is settled before the song is
// loaded, which spares a conversion that could not be rendered.
int Export(const QCommandLineParser& parser, const Options& options)
{
    const QStringList files = parser.positionalArguments();
    if (files.size() != 1)
        return BadUsage(QStringLiteral("--export renders one FILE, not %1").arg(files.size()));
    if (parser.isSet(options.Screenshot))
        return BadUsage(QStringLiteral("--export and --screenshot do not go together"));
    const QString shown = files.front();
    const QString target = parser.value(options.Export);
    if (ExportFormatName(LocalPath(target)).empty())
        return BadUsage(QStringLiteral("%1: only .wav, .flac and .ogg are written").arg(target));
    ExportOptions exportOptions;
    // The settings fill in level and target first; --normalize then replaces both together, so a
    // saved target is not combined with a level from the command line.
    ApplySavedExportLevel(exportOptions);
    if (parser.isSet(options.Normalize)) {
        const auto level = LevelOf(parser.value(options.Normalize));
        if (!level)
            return BadUsage(QStringLiteral("--normalize %1: not fixed, peak[:DBFS] or "
                                           "loudness[:LUFS]")
                                .arg(parser.value(options.Normalize)));
        exportOptions.Level = level->first;
        exportOptions.Target = level->second;
    }
    // LevelOf() checks only the form, so a well-formed target that the level does not accept is
    // caught here.
    if (const std::string problem = ExportLevelProblem(exportOptions.Level, exportOptions.Target);
        !problem.empty())
        return BadUsage(QStringLiteral("--normalize: %1").arg(QString::fromStdString(problem)));

    HandleSignals();
    const std::string name = shown.toLocal8Bit().toStdString();
    const std::filesystem::path file = LocalPath(shown);

    // The sound font: the one given, else the one of the settings, else the system's.
    std::optional<std::filesystem::path> soundFont;
    if (parser.isSet(options.SoundFont)) {
        const std::filesystem::path given = LocalPath(parser.value(options.SoundFont));
        std::error_code error;
        // A font named on the command line is used or the export fails; there is no falling back
        // to another one, which would quietly change the sound.
        if (!std::filesystem::is_regular_file(given, error)) {
            Say(name + ": the sound font " + given.string() + " is not a file");
            return kExitFailed;
        }
        soundFont = given;
    } else {
        soundFont =
            FindSoundFont(LocalPath(QSettings().value(QStringLiteral("soundFont")).toString()));
    }
    if (!soundFont) {
        Say(name + ": no General MIDI sound font was found: install fluid-soundfont-gm or "
                   "timgm6mb-soundfont, or give one with --soundfont");
        return kExitFailed;
    }
    exportOptions.SoundFont = *soundFont;

    // absolute() is needed for a bare name: the parent of "SONG.EX" is an empty path, while that
    // of "/music/SONG.EX" is "/music".
    std::filesystem::path library = parser.isSet(options.Library)
                                        ? LocalPath(parser.value(options.Library))
                                        : std::filesystem::absolute(file).parent_path();
    const LoadedSong loaded = LoadSong(file, library, parser.isSet(options.Salvage));
    // Comes before the test of Song, because an interrupted conversion also returns without one
    // and has to end with the signal's status: SIGINT is 2, which gives 130.
    if (stopSignal.load() != 0)
        return 128 + stopSignal.load();
    if (!loaded.Song) {
        Say(name + ": " + loaded.Error);
        return kExitFailed;
    }
    // Said before rendering, so the notes on the conversion appear even if the rendering fails.
    for (const std::string& note : loaded.Notes)
        Say(name + ": " + note);

    try {
        // The callback ignores its argument and returns false once a signal has come.
        // ExportAudio() returning false therefore means stopped, while a failure arrives as an
        // exception.
        if (!ExportAudio(*loaded.Song, LocalPath(target), exportOptions,
                         [](double) { return stopSignal.load() == 0; }))
            return 128 + stopSignal.load();
    } catch (const AudioError& error) {
        Say(name + ": " + error.what());
        return kExitFailed;
    } catch (const std::bad_alloc&) {
        Say(name + ": too large to be rendered");
        return kExitFailed;
    }
    return loaded.Incomplete ? kExitIncomplete : kExitDone;
}

} // namespace

// The default QSettings finds its store by the first two names, so this has to run before a
// setting is read, and changing them would leave the user's saved settings behind.
void SetViewApplicationNames()
{
    QCoreApplication::setOrganizationName(QStringLiteral("torvin"));
    QCoreApplication::setApplicationName(QStringLiteral("torvin-view"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TORVIN_VERSION));
}

bool RunsWithoutWindow(int argc, char** argv)
{
    QCommandLineParser parser;
    const Options options(parser);
    // parse() only reports, unlike process(), which would print a message and end the program on
    // an error or for --help.
    if (parser.parse(ArgumentsOf(argc, argv)))
        return parser.isSet(options.Export) || parser.isSet(QStringLiteral("help")) ||
               parser.isSet(QStringLiteral("help-all")) || parser.isSet(QStringLiteral("version"));
    // Bad usage, or options of Qt's that only QApplication takes: with one of ours that needs
    // no window, it is bad usage, said without one.
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        // After "--" the arguments are file names, even if one looks like an option.
        if (argument == "--")
            break;
        for (const char* name : {"--export", "-h", "--help", "--help-all", "-v", "--version"}) {
            // rfind() from position 0 tests the beginning only: "--export=out.wav" matches,
            // "--exporter" does not.
            if (argument == name || argument.rfind(std::string(name) + "=", 0) == 0)
                return true;
        }
    }
    return false;
}

int RunWithoutWindow(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    SetViewApplicationNames();
    QCommandLineParser parser;
    const Options options(parser);
    // Unlike the decision before, an error is final here, including an option meant for
    // QApplication.
    if (!parser.parse(QCoreApplication::arguments()))
        return BadUsage(parser.errorText());
    // Help and version win over --export, so together with it they print their text and nothing is
    // rendered.
    if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all"))) {
        std::printf("%s%s", parser.helpText().toLocal8Bit().constData(), kFooter);
        return kExitDone;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        std::printf("%s %s\n", kProgram, TORVIN_VERSION);
        return kExitDone;
    }
    return Export(parser, options);
}

// On false the reason is already on standard error and parsed is untouched. The first entry of
// arguments has to be the program name, as parse() skips it.
bool ParseWindowArguments(const QStringList& arguments, WindowArguments& parsed)
{
    QCommandLineParser parser;
    const Options options(parser);
    if (!parser.parse(arguments)) {
        BadUsage(parser.errorText());
        return false;
    }
    if (const QStringList set = options.ExportOnlySet(parser); !set.isEmpty()) {
        BadUsage(QStringLiteral("%1 go only with --export").arg(set.join(QStringLiteral(", "))));
        return false;
    }
    parsed.Files = parser.positionalArguments();
    // Empty when --screenshot was not given.
    parsed.Screenshot = parser.value(options.Screenshot);
    return true;
}

} // namespace torvin
