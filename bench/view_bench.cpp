// The viewer with the 999-measure dense song: opening it (its .MID read and laid out in the
// piano roll; and the whole exchange file, converted in memory) and painting one full-width
// view offscreen, the whole song fitted into it and at a working zoom; and the export of the
// demo song to WAV.

#include "convert/convert.h"
#include "io/console.h"
#include "songfile/midi_song.h"
#include "view/piano_roll.h"
#include "view/song_audio.h"
#include "view/view_window.h"
#include "workloads.h"

#include <benchmark/benchmark.h>
#include <fstream>
#include <iterator>
#include <unistd.h>

#include <QApplication>
#include <QImage>
#include <QScrollBar>
#include <QSettings>

namespace torvin::bench {
namespace {

constexpr int kMeasures = 999;
constexpr int kWidth = 1600;
constexpr int kHeight = 900;

struct DenseSongFiles
{
    std::filesystem::path Dir;
    std::filesystem::path Exchange;
    std::vector<std::uint8_t> Midi;

    DenseSongFiles()
        : Dir(std::filesystem::temp_directory_path() /
              ("torvin-view-bench-" + std::to_string(::getpid())))
    {
        std::filesystem::remove_all(Dir);
        std::filesystem::create_directories(Dir);
        WriteDenseLibrary(Dir);
        Exchange = Dir / "SONG.EX";
        fixture::WriteFile(Exchange, fixture::ExchangeFile({}, DenseSong(kMeasures)));
        NullConsole console;
        ConvertOptions options;
        options.LibraryDir = Dir;
        if (ConvertExchangeFile(Exchange, options, console).Result != ConvertResult::Converted)
            throw std::runtime_error("conversion of the dense song failed");
        Midi = fixture::ReadFile(Dir / "SONG.MID");
    }
    ~DenseSongFiles() { std::filesystem::remove_all(Dir); }
};

const DenseSongFiles& Files()
{
    static const DenseSongFiles files;
    return files;
}

std::size_t NotesOf(const MidiSong& song)
{
    std::size_t notes = 0;
    for (const auto& track : song.Tracks)
        notes += track.Notes.size();
    return notes;
}

// The .MID from disk into the piano roll, fitted to the window.
void BM_OpenDenseMidi(benchmark::State& state)
{
    const auto path = Files().Dir / "SONG.MID";
    PianoRoll roll;
    roll.resize(kWidth, kHeight);
    std::size_t notes = 0;
    for (auto _ : state) {
        std::ifstream in(path, std::ios::binary);
        const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                              std::istreambuf_iterator<char>());
        auto song = std::make_unique<MidiSong>(ReadMidiSong(bytes));
        roll.setSong(song.get());
        roll.fitToWindow();
        notes = NotesOf(*song);
        roll.setSong(nullptr);
        benchmark::DoNotOptimize(song);
    }
    state.counters["notes"] = static_cast<double>(notes);
    state.counters["MiB"] = static_cast<double>(Files().Midi.size()) / (1024.0 * 1024.0);
}
BENCHMARK(BM_OpenDenseMidi)->Unit(benchmark::kMillisecond);

// What File/Open does with the exchange file: conversion in memory, reading, laying out.
void BM_OpenDenseExchangeFile(benchmark::State& state)
{
    ViewWindow window;
    window.resize(kWidth, kHeight);
    for (auto _ : state) {
        if (!window.openFile(QString::fromStdString(Files().Exchange.string())))
            state.SkipWithError("opening failed");
    }
}
BENCHMARK(BM_OpenDenseExchangeFile)->Unit(benchmark::kMillisecond);

// One paint of the full-width view: range(0) 0 for the whole song fitted in, else that many
// bars in view.
void BM_PaintFullWidth(benchmark::State& state)
{
    const MidiSong song = ReadMidiSong(Files().Midi);
    PianoRoll roll;
    roll.resize(kWidth, kHeight);
    roll.setSong(&song);
    roll.fitToWindow();
    if (state.range(0) > 0) {
        const double ticks =
            static_cast<double>(roll.bars()[0].Length) * static_cast<double>(state.range(0));
        roll.setPixelsPerTick((kWidth - PianoRoll::kHeaderWidth) / ticks);
        roll.horizontalScrollBar()->setValue(roll.horizontalScrollBar()->maximum() / 2);
    }
    QImage image(roll.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        roll.viewport()->render(&image);
        benchmark::DoNotOptimize(image.bits());
    }
    state.counters["painted"] = roll.paintedNotes();
    state.counters["notes"] = static_cast<double>(NotesOf(song));
}
BENCHMARK(BM_PaintFullWidth)->Arg(0)->Arg(16)->Unit(benchmark::kMillisecond);

// The demo song (converted in memory) rendered through FluidSynth into a WAV file, as
// File/Export Audio does it.
void BM_ExportDemoWav(benchmark::State& state)
{
    NullConsole console;
    ConvertOptions options;
    options.LibraryDir = TORVIN_DEMO_DIR;
    ConvertedFiles converted;
    if (ConvertExchangeFileToMemory(std::filesystem::path(TORVIN_DEMO_DIR) / "DEMO.EX", options,
                                    console, converted)
            .Result != ConvertResult::Converted) {
        state.SkipWithError("the demo song could not be converted");
        return;
    }
    const MidiSong song = ReadMidiSong(converted.Midi);
    const auto font = FindSoundFont();
    if (!font) {
        state.SkipWithError("no General MIDI sound font");
        return;
    }
    ExportOptions exportOptions;
    exportOptions.SoundFont = *font;
    const auto target = Files().Dir / "DEMO.wav";
    for (auto _ : state)
        ExportAudio(song, target, exportOptions, {});
    state.counters["song_s"] = PlayTime(song);
}
BENCHMARK(BM_ExportDemoWav)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
} // namespace torvin::bench

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("torvin-bench"));
    // Recent files and settings of the runs go to a scratch place.
    const auto settings = std::filesystem::temp_directory_path() /
                          ("torvin-view-bench-settings-" + std::to_string(::getpid()));
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                       QString::fromStdString(settings.string()));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(settings);
    return 0;
}
