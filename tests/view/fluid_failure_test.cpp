// FluidSynth's constructors failing one at a time, as they do when memory runs out: each is
// reported as the other audio failures are (AudioError with its reason, an output that does not
// open as AudioOutputError), nothing is left half made (the sanitizer build's leak check sees to
// that), and the next try works.
//
// This program defines the FluidSynth functions it makes fail. The linker binds the calls of
// view/song_audio.cpp to these definitions before the shared library's, and each passes the call
// on to the library's own (dlsym RTLD_NEXT) unless it is the one chosen to fail.
#include "view/song_audio.h"

#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <fluidsynth.h>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

namespace {

// The FluidSynth function that fails now, or nullptr; and how often one failed.
const char* failing = nullptr;
int failures = 0;

bool Fails(const char* name)
{
    if (failing == nullptr || std::string(failing) != name)
        return false;
    ++failures;
    return true;
}

template <typename Function> Function Real(const char* name)
{
    void* symbol = dlsym(RTLD_NEXT, name);
    if (symbol == nullptr)
        std::abort();
    return reinterpret_cast<Function>(symbol);
}

} // namespace

extern "C" {

fluid_settings_t* new_fluid_settings(void)
{
    static const auto real = Real<fluid_settings_t* (*)()>("new_fluid_settings");
    return Fails("new_fluid_settings") ? nullptr : real();
}

fluid_synth_t* new_fluid_synth(fluid_settings_t* settings)
{
    static const auto real = Real<fluid_synth_t* (*)(fluid_settings_t*)>("new_fluid_synth");
    return Fails("new_fluid_synth") ? nullptr : real(settings);
}

fluid_sequencer_t* new_fluid_sequencer2(int useSystemTimer)
{
    static const auto real = Real<fluid_sequencer_t* (*)(int)>("new_fluid_sequencer2");
    return Fails("new_fluid_sequencer2") ? nullptr : real(useSystemTimer);
}

fluid_event_t* new_fluid_event(void)
{
    static const auto real = Real<fluid_event_t* (*)()>("new_fluid_event");
    return Fails("new_fluid_event") ? nullptr : real();
}

fluid_audio_driver_t* new_fluid_audio_driver(fluid_settings_t* settings, fluid_synth_t* synth)
{
    static const auto real = Real<fluid_audio_driver_t* (*)(fluid_settings_t*, fluid_synth_t*)>(
        "new_fluid_audio_driver");
    return Fails("new_fluid_audio_driver") ? nullptr : real(settings, synth);
}

fluid_seq_id_t fluid_sequencer_register_fluidsynth(fluid_sequencer_t* sequencer,
                                                   fluid_synth_t* synth)
{
    static const auto real = Real<fluid_seq_id_t (*)(fluid_sequencer_t*, fluid_synth_t*)>(
        "fluid_sequencer_register_fluidsynth");
    return Fails("fluid_sequencer_register_fluidsynth") ? FLUID_FAILED : real(sequencer, synth);
}

fluid_seq_id_t fluid_sequencer_register_client(fluid_sequencer_t* sequencer, const char* name,
                                               fluid_event_callback_t callback, void* data)
{
    static const auto real =
        Real<fluid_seq_id_t (*)(fluid_sequencer_t*, const char*, fluid_event_callback_t, void*)>(
            "fluid_sequencer_register_client");
    return Fails("fluid_sequencer_register_client") ? FLUID_FAILED
                                                    : real(sequencer, name, callback, data);
}

} // extern "C"

namespace torvin {
namespace {

class FluidFailureTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir_ = std::filesystem::temp_directory_path() /
               ("torvin-fluid-failure-test-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        const auto font = FindSoundFont();
        ASSERT_TRUE(font.has_value());
        font_ = *font;
    }
    void TearDown() override
    {
        failing = nullptr;
        std::filesystem::remove_all(dir_);
    }

    // The null output: the file driver, writing into the test's directory.
    AudioOutput FileOutput() const { return {"file", (dir_ / "played.wav").string()}; }

    std::filesystem::path dir_;
    std::filesystem::path font_;
};

MidiSong OneNote()
{
    MidiSong song;
    song.Tempos = {{0, 500000}};
    song.TimeSignatures = {{0, 4, 4}};
    SongTrack track;
    track.Notes = {{0, 96, 60, 100, 0}};
    song.Tracks = {track};
    song.EndTime = 96;
    return song;
}

TEST_F(FluidFailureTest, PlayerReportsEachConstructorThatFails)
{
    struct Case
    {
        const char* function;
        std::string message;
        bool outputError; // AudioOutputError, which the viewer words as an output that failed
    };
    const std::string file = FileOutput().Device;
    const Case cases[] = {
        {"new_fluid_settings", "the synthesizer could not be set up", false},
        {"new_fluid_synth", "the synthesizer could not be set up", false},
        {"new_fluid_sequencer2", "the sequencer could not be set up", false},
        {"new_fluid_event", "the sequencer could not be set up", false},
        {"fluid_sequencer_register_fluidsynth", "the sequencer could not be set up", false},
        {"fluid_sequencer_register_client", "the sequencer could not be set up", false},
        {"new_fluid_audio_driver", "the audio output file (" + file + "): it could not be opened",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        failing = c.function;
        failures = 0;
        std::string message;
        bool outputError = false;
        try {
            SongPlayer player(font_, {FileOutput()});
            ADD_FAILURE() << "the player was made";
        } catch (const AudioOutputError& error) {
            message = error.what();
            outputError = true;
        } catch (const AudioError& error) {
            message = error.what();
        }
        // FluidSynth registers the synthesizer as a client, so a failing
        // fluid_sequencer_register_client fails both registrations.
        EXPECT_GE(failures, 1);
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(outputError, c.outputError);
        // Once the function works again, so does the player, and it plays.
        failing = nullptr;
        const MidiSong song = OneNote(); // outlives the player's use of it
        SongPlayer player(font_, {FileOutput()});
        player.SetSong(song);
        player.Play();
        player.Pump();
        EXPECT_TRUE(player.Playing());
    }
}

TEST_F(FluidFailureTest, ExportAndOutputChecksReportTheSynthesizer)
{
    const MidiSong song = OneNote();
    ExportOptions options;
    options.SoundFont = font_;
    options.SampleRate = 22050;
    for (const char* function : {"new_fluid_settings", "new_fluid_synth"}) {
        SCOPED_TRACE(function);
        failing = function;
        failures = 0;
        std::string message;
        try {
            ExportAudio(song, dir_ / "song.wav", options, {});
        } catch (const AudioError& error) {
            message = error.what();
        }
        EXPECT_EQ(message, "the synthesizer could not be set up");
        EXPECT_FALSE(std::filesystem::exists(dir_ / "song.wav"));
        EXPECT_EQ(TryAudioOutput(FileOutput()), "the synthesizer could not be set up");
        EXPECT_EQ(failures, 2);
    }
    failing = "new_fluid_audio_driver";
    EXPECT_EQ(TryAudioOutput(FileOutput()), "it could not be opened");
    // Without settings there is nothing to list: no drivers, no devices, no device setting.
    failing = "new_fluid_settings";
    EXPECT_TRUE(AudioDrivers().empty());
    EXPECT_TRUE(DeviceOptions("alsa").empty());
    EXPECT_EQ(DeviceSetting("alsa"), "");
    failing = nullptr;
    EXPECT_TRUE(ExportAudio(song, dir_ / "song.wav", options, {}));
    EXPECT_TRUE(std::filesystem::exists(dir_ / "song.wav"));
}

} // namespace
} // namespace torvin
