#!/usr/bin/python3
"""Checks a converted and rendered song.

    check_render.py CONSOLE SLG WAV_SECONDS WAV_PEAK

CONSOLE: the progress lines of the conversion, which must hold every kind of line of a full
conversion with the whole pattern library present, in order. SLG: the listing of the
conversion; the song's length in seconds follows from the tempo lines of its conductor track
and the end of its last note. The rendered sound must last at least that long, and not so much
longer that a note would have been left sounding or the tempo map been read otherwise, and it
must not be silent.
"""

import re
import sys

# The synthesizer lets the last notes ring out; anything beyond this is not a release.
LONGEST_TAIL = 10.0
QUIETEST_PEAK = 0.05


class Failure(Exception):
    pass


def check_console(lines, sequence_tracks):
    """Raises Failure unless the lines are those of a full conversion; returns the dot counts."""
    expected = []
    for number in sequence_tracks:
        expected.append(re.escape(f"Track{number}(CH {number - 1}) Convert[..Reading....Writing..] End"))
    expected += [
        re.escape("Backing Track ..Reading.. End"),
        re.escape("Track1(Tempo) Convert..Writing.. End"),
        re.escape("Track6,7,8,9(CH 5,6,7,10) Convert"),
        r"Pattern Reading(\.+)",
        r"Track6(\.+)\[Writing\]End",
        r"Track7(\.+)\[Writing\]End",
        r"Track8(\.+)\[Writing\]End",
        r"Track9(\.+)\[Writing\]End",
        re.escape("Complete!"),
    ]
    if len(lines) != len(expected):
        raise Failure(f"{len(lines)} console lines instead of {len(expected)}")
    dots = []
    for line, pattern in zip(lines, expected):
        match = re.fullmatch(pattern, line)
        if not match:
            raise Failure(f"console line {line!r} does not match {pattern!r}")
        if match.groups():
            dots.append(len(match.group(1)))
    runs, playings = dots[0], dots[1:]
    if len(set(playings)) != 1 or playings[0] < runs:
        raise Failure(f"{runs} pattern runs but playings {playings} on the backing track lines")
    return runs, playings[0]


def read_listing(path):
    """Returns {track: [(time, kind, fields)]} from a listing."""
    tracks = {}
    current = None
    with open(path, encoding="latin-1", newline="") as listing:
        for raw in listing:
            line = raw.rstrip("\r\n")
            header = re.fullmatch(r"@Mtrk\s+(\d+)", line)
            if header:
                current = tracks.setdefault(int(header.group(1)), [])
                continue
            if current is None or line in ("@END", ""):
                continue
            fields = line.split()
            if not fields[0].isdigit():
                continue
            current.append((int(fields[0]), fields[1], fields[2:]))
    return tracks


def song_seconds(tracks):
    """The time at which the last note ends, in seconds, and in ticks."""
    end = 0
    for events in tracks.values():
        for time, kind, fields in events:
            if re.fullmatch(r"[A-G]#?-?\d+", kind):
                end = max(end, time + int(fields[1]))
    tempos = sorted((time, int(fields[0])) for time, kind, fields in tracks.get(1, [])
                    if kind == "@TEMPO")
    if not tempos or tempos[0][0] != 0:
        raise Failure("the conductor track has no tempo at time 0")
    seconds = 0.0
    for (time, bpm), following in zip(tempos, tempos[1:] + [(end, 0)]):
        if time >= end:
            break
        seconds += (min(following[0], end) - time) / 96 * 60 / bpm
    return seconds, end


def main(argv):
    console_path, listing_path, wav_seconds, wav_peak = argv[1:5]
    tracks = read_listing(listing_path)
    with open(console_path, encoding="latin-1") as console:
        lines = [line.rstrip("\n") for line in console if line.strip()]
    sequence_tracks = sorted(n for n in tracks if 2 <= n <= 5)
    runs, playings = check_console(lines, sequence_tracks)
    meters = [fields[0] for _, kind, fields in tracks[1] if kind == "@BEAT"]
    if len(set(meters)) < 2:
        raise Failure(f"the song keeps one time signature: {meters}")

    expected, ticks = song_seconds(tracks)
    seconds, peak = float(wav_seconds), float(wav_peak)
    print(f"console: {len(lines)} lines, {runs} pattern runs, {playings} playings")
    print(f"song: {ticks} ticks, {expected:.2f} s; time signatures {' '.join(meters)}")
    print(f"render: {seconds:.2f} s, peak amplitude {peak:.3f}")
    if seconds < expected:
        raise Failure(f"the rendered sound lasts {seconds:.2f} s, the song {expected:.2f} s")
    if seconds > expected + LONGEST_TAIL:
        raise Failure(f"the rendered sound lasts {seconds:.2f} s, more than {LONGEST_TAIL} s "
                      f"beyond the song's {expected:.2f} s")
    if peak < QUIETEST_PEAK:
        raise Failure(f"the rendered sound is silent (peak {peak})")


if __name__ == "__main__":
    try:
        main(sys.argv)
    except Failure as failure:
        print(f"check_render: {failure}", file=sys.stderr)
        sys.exit(1)
