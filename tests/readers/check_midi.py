#!/usr/bin/python3
"""Checks converted files with readers written elsewhere.

For every NAME.MID in the directories given: a strict structure check written apart from the
writer, then the events as python3-mido and midicsv read them, compared with the listing
NAME.SLG (notes, controls, programs, bends, tempos, time signatures and texts, with their
absolute times and channels). Exits 1 on the first difference.

Run with Debian's /usr/bin/python3, which sees the python3-mido package.
"""

import collections
import pathlib
import re
import subprocess
import sys

import mido

NOTE_NAMES = ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"]


class Failure(Exception):
    pass


def strict_check(data):
    """Raises Failure unless data is a well-formed format 1 file; returns the track count."""
    if data[:4] != b"MThd" or int.from_bytes(data[4:8], "big") != 6:
        raise Failure("no MThd chunk of length 6")
    fmt, count, division = (int.from_bytes(data[8 + 2 * i:10 + 2 * i], "big") for i in range(3))
    if fmt != 1 or division != 96:
        raise Failure(f"format {fmt}, division {division}")
    at, chunks = 14, 0
    while at < len(data):
        if data[at:at + 4] != b"MTrk":
            raise Failure(f"chunk {chunks + 1}: no MTrk at {at}")
        length = int.from_bytes(data[at + 4:at + 8], "big")
        end = at + 8 + length
        if end > len(data):
            raise Failure(f"chunk {chunks + 1}: length runs past the end of the file")
        check_track(data[at + 8:end], chunks + 1)
        at, chunks = end, chunks + 1
    if chunks != count:
        raise Failure(f"MThd says {count} tracks, the file holds {chunks}")
    return count


def check_track(track, number):
    at, running, ended = 0, None, False

    def byte():
        nonlocal at
        if at >= len(track):
            raise Failure(f"track {number}: event crosses the end of the chunk")
        at += 1
        return track[at - 1]

    while at < len(track):
        if ended:
            raise Failure(f"track {number}: bytes after the end of track")
        for _ in range(4):
            if not byte() & 0x80:
                break
        else:
            raise Failure(f"track {number}: delta longer than four bytes")
        status = byte()
        if status == 0xFF:
            kind = byte()
            length = 0
            for _ in range(4):
                b = byte()
                length = (length << 7) | (b & 0x7F)
                if not b & 0x80:
                    break
            for _ in range(length):
                byte()
            running = None
            if kind == 0x2F:
                if length != 0:
                    raise Failure(f"track {number}: end of track with data")
                ended = True
            continue
        if status in (0xF0, 0xF7):
            raise Failure(f"track {number}: system exclusive event")
        if status < 0x80:
            if running is None:
                raise Failure(f"track {number}: running status without a channel status")
            data_bytes = [status]
            status = running
        else:
            running = status
            data_bytes = []
        need = 1 if status & 0xF0 in (0xC0, 0xD0) else 2
        while len(data_bytes) < need:
            data_bytes.append(byte())
        if any(b & 0x80 for b in data_bytes):
            raise Failure(f"track {number}: data byte above 127")
    if not ended:
        raise Failure(f"track {number}: no end of track as its last event")


def key_number(name):
    match = re.fullmatch(r"([A-G]#?)(-?\d+)", name)
    if not match:
        raise Failure(f"note name {name!r}")
    return NOTE_NAMES.index(match.group(1)) + 12 * (int(match.group(2)) + 1)


def events_from_listing(path):
    """One list of comparable events per track of the listing."""
    lines = path.read_bytes().decode("latin-1").split("\r\n")
    if lines[:5] != ["%MIDIFILE ABSOLUTE FORM", "@MThd", "@FORMAT 1", "@TIMEBASE 96", "@END"]:
        raise Failure("listing header")
    if lines[-2:] != ["", ""]:
        raise Failure("listing does not end with an empty line")
    tracks, events, channel = [], [], 1
    for line in lines[5:-1]:
        if line == "@END":
            tracks.append(events)
            events, channel = [], 1
            continue
        if line == "" or line.startswith("@Mtrk "):
            continue
        m = re.fullmatch(r" *(\d+) (.*)", line, re.S)
        if not m:
            raise Failure(f"listing line {line!r}")
        time, rest = int(m.group(1)), m.group(2)
        if rest.startswith("@CH "):
            channel = int(rest[4:])
        elif rest.startswith("@TXT "):
            events.append(("text", time, rest[5:]))
        elif rest.startswith("@TEMPO "):
            bpm = int(rest[7:])
            events.append(("tempo", time, min(round(60000000 / bpm), 0xFFFFFF)))
        elif rest.startswith("@BEAT "):
            num, den = rest[6:].strip().split("/")
            events.append(("beat", time, int(num), int(den)))
        else:
            fields = rest.split()
            if fields[0] == "CONT":
                events.append(("control", time, channel, min(int(fields[1]), 127),
                               min(int(fields[2]), 127)))
            elif fields[0] == "PROG":
                events.append(("program", time, channel, min(int(fields[1]), 127)))
            elif fields[0] == "~":
                high = int(fields[1]) // 128 + 64
                events.append(("bend", time, channel, (min(high, 127) - 64) * 128))
            else:
                key, velocity, duration = key_number(fields[0]), int(fields[1]), int(fields[2])
                if velocity > 0:
                    events.append(("on", time, channel, key, min(velocity, 127)))
                    events.append(("off", time + duration, channel, key))
    return tracks


def events_from_mido(path):
    tracks = []
    for track in mido.MidiFile(str(path)).tracks:
        time, events = 0, []
        for msg in track:
            time += msg.time
            if msg.type == "note_on" and msg.velocity > 0:
                events.append(("on", time, msg.channel + 1, msg.note, msg.velocity))
            elif msg.type in ("note_on", "note_off"):
                events.append(("off", time, msg.channel + 1, msg.note))
            elif msg.type == "control_change":
                events.append(("control", time, msg.channel + 1, msg.control, msg.value))
            elif msg.type == "program_change":
                events.append(("program", time, msg.channel + 1, msg.program))
            elif msg.type == "pitchwheel":
                events.append(("bend", time, msg.channel + 1, msg.pitch))
            elif msg.type == "set_tempo":
                events.append(("tempo", time, msg.tempo))
            elif msg.type == "time_signature":
                events.append(("beat", time, msg.numerator, msg.denominator))
            elif msg.type == "text":
                events.append(("text", time, msg.text))
        tracks.append(events)
    return tracks


def events_from_midicsv(path):
    out = subprocess.run(["midicsv", str(path)], capture_output=True, check=True)
    tracks = collections.defaultdict(list)
    count = 0
    for row in out.stdout.decode("latin-1").splitlines():
        fields = [f.strip() for f in row.split(",", 3)]
        track, time, kind = int(fields[0]), int(fields[1]), fields[2]
        rest = fields[3] if len(fields) > 3 else ""
        values = [int(v) for v in rest.split(",")] if kind.endswith("_c") else []
        if kind == "Header":
            count = int(rest.split(",")[1])
        elif kind == "Note_on_c" and values[2] > 0:
            tracks[track].append(("on", time, values[0] + 1, values[1], values[2]))
        elif kind in ("Note_on_c", "Note_off_c"):
            tracks[track].append(("off", time, values[0] + 1, values[1]))
        elif kind == "Control_c":
            tracks[track].append(("control", time, values[0] + 1, values[1], values[2]))
        elif kind == "Program_c":
            tracks[track].append(("program", time, values[0] + 1, values[1]))
        elif kind == "Pitch_bend_c":
            tracks[track].append(("bend", time, values[0] + 1, values[1] - 8192))
        elif kind == "Tempo":
            tracks[track].append(("tempo", time, int(rest)))
        elif kind == "Time_signature":
            num, power = (int(v) for v in rest.split(",")[:2])
            tracks[track].append(("beat", time, num, 2 ** power))
        elif kind == "Text_t":
            text = rest.strip()[1:-1].replace('""', '"')
            tracks[track].append(("text", time, text))
    return [tracks[i] for i in range(1, count + 1)]


def compare(name, reader, expected, got):
    if len(expected) != len(got):
        raise Failure(f"{name}: {reader} reads {len(got)} tracks, the listing has {len(expected)}")
    for number, (want, have) in enumerate(zip(expected, got), start=1):
        # Events of one time may come in another order in a reader's view: compare multisets.
        if collections.Counter(want) != collections.Counter(have):
            missing = collections.Counter(want) - collections.Counter(have)
            extra = collections.Counter(have) - collections.Counter(want)
            raise Failure(f"{name}: track {number} differs under {reader}: "
                          f"missing {list(missing)[:5]}, extra {list(extra)[:5]}")


def main(dirs):
    checked = 0
    for directory in dirs:
        for midi in sorted(pathlib.Path(directory).glob("*.MID")):
            listing = midi.with_suffix(".SLG")
            try:
                count = strict_check(midi.read_bytes())
                expected = events_from_listing(listing)
                if len(expected) != count:
                    raise Failure(f"listing has {len(expected)} tracks, MThd {count}")
                compare(midi.name, "mido", expected, events_from_mido(midi))
                compare(midi.name, "midicsv", expected, events_from_midicsv(midi))
            except Failure as failure:
                print(f"FAIL {midi}: {failure}")
                return 1
            print(f"ok   {midi.name}: {count} tracks, "
                  f"{sum(len(t) for t in expected)} events agree under mido and midicsv")
            checked += 1
    if checked == 0:
        print("no .MID file found")
        return 1
    print(f"{checked} passed, 0 failed")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
