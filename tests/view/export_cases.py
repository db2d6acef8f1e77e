#!/usr/bin/python3
"""torvin-view --export as a user runs it: with no display at all, case by case.

    export_cases.py TORVIN_VIEW TORVIN_CONVERT DEMO_DIR WORK_DIR

Every run has DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM unset (as over ssh or from cron) and
settings of its own (XDG_CONFIG_HOME in WORK_DIR). Checked: the exit statuses and standard error
lines of torvin-convert's kind (0, 3 for a song without part of its backing, 1 with
"torvin-view: FILE: reason", 2 for bad usage, 128 + N on a signal); nothing written beside the
exchange file; FLAC decoded by flac(1) to exactly the bytes of the WAV; Ogg Vorbis as sox reads
it; and the demo song, second by second, as loud as fluidsynth -F renders its MIDI file, the
fixed gain apart.
"""

import array
import math
import os
import shutil
import signal
import subprocess
import sys
import time
import wave

import mido

# kExportGain of src/view/song_audio.h.
EXPORT_GAIN_DB = 20 * math.log10(3.6)
# Per second, the export and fluidsynth's render differ by no more than this (after the gain).
MOST_LEVEL_DIFFERENCE_DB = 0.4


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)


def environment(work):
    env = {k: v for k, v in os.environ.items()
           if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
    env["XDG_CONFIG_HOME"] = os.path.join(work, "config")
    return env


def run(view, args, work, env=None):
    result = subprocess.run([view] + args, cwd=work, env=env or environment(work),
                            capture_output=True, text=True, timeout=300)
    return result.returncode, result.stdout, result.stderr


def files_in(directory):
    return sorted(os.listdir(directory))


def per_second_db(path):
    """The level of each whole second of a 16-bit WAV file, in dB of full scale."""
    with wave.open(path) as w:
        rate, channels = w.getframerate(), w.getnchannels()
        samples = array.array("h", w.readframes(w.getnframes()))
    step = rate * channels
    levels = []
    for start in range(0, len(samples) - step + 1, step):
        second = samples[start:start + step]
        power = sum(x * x for x in second) / len(second)
        levels.append(10 * math.log10(max(power, 1e-9) / 32768 ** 2))
    return levels


def write_midi(path):
    """A short MIDI file of its own: a scale on a piano."""
    song = mido.MidiFile(type=0, ticks_per_beat=96)
    track = mido.MidiTrack()
    song.tracks.append(track)
    for key in (60, 62, 64, 65, 67):
        track.append(mido.Message("note_on", note=key, velocity=100, time=0))
        track.append(mido.Message("note_off", note=key, velocity=0, time=96))
    song.save(path)


def main(argv):
    view, convert, demo, work = argv[1:5]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    songs = os.path.join(work, "songs")
    shutil.copytree(demo, songs)
    alone = os.path.join(work, "alone")
    os.makedirs(alone)
    shutil.copy(os.path.join(demo, "DEMO.EX"), alone)
    cases = 0

    # Help and version need no display either.
    status, out, err = run(view, ["--help"], work)
    check(status == 0 and "--export <OUT>" in out and "Exit status" in out,
          f"--help: {status} {out!r} {err!r}")
    status, out, err = run(view, ["--version"], work)
    check(status == 0 and out.startswith("torvin-view "), f"--version: {status} {out!r}")
    cases += 2

    # The demo song, written as each format; nothing else appears beside the exchange file.
    before = files_in(songs)
    outputs = os.path.join(work, "out")
    os.makedirs(outputs)
    for name in ("DEMO.wav", "DEMO.flac", "DEMO.ogg"):
        status, out, err = run(view, ["--export", os.path.join(outputs, name),
                                      os.path.join(songs, "DEMO.EX")], work)
        check(status == 0 and out == "" and err == "", f"{name}: {status} {out!r} {err!r}")
        cases += 1
    check(files_in(songs) == before, f"files beside the song: {files_in(songs)}")
    check(files_in(outputs) == ["DEMO.flac", "DEMO.ogg", "DEMO.wav"], files_in(outputs))
    wav = os.path.join(outputs, "DEMO.wav")
    decoded = os.path.join(work, "decoded.wav")
    subprocess.run(["flac", "-d", "-s", "-f", "-o", decoded, os.path.join(outputs, "DEMO.flac")],
                   check=True)
    with open(decoded, "rb") as a, open(wav, "rb") as b:
        check(a.read() == b.read(), "the FLAC file decodes to other bytes than the WAV file")
    kind = subprocess.run(["soxi", "-t", os.path.join(outputs, "DEMO.ogg")], capture_output=True,
                          text=True, check=True).stdout.strip()
    seconds = [float(subprocess.run(["soxi", "-D", os.path.join(outputs, name)],
                                    capture_output=True, text=True, check=True).stdout)
               for name in ("DEMO.ogg", "DEMO.wav")]
    check(kind == "vorbis" and abs(seconds[0] - seconds[1]) < 0.1, f"Ogg: {kind} {seconds}")
    cases += 2

    # As loud as fluidsynth renders the converted MIDI file, second by second, but for the fixed
    # gain (the last seconds are the release tails, which each ends in its own way).
    midi_dir = os.path.join(work, "midi")
    shutil.copytree(demo, midi_dir)
    subprocess.run([convert, os.path.join(midi_dir, "DEMO.EX")], check=True,
                   stdout=subprocess.DEVNULL)
    theirs = os.path.join(work, "fluidsynth.wav")
    font = "/usr/share/sounds/sf2/FluidR3_GM.sf2"
    subprocess.run(["fluidsynth", "-q", "-n", "-i", "-r", "44100", "-F", theirs, font,
                    os.path.join(midi_dir, "DEMO.MID")], check=True, capture_output=True)
    ours = os.path.join(work, "ours.wav")
    status, out, err = run(view, ["--soundfont", font, "--export", ours,
                                  os.path.join(midi_dir, "DEMO.MID")], work)
    check(status == 0, f"DEMO.MID: {status} {err!r}")
    differences = [a - b - EXPORT_GAIN_DB
                   for a, b in list(zip(per_second_db(ours), per_second_db(theirs)))[:-2]
                   if a > -60 and b > -60]
    check(len(differences) > 50, f"{len(differences)} seconds with sound")
    worst = max(abs(d) for d in differences)
    print(f"demo: {len(differences)} seconds, at most {worst:.2f} dB from fluidsynth -F "
          f"(after the fixed gain of {EXPORT_GAIN_DB:.2f} dB)")
    check(worst <= MOST_LEVEL_DIFFERENCE_DB, f"a second differs by {worst:.2f} dB")
    cases += 1

    # Without the pattern library: written, exit status 3, the lost backing on standard error.
    status, out, err = run(view, ["--export", "ALONE.wav", "alone/DEMO.EX"], work)
    lines = err.splitlines()
    check(status == 3 and os.path.exists(os.path.join(work, "ALONE.wav")) and lines and
          all(line.startswith("torvin-view: alone/DEMO.EX: ") and "not found" in line
              for line in lines), f"no library: {status} {err!r}")
    status, out, err = run(view, ["--library", songs, "--export", "ALONE.wav", "alone/DEMO.EX"],
                           work)
    check(status == 0 and err == "", f"--library: {status} {err!r}")
    check(files_in(alone) == ["DEMO.EX"], f"beside the song: {files_in(alone)}")
    cases += 2

    # A MIDI file of its own.
    write_midi(os.path.join(work, "scale.mid"))
    status, out, err = run(view, ["--normalize", "loudness:-20", "--export", "scale.flac",
                                  "scale.mid"], work)
    check(status == 0 and os.path.getsize(os.path.join(work, "scale.flac")) > 1000,
          f"scale.mid: {status} {err!r}")
    cases += 1

    # Failures: 1, "torvin-view: FILE: reason", and no output left behind.
    with open(os.path.join(work, "notes.txt"), "w") as text:
        text.write("not a song\n")
    with open(os.path.join(songs, "DEMO.EX"), "rb") as whole:
        head = whole.read()[:1000]
    with open(os.path.join(work, "CUT.EX"), "wb") as cut:
        cut.write(head)
    failures = [
        (["--export", "x.wav", "nothere.mid"], "nothere.mid: cannot be opened: no such file"),
        (["--export", "x.wav", "notes.txt"], "notes.txt: is neither an exchange file"),
        (["--export", "x.wav", "songs"], "songs: cannot be opened: it is a directory"),
        (["--export", "x.wav", "CUT.EX"], "CUT.EX: could not be converted: "),
        (["--export", "no/dir/x.wav", "scale.mid"],
         "scale.mid: exporting no/dir/x.wav failed: System error : No such file or directory"),
        (["--soundfont", "none.sf2", "--export", "x.wav", "scale.mid"],
         "scale.mid: the sound font none.sf2 is not a file"),
    ]
    for args, message in failures:
        status, out, err = run(view, args, work)
        check(status == 1 and err.startswith("torvin-view: " + message) and out == "",
              f"{args}: {status} {err!r}")
        check(not os.path.exists(os.path.join(work, "x.wav")), f"{args} left x.wav")
        cases += 1
    status, out, err = run(view, ["--export", "x.wav", "CUT.EX"], work)
    check("--salvage converts what it holds" in err, f"no salvage hint: {err!r}")
    status, out, err = run(view, ["--salvage", "--export", "x.wav", "CUT.EX"], work)
    check(status == 3 and os.path.exists(os.path.join(work, "x.wav")),
          f"--salvage: {status} {err!r}")
    os.remove(os.path.join(work, "x.wav"))
    cases += 1

    # Bad usage: 2, whatever the display.
    usage = [
        ["--export", "x.wav"],
        ["--export", "x.wav", "scale.mid", "scale.mid"],
        ["--export", "x.mp3", "scale.mid"],
        ["--export", "x.wav", "--normalize", "loud", "scale.mid"],
        ["--export", "x.wav", "--normalize", "peak:3", "scale.mid"],
        ["--export", "x.wav", "--screenshot", "x.png", "scale.mid"],
        ["--export", "x.wav", "--no-such-option", "scale.mid"],
    ]
    for args in usage:
        status, out, err = run(view, args, work)
        check(status == 2 and err.startswith("torvin-view: ") and
              "--help" in err and not os.path.exists(os.path.join(work, "x.wav")),
              f"{args}: {status} {err!r}")
        cases += 1
    # Options of --export without it: the window's command line says so, before any window.
    offscreen = dict(environment(work), QT_QPA_PLATFORM="offscreen")
    status, out, err = run(view, ["--normalize", "peak", "scale.mid"], work, offscreen)
    check(status == 2 and "--normalize go only with --export" in err, f"window: {status} {err!r}")
    cases += 1

    # Stopped by a signal: 128 + N, and neither the file nor its temporary one is left.
    stopped = subprocess.Popen([view, "--export", "STOP.wav", os.path.join(songs, "DEMO.EX")],
                               cwd=work, env=environment(work), stderr=subprocess.PIPE)
    time.sleep(1.0)
    stopped.send_signal(signal.SIGTERM)
    status = stopped.wait(timeout=60)
    left = [name for name in files_in(work) if name.startswith("STOP")]
    check(status == 128 + signal.SIGTERM and not left, f"SIGTERM: {status} {left}")
    cases += 1

    print(f"export_cases: {cases} passed, 0 failed")


if __name__ == "__main__":
    try:
        main(sys.argv)
    except Failure as failure:
        print(f"export_cases: {failure}", file=sys.stderr)
        sys.exit(1)
