#!/usr/bin/python3
"""Compares the project's MIDI file reader (smf_dump) with python3-mido.

   check_smf_reader.py SMF_DUMP WORK_DIR DIR...

Every NAME.MID in the directories given, and a set of files written by mido itself into
WORK_DIR/mido, is read by both; the events (absolute time, status and data bytes, meta type and
data) must be the same, track by track. Sysex events are left out on both sides.
"""

import pathlib
import subprocess
import sys

import mido


def mido_events(path):
    midi = mido.MidiFile(str(path))
    lines = [f"format {midi.type} division {midi.ticks_per_beat}"]
    for number, track in enumerate(midi.tracks, 1):
        lines.append(f"track {number}")
        time = 0
        for msg in track:
            time += msg.time
            if msg.type == "sysex":
                continue
            raw = msg.bytes()
            if msg.is_meta:
                at = 2
                while raw[at] & 0x80:
                    at += 1
                raw = raw[:2] + raw[at + 1:]
            lines.append(f"{time} " + " ".join(f"{b:02X}" for b in raw))
    return lines


def own_events(tool, path):
    result = subprocess.run([tool, str(path)], capture_output=True, text=True)
    lines = result.stdout.splitlines()[1:]
    if result.returncode != 0:
        raise SystemExit(f"{path}: refused by the reader: {lines[-1] if lines else result.stderr}")
    return lines


def write_mido_files(out):
    out.mkdir(parents=True, exist_ok=True)
    M, Meta = mido.Message, mido.MetaMessage

    # Format 1: conductor with every meta kind the viewer reads, two note tracks.
    song = mido.MidiFile(type=1, ticks_per_beat=480)
    song.tracks.append(mido.MidiTrack([
        Meta("track_name", name="Conductor"), Meta("time_signature", numerator=3, denominator=4),
        Meta("set_tempo", tempo=400000), Meta("text", text="Mes.1 Intro[A]"),
        Meta("marker", text="verse", time=1440), Meta("key_signature", key="F#m", time=0),
        Meta("set_tempo", tempo=750000, time=960), Meta("end_of_track", time=5)]))
    song.tracks.append(mido.MidiTrack([
        Meta("track_name", name="Piano"), M("program_change", channel=2, program=5),
        M("control_change", channel=2, control=7, value=99),
        M("note_on", channel=2, note=60, velocity=90, time=10),
        M("note_on", channel=2, note=64, velocity=80),
        M("note_off", channel=2, note=60, velocity=40, time=480),
        M("note_on", channel=2, note=64, velocity=0),
        M("pitchwheel", channel=2, pitch=-8192, time=3), M("pitchwheel", channel=2, pitch=8191),
        M("aftertouch", channel=2, value=33), M("polytouch", channel=2, note=64, value=12),
        M("sysex", data=[0x7E, 0x7F, 0x09, 0x01], time=7),
        M("note_on", channel=2, note=127, velocity=127, time=0x0FFFFFFF),
        M("note_off", channel=2, note=127, time=1), Meta("end_of_track")]))
    song.tracks.append(mido.MidiTrack([
        M("note_on", channel=9, note=36, velocity=100, time=96),
        M("note_off", channel=9, note=36, time=96), Meta("end_of_track")]))
    song.save(str(out / "MIDO1.MID"))

    # Format 0: every channel in one track.
    single = mido.MidiFile(type=0, ticks_per_beat=96)
    track = mido.MidiTrack([Meta("set_tempo", tempo=500000)])
    for channel in range(16):
        track.append(M("program_change", channel=channel, program=channel * 8))
        track.append(M("note_on", channel=channel, note=40 + channel, velocity=64, time=channel))
    for channel in range(16):
        track.append(M("note_off", channel=channel, note=40 + channel, time=24))
    track.append(Meta("end_of_track"))
    single.tracks.append(track)
    single.save(str(out / "MIDO0.MID"))


def main():
    tool, work, dirs = sys.argv[1], pathlib.Path(sys.argv[2]), sys.argv[3:]
    write_mido_files(work / "mido")
    files = sorted(p for d in dirs + [str(work / "mido")] for p in pathlib.Path(d).glob("*.MID"))
    if not files:
        raise SystemExit("no .MID files to compare")
    for path in files:
        ours, theirs = own_events(tool, path), mido_events(path)
        if ours != theirs:
            for i, (a, b) in enumerate(zip(ours, theirs)):
                if a != b:
                    raise SystemExit(f"{path}: line {i + 1}: reader '{a}', mido '{b}'")
            raise SystemExit(f"{path}: reader {len(ours)} lines, mido {len(theirs)}")
        print(f"{path.name}: {len(ours)} lines alike")
    print(f"reader and mido agree on {len(files)} files")


main()
