"""The command line, case by case: where the library is looked for, what goes to standard
error, several files and their summary, --output-dir, -j against -j 1, --info and --json
checked against the listing and the file, and --daw read by mido and midicsv.

    cli_cases.py TORVIN_CONVERT MAKE_FIXTURES MAKE_SONGS DEMO_DIR WORK_DIR
"""
import filecmp
import json
import os
import re
import shutil
import subprocess
import sys

import mido

convert, make_fixtures, make_songs, demo, work = (os.path.abspath(a) for a in sys.argv[1:6])
failures = []
passed = 0
PROGRAM = "torvin-convert: "
BACKING_NAMES = ["Chord 1", "Chord 2", "Bass", "Drums"]


def check(description, condition, detail=""):
    global passed
    if condition:
        passed += 1
    else:
        failures.append(description)
        print(f"FAIL: {description}" + (f"\n{detail}" if detail else ""))


def run(args, cwd):
    done = subprocess.run([convert] + args, cwd=cwd, capture_output=True, text=True,
                          timeout=300)
    return done.returncode, done.stdout, done.stderr


def fresh(path):
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


# ---- The set-up: the fixture set with its library, the demo song, a file that is no
# exchange file, and the library moved away into a directory of its own.
shutil.rmtree(work, ignore_errors=True)
fixtures = fresh(os.path.join(work, "fixtures"))
subprocess.run([make_fixtures, fixtures], check=True, capture_output=True)
with open(os.path.join(fixtures, "BAD.EX"), "w") as bad:
    bad.write("not an exchange file at all\n")
demo_copy = os.path.join(work, "demo")
shutil.copytree(demo, demo_copy)
other = fresh(os.path.join(work, "elsewhere"))
libonly = fresh(os.path.join(work, "lib"))
songonly = fresh(os.path.join(work, "songonly"))
shutil.copy(os.path.join(fixtures, "SONG.EX"), songonly)
for name in os.listdir(fixtures):
    if name.endswith(".$LB"):
        shutil.copy(os.path.join(fixtures, name), libonly)
# A song whose file is named like an option, with its library.
dashes = fresh(os.path.join(work, "dashes"))
shutil.copy(os.path.join(fixtures, "SONG.EX"), os.path.join(dashes, "--musicxml.EX"))
for name in os.listdir(libonly):
    shutil.copy(os.path.join(libonly, name), dashes)

# ---- Library and messages, a table: arguments, directory, exit status, lines that standard
# output and standard error must hold (standard error: every line starts with the program).
user_missing = (f"{PROGRAM}../fixtures/SONG.EX: {fixtures}/User.$LB not found; the song plays "
                "no User pattern, so nothing is lost")
cases = [
    ("library beside the song, run from another directory",
     ["../fixtures/SONG.EX"], other, 0, ["Pattern[User] Not Exist!", "Complete!"],
     [user_missing]),
    ("--library DIR", ["--library", libonly, "../songonly/SONG.EX"], other, 0,
     ["Pattern[User] Not Exist!"],
     [f"{PROGRAM}../songonly/SONG.EX: {libonly}/User.$LB not found"]),
    ("no library: every section named with its path, and what it costs",
     ["../songonly/SONG.EX"], other, 3,
     ["Pattern[Intro] Not Exist!", "Pattern[User] Not Exist!"],
     [f"{PROGRAM}../songonly/SONG.EX: {songonly}/Intro.$LB not found; section Intro plays no "
      "backing (1 measure from measure 1 on), and that measure takes the length the song alone "
      "gives, so bar lines from measure 1 on may not fit the recording",
      f"{PROGRAM}../songonly/SONG.EX: {songonly}/Normal.$LB not found; section Normal plays no "
      "backing (7 measures from measure 2 on), and those measures take the lengths",
      f"{PROGRAM}../songonly/SONG.EX: {songonly}/User.$LB not found; the song plays no User "
      "pattern, so nothing is lost"]),
    ("--library naming a file", ["--library", "PLAIN.EX", "SONG.EX"], fixtures, 2, [],
     [f"{PROGRAM}--library PLAIN.EX: not a directory"]),
    ("--library naming nothing", ["--library", "nowhere", "SONG.EX"], fixtures, 2, [],
     [f"{PROGRAM}--library nowhere: no such directory"]),
    ("--output-dir naming nothing", ["--output-dir", "nowhere", "SONG.EX"], fixtures, 2, [],
     [f"{PROGRAM}--output-dir nowhere: no such directory"]),
    ("file not found", ["MISSING.EX"], fixtures, 1, ["SYXDMP File Not Found!"],
     [f"{PROGRAM}MISSING.EX: not found (looked for MISSING.EX, letter case ignored, in the "
      "current directory)"]),
    ("file not found in a directory", ["../fixtures/gone.ex"], other, 1,
     ["SYXDMP File Not Found!"],
     [f"{PROGRAM}../fixtures/gone.ex: not found (looked for gone.EX, letter case ignored, in "
      "../fixtures)"]),
    ("not an exchange file", ["BAD.EX"], fixtures, 1, [], [f"{PROGRAM}BAD.EX: not an exchange file"]),
    ("unknown option", ["--frobnicate", "PLAIN.EX"], fixtures, 2, [], [PROGRAM]),
    ("--library without a directory", ["--library"], fixtures, 2, [], [PROGRAM]),
    ("--output-dir with two files of one base name",
     ["--output-dir", ".", "../fixtures/SONG.EX", "../songonly/SONG.EX"], other, 2, [],
     [f"{PROGRAM}--output-dir .: ../fixtures/SONG.EX and ../songonly/SONG.EX would write the "
      "same outputs"]),
    ("--json without --info", ["--json", "PLAIN.EX"], fixtures, 2, [],
     [f"{PROGRAM}--json needs --info"]),
    ("-j 0", ["-j", "0", "PLAIN.EX"], fixtures, 2, [], [f"{PROGRAM}--jobs 0: give 1 to"]),
    ("-j 1", ["-j", "1", "SONG.EX"], fixtures, 0, ["Complete!"], []),
    # More jobs than files: the one file's lines and notes still show.
    ("-j 2 with one file", ["-j", "2", "SONG.EX"], fixtures, 0, ["Complete!"],
     [f"{PROGRAM}SONG.EX: {fixtures}/User.$LB not found"]),
    ("-j 2 with one missing file", ["-j", "2", "MISSING.EX"], fixtures, 1,
     ["SYXDMP File Not Found!"], [f"{PROGRAM}MISSING.EX: not found"]),
    ("-j 1023", ["-j", "1023", "SONG.EX"], fixtures, 0, ["Complete!"], []),
    ("-j 1024", ["-j", "1024", "SONG.EX"], fixtures, 0, ["Complete!"], []),
    ("-j 1025", ["-j", "1025", "SONG.EX"], fixtures, 2, [],
     [f"{PROGRAM}--jobs 1025: give 1 to 1024"]),
    ("-j x", ["-j", "x", "PLAIN.EX"], fixtures, 2, [],
     [f"{PROGRAM}--jobs needs a number from 1 to 1024"]),
    ("--info with --daw", ["--info", "--daw", "PLAIN.EX"], fixtures, 2, [],
     [f"{PROGRAM}--info writes nothing"]),
    ("--info with --output-dir .", ["--info", "--output-dir", ".", "PLAIN.EX"], fixtures, 2, [],
     [f"{PROGRAM}--info writes nothing"]),
    ("--info with --musicxml", ["--info", "--musicxml", "PLAIN.EX"], fixtures, 2, [],
     [f"{PROGRAM}--info writes nothing"]),
    ("--info with --mxl", ["--info", "--mxl", "PLAIN.EX"], fixtures, 2, [],
     [f"{PROGRAM}--info writes nothing"]),
    ("--info with --musicxml-backing", ["--info", "--musicxml-backing", "PLAIN.EX"], fixtures, 2,
     [], [f"{PROGRAM}--info writes nothing"]),
    ("--info with --swing", ["--info", "--swing", "PLAIN.EX"], fixtures, 2, [],
     [f"{PROGRAM}--info writes nothing"]),
    ("--info with --one-staff", ["--info", "--one-staff", "PLAIN.EX"], fixtures, 2, [],
     [f"{PROGRAM}--info writes nothing"]),
    ("--info with --melody 2", ["--info", "--melody", "2", "PLAIN.EX"], fixtures, 2, [],
     [f"{PROGRAM}--info writes nothing"]),
    ("--info with --repeats", ["--info", "--repeats", "PLAIN.EX"], fixtures, 2, [],
     [f"{PROGRAM}--info writes nothing"]),
    ("--info with --salvage", ["--info", "--salvage", "PLAIN.EX"], fixtures, 2, [],
     [f"{PROGRAM}--info writes nothing"]),
    ("-- before a file named --musicxml", ["--", "--musicxml"], dashes, 0, ["Complete!"], []),
    ("a file named --musicxml without --", ["--musicxml"], dashes, 2, [],
     [f"{PROGRAM}no file given"]),
    ("--info of a bad file", ["--info", "BAD.EX"], fixtures, 1, [],
     [f"{PROGRAM}BAD.EX: not an exchange file"]),
    ("--info of a missing file", ["--info", "MISSING.EX"], fixtures, 1, ["SYXDMP File Not Found!"],
     [f"{PROGRAM}MISSING.EX: not found"]),
]
for description, args, cwd, status, out_lines, err_lines in cases:
    got_status, out, err = run(args, cwd)
    check(f"{description}: exit status {got_status}, expected {status}", got_status == status,
          err)
    for line in out_lines:
        check(f"{description}: '{line}' on standard output", line in out.splitlines(), out)
    for line in err_lines:
        check(f"{description}: '{line}' on standard error",
              any(l.startswith(line) for l in err.splitlines()), err)
    check(f"{description}: every line of standard error starts with '{PROGRAM}'",
          all(l.startswith(PROGRAM) or l.startswith("       ") or l.startswith("Usage:") or
              l.startswith("Try ") for l in err.splitlines()), err)
    if status == 2:
        check(f"{description}: nothing on standard output", out == "", out)

check("-- before a file named --musicxml: that file converted, no lead sheet written",
      sorted(n for n in os.listdir(dashes) if n.startswith("--musicxml")) ==
      ["--musicxml.EX", "--musicxml.MID", "--musicxml.SLG"], str(os.listdir(dashes)))

# --version and --help are all such a run writes: a write that fails is an error, not success.
for answer in ["--version", "--help"]:
    with open("/dev/full", "w") as full:
        done = subprocess.run([convert, answer], stdout=full, stderr=subprocess.PIPE, text=True,
                              timeout=60)
    check(f"{answer} into a full device: exit status 1 and the reason",
          done.returncode == 1 and "write error" in done.stderr, done.stderr)

# --help: every option on one line, description included.
status, out, _ = run(["--help"], fixtures)
check("--help", status == 0)
for option in ["--library DIR", "--output-dir DIR", "-j,--jobs N", "--daw", "--info", "--json",
               "--version", "-h,--help"]:
    lines = [l for l in out.splitlines() if l.strip().startswith(option)]
    check(f"--help: {option} on one line with its description",
          len(lines) == 1 and len(lines[0].split()) > len(option.split()) + 1, out)

# ---- Several files, the bad one in the middle: each file's lines after a line naming it, the
# summary on standard error, the others converted.
for name in ["PLAIN", "SONG"]:
    for ext in [".MID", ".SLG"]:
        if os.path.exists(os.path.join(fixtures, name + ext)):
            os.remove(os.path.join(fixtures, name + ext))
_, plain_alone, plain_err = run(["PLAIN.EX"], fixtures)
_, song_alone, song_err = run(["SONG.EX"], fixtures)
status, out, err = run(["PLAIN.EX", "BAD.EX", "SONG.EX"], fixtures)
check("several files: exit status 1", status == 1)
check("several files: standard output",
      out == "==> PLAIN.EX <==\n" + plain_alone + "==> BAD.EX <==\n==> SONG.EX <==\n" + song_alone,
      out)
check("several files: standard error",
      err.splitlines() == plain_err.splitlines() + [f"{PROGRAM}BAD.EX: not an exchange file"] +
      song_err.splitlines() +
      [f"{PROGRAM}2 converted, 1 failed: BAD.EX (not an exchange file)"], err)
status, out, err = run(["PLAIN.EX", "SONG.EX"], fixtures)
check("several files, all good: exit 0 and summary",
      status == 0 and err.splitlines()[-1] == f"{PROGRAM}2 converted, 0 failed", err)

# ---- --output-dir: the outputs go there, named after the base name, and nothing else is left.
outdir = fresh(os.path.join(work, "outdir"))
before = sorted(os.listdir(fixtures))
status, out, err = run(["--output-dir", outdir, "PLAIN.EX", "SONG.EX"], fixtures)
check("--output-dir: exit 0", status == 0, err)
check("--output-dir: outputs there and nothing else",
      sorted(os.listdir(outdir)) == ["PLAIN.MID", "PLAIN.SLG", "SONG.MID", "SONG.SLG"],
      str(os.listdir(outdir)))
check("--output-dir: nothing new beside the input", sorted(os.listdir(fixtures)) == before)
for name in ["PLAIN.MID", "PLAIN.SLG", "SONG.MID", "SONG.SLG"]:
    check(f"--output-dir: {name} as beside the input",
          filecmp.cmp(os.path.join(outdir, name), os.path.join(fixtures, name), shallow=False))

# ---- -j N against -j 1: the fixture set, the demo and 30 generated songs in one call; the
# same standard output and error, exit status and every byte of every file.
batch = fresh(os.path.join(work, "batch"))
shutil.copytree(fixtures, os.path.join(batch, "fixtures"))
shutil.copytree(demo, os.path.join(batch, "demo"))
subprocess.run([make_songs, os.path.join(batch, "songs"), "30", "7"], check=True,
               capture_output=True)
files = sorted(os.path.relpath(os.path.join(d, f), batch)
               for d, _, names in os.walk(batch) for f in names if f.endswith(".EX"))
files.insert(len(files) // 2, "fixtures/MISSING.EX")


def outputs(root):
    found = {}
    for d, _, names in os.walk(root):
        for f in names:
            if f.endswith((".MID", ".SLG", ".mxl")):
                with open(os.path.join(d, f), "rb") as data:
                    found[os.path.relpath(os.path.join(d, f), root)] = data.read()
    return found


def clear(root):
    for name in outputs(root):
        os.remove(os.path.join(root, name))


clear(batch)
one = run(["-j", "1"] + files, batch)
one_files = outputs(batch)
for jobs in ["4", "16"]:
    clear(batch)
    many = run(["-j", jobs] + files, batch)
    check(f"-j {jobs}: exit status, standard output and error as -j 1", many == one,
          f"{many[0]} vs {one[0]}")
    check(f"-j {jobs}: every output byte-identical to -j 1", outputs(batch) == one_files)
# With the compressed lead sheet and its backing parts too.
clear(batch)
one = run(["-j", "1", "--mxl", "--musicxml-backing"] + files, batch)
one_sheets = outputs(batch)
check("--mxl: a lead sheet beside every converted file",
      len([f for f in one_sheets if f.endswith(".mxl")]) * 2 ==
      len([f for f in one_sheets if not f.endswith(".mxl")]))
clear(batch)
many = run(["-j", "8", "--mxl", "--musicxml-backing"] + files, batch)
check("-j 8 --mxl: exit status, standard output and error as -j 1", many == one)
check("-j 8 --mxl: every output byte-identical to -j 1", outputs(batch) == one_sheets)
clear(batch)
one = run(["-j", "1"] + files, batch)
summary = re.match(r"torvin-convert: (\d+) converted, (?:(\d+) without part of its backing "
                   r"\(.*\), )?(\d+) failed", one[2].splitlines()[-1])
info_one = run(["--info", "--json", "-j", "1"] + files, batch)
info_many = run(["--info", "--json", "-j", "8"] + files, batch)
check("--info --json -j 8 as -j 1", info_many == info_one and
      len(info_one[1].splitlines()) == len(files))
check("-j: two outputs for every file converted, the missing and bad ones among the failed",
      summary and len(one_files) == 2 * (int(summary.group(1)) + int(summary.group(2) or 0))
      and int(summary.group(3)) >= 2 and one[0] == 1, one[2].splitlines()[-1])

# zlib is loaded only when a compressed lead sheet is packed: when it cannot be, that file
# fails with the reason and leaves no output behind, and a conversion without --mxl never
# looks for it.
no_zlib = fresh(os.path.join(work, "no-zlib"))
broken = fresh(os.path.join(work, "broken-zlib"))
with open(os.path.join(broken, "libz.so.1"), "w") as fake:
    fake.write("not a shared library\n")
for name in os.listdir(demo):
    shutil.copy(os.path.join(demo, name), no_zlib)
demo_ex = next(n for n in os.listdir(demo) if n.upper().endswith(".EX"))
env = dict(os.environ, LD_LIBRARY_PATH=broken)
done = subprocess.run([convert, "--mxl", demo_ex], cwd=no_zlib, capture_output=True,
                      text=True, timeout=300, env=env)
check("--mxl without a loadable zlib: the file fails and says why",
      done.returncode == 1 and "cannot load libz.so.1" in done.stderr, done.stderr)
check("--mxl without a loadable zlib: no output left", sorted(os.listdir(no_zlib)) ==
      sorted(os.listdir(demo)), str(os.listdir(no_zlib)))
done = subprocess.run([convert, demo_ex], cwd=no_zlib, capture_output=True, text=True,
                      timeout=300, env=env)
check("without --mxl zlib is not needed", done.returncode == 0 and
      os.path.exists(os.path.join(no_zlib, demo_ex[:-3] + ".MID")), done.stderr)

# ---- --info and --json on the fixture set and the demo, against the listing and the file.


def listing_tracks(path):
    """(track number, lines) per track, in file order; several tracks may share a number."""
    tracks, current = [], None
    with open(path, "rb") as data:
        for line in data.read().decode("latin-1").split("\r\n"):
            m = re.match(r"@Mtrk +(\d+)", line)
            if m:
                current = []
                tracks.append((int(m.group(1)), current))
            elif line == "@END":
                current = None
            elif current is not None:
                current.append(line)
    return tracks


def track_counts(lines):
    counts = {"notes": 0, "controls": 0, "programs": 0, "bends": 0, "lengthTicks": 0}
    for line in lines:
        time, rest = int(line[:8]), line[8:].split()
        end = time
        if rest[0] == "CONT":
            counts["controls"] += 1
        elif rest[0] == "PROG":
            counts["programs"] += 1
        elif rest[0] == "~":
            counts["bends"] += 1
        elif not rest[0].startswith("@"):
            counts["notes"] += 1
            end += max(int(rest[2]), 0)
        counts["lengthTicks"] = max(counts["lengthTicks"], end)
    return counts


def seconds_at(tempos, tick):
    """tempos: (tick, microseconds per quarter) in order; 120 bpm before the first."""
    seconds, at, tempo = 0.0, 0, 500000
    for when, value in tempos:
        if when >= tick:
            break
        seconds += (when - at) * tempo / 96e6
        at, tempo = when, value
    return seconds + (tick - at) * tempo / 96e6


def conductor_tempos(midi_path):
    tick, tempos = 0, []
    for message in mido.MidiFile(midi_path).tracks[0]:
        tick += message.time
        if message.type == "set_tempo":
            tempos.append((tick, message.tempo))
    return tempos


def measures_played(conductor, length):
    """Measures of the conductor track up to length, each as long as its time signature, and
    the measure number each marker lies on."""
    signatures, markers = [], []
    for line in conductor:
        time, rest = int(line[:8]), line[9:]
        if rest.startswith("@BEAT"):
            n, d = rest.split()[1].split("/")
            signatures.append((time, 384 // int(d) * int(n)))
        m = re.match(r"@(?:TXT|MARK) Mes\.(\d+) ", rest)
        if m:
            markers.append((time, int(m.group(1))))
    count, tick, starts = 0, 0, {}
    while tick < length:
        measure = [s for t, s in signatures if t <= tick][-1]
        count += 1
        starts[count] = tick
        tick += measure
    return count, tick == length, all(starts.get(n) == t for t, n in markers)


def counted(n, one):
    return f"{n} {one if n == 1 else one + 's'}"


def label(section, pattern):
    return "(none)" if not section else f"{section} {'(none)' if pattern is None else pattern}"


songs = [os.path.join(fixtures, f) for f in sorted(os.listdir(fixtures))
         if f.endswith(".EX") and f != "BAD.EX"] + [os.path.join(demo_copy, "DEMO.EX")]
for song in songs:
    name = os.path.relpath(song, work)
    status, _, err = run([song], os.path.dirname(song))
    check(f"{name}: converted", status == 0, err)
    status, out, err = run(["--info", "--json", song], work)
    check(f"{name}: --info --json exit 0", status == 0, err)
    try:
        doc = json.loads(out)
    except ValueError as error:
        check(f"{name}: --json parses ({error})", False, out)
        continue
    check(f"{name}: one JSON document, one line", out.count("\n") == 1)
    check(f"{name}: result ok", doc["result"] == "ok" and doc["file"] == song)
    listing = listing_tracks(song[:-3] + ".SLG")
    tempos = conductor_tempos(song[:-3] + ".MID")
    sequence = [(n, lines) for n, lines in listing if 2 <= n <= 5]
    check(f"{name}: one entry per sequence track, in file order",
          [t["track"] for t in doc["tracks"]] == [n for n, _ in sequence], str(doc["tracks"]))
    for track, (_, lines) in zip(doc["tracks"], sequence):
        counts = track_counts(lines)
        got = {k: track[k] for k in counts}
        check(f"{name}: track {track['track']} counts as the listing", got == counts,
              f"{got} vs {counts}")
        check(f"{name}: track {track['track']} seconds at the file's tempo map",
              abs(track["lengthSeconds"] - seconds_at(tempos, track["lengthTicks"])) < 1e-6)
    if doc["song"] is None:
        check(f"{name}: no song, no backing tracks", max(n for n, _ in listing) <= 5)
        continue
    s = doc["song"]
    conductor = listing[0][1]
    count, whole, markers_fit = measures_played(conductor, s["lengthTicks"])
    check(f"{name}: measures as played as the conductor track's",
          count == s["measuresPlayed"] and whole, f"{count} vs {s['measuresPlayed']}")
    check(f"{name}: every marker at the start of its measure", markers_fit)
    check(f"{name}: play time at the tempo map",
          abs(s["playSeconds"] - seconds_at(tempos, s["lengthTicks"])) < 1e-6,
          f"{s['playSeconds']} vs {seconds_at(tempos, s['lengthTicks'])}")
    bpms = [round(60e6 / t) for _, t in tempos]
    check(f"{name}: tempo range", (s["tempoMin"], s["tempoMax"]) == (min(bpms), max(bpms)))
    marker_names = {re.sub(r"^Mes\.\d+ ", "", l[14:]) for l in conductor if " @TXT Mes." in l}
    named = {f"{p['name']:<8}"[:8] + f"[{p['section']}]" for p in s["patterns"] if p["name"]}
    check(f"{name}: the patterns named as the markers name them", marker_names <= named,
          f"{marker_names} vs {named}")
    status, text, _ = run(["--info", song], work)
    check(f"{name}: --info text",
          status == 0 and f"Song: {s['measuresStored']} measures stored, {s['measuresPlayed']} "
          f"as played" in text and f"Play time: {s['playSeconds']:.2f} s" in text, text)
    # The text says what the document says, a count of one in the singular.
    lines = text.splitlines()
    for t in doc["tracks"]:
        line = (f"  Track {t['track']} (CH {t['channel']}): {counted(t['notes'], 'note')}, "
                f"{counted(t['controls'], 'control')}, "
                f"{counted(t['programs'], 'program change')}, {counted(t['bends'], 'bend')}, "
                f"{t['lengthTicks']} ticks, ")
        check(f"{name}: --info text of track {t['track']}",
              any(l.startswith(line) for l in lines), f"{line}\n{text}")
    runs = [f"  Mes.{r['firstMeasure']} {label(r['section'], r['pattern'])}" +
            (f' "{r["name"]}"' if r["name"] else "") + f", {counted(r['measures'], 'measure')}"
            for r in s["runs"]]
    check(f"{name}: --info text of the runs as the document's",
          f"Patterns played: {counted(len(runs), 'run')}" in lines and
          lines[lines.index(f"Patterns played: {counted(len(runs), 'run')}") + 1:][:len(runs)]
          == runs, "\n".join(runs) + "\n" + text)

# The fixture song without its User file: the User run is silent for that reason.
status, out, _ = run(["--info", "--json", "SONG.EX"], fixtures)
doc = json.loads(out)
silent = [p for p in doc["song"]["silentPatterns"] if p["section"] == "User"]
check("--json: a pattern of a missing library file is silent with the reason",
      not [p for p in doc["song"]["runs"] if p["section"] == "User"] or
      (silent and silent[0]["reason"] == "library file missing" and
       silent[0]["libraryFile"].endswith("User.$LB")), out)
check("--json: the fixture song plays pattern 0 of its sections, numbered 0",
      [r["pattern"] for r in doc["song"]["runs"] if r["section"] == "Intro"] == [0] and
      [p["pattern"] for p in doc["song"]["patterns"] if p["section"] == "Normal"] == [0, 1], out)
check("--json: the missing library file listed",
      [os.path.basename(p) for p in doc["song"]["missingLibraryFiles"]] == ["User.$LB"], out)
status, out, err = run(["--info", "--json", "PLAIN.EX", "BAD.EX", "MISSING.EX"], fixtures)
docs = [json.loads(line) for line in out.splitlines()]
check("--json of several files: one document a line, bad ones with their result",
      status == 1 and [d["result"] for d in docs] == ["ok", "not an exchange file", "not found"]
      and docs[2]["error"] == "SYXDMP File Not Found!", out)
check("--json of several files: the summary",
      err.splitlines()[-1] == f"{PROGRAM}1 read, 2 failed: BAD.EX (not an exchange file), "
      "MISSING.EX (not found)", err)
before = sorted(os.listdir(fixtures))
run(["--info"] + [os.path.basename(s) for s in songs if s.startswith(fixtures)], fixtures)
check("--info writes nothing", sorted(os.listdir(fixtures)) == before)

# ---- --daw: names at time 0 of every track, markers where the text events were, everything
# else as without --daw; read by mido and by midicsv.
daw_dir = fresh(os.path.join(work, "daw"))
for song in songs:
    name = os.path.relpath(song, work)
    library = os.path.dirname(song)
    status, out_daw, err = run(["--daw", "--output-dir", daw_dir, song], work)
    check(f"{name}: --daw converted", status == 0, err)
    _, out_plain, _ = run([song], work)
    check(f"{name}: --daw console lines as without it", out_daw == out_plain)
    sheets = fresh(os.path.join(work, "sheets"))
    run(["--musicxml", "--output-dir", sheets, song], work)
    os.rename(os.path.join(sheets, os.path.basename(song)[:-3] + ".musicxml"),
              os.path.join(sheets, "plain.musicxml"))
    run(["--daw", "--musicxml", "--output-dir", sheets, song], work)
    check(f"{name}: the lead sheet as without --daw",
          filecmp.cmp(os.path.join(sheets, "plain.musicxml"),
                      os.path.join(sheets, os.path.basename(song)[:-3] + ".musicxml"),
                      shallow=False))
    base = os.path.basename(song)[:-3]
    plain_midi = mido.MidiFile(song[:-3] + ".MID")
    daw_midi = mido.MidiFile(os.path.join(daw_dir, base + ".MID"))
    doc = json.loads(run(["--info", "--json", song], work)[1])
    check(f"{name}: --daw same track count", len(plain_midi.tracks) == len(daw_midi.tracks))
    numbers = [n for n, _ in listing_tracks(song[:-3] + ".SLG")]
    for index, (plain_track, daw_track) in enumerate(zip(plain_midi.tracks, daw_midi.tracks)):
        number = numbers[index]
        if number == 1:
            expected = doc["songName"]
        elif number <= 5:
            expected = f"Track {number} (CH {number - 1})"
        else:
            expected = BACKING_NAMES[number - 6]
        first = daw_track[0]
        check(f"{name} track {index + 1}: name first, at time 0",
              first.type == "track_name" and first.time == 0 and first.name == expected,
              f"{first} expected {expected!r}")
        as_text = []
        for m in daw_track[1:]:
            if m.type == "marker":
                as_text.append(mido.MetaMessage("text", text=m.text, time=m.time))
            else:
                as_text.append(m)
        check(f"{name} track {number}: the rest as without --daw", as_text == list(plain_track))
        markers = [m for m in daw_track if m.type == "marker"]
        check(f"{name} track {number}: markers only on track 1, one per Mes. text",
              len(markers) == (len([m for m in plain_track if m.type == "text" and
                                    m.text.startswith("Mes.")]) if number == 1 else 0))

    def csv(path):
        done = subprocess.run(["midicsv", path], capture_output=True, text=True,
                              errors="replace", check=True)
        return [l.split(", ", 3) for l in done.stdout.splitlines()]

    plain_csv = csv(song[:-3] + ".MID")
    daw_csv = csv(os.path.join(daw_dir, base + ".MID"))
    titles = [r for r in daw_csv if r[2] == "Title_t"]
    check(f"{name}: midicsv: a title at time 0 on every track",
          [(r[0], r[1]) for r in titles] ==
          [(str(n), "0") for n in range(1, len(daw_midi.tracks) + 1)], str(titles))
    plain_markers = [(r[0], r[1], r[3]) for r in plain_csv if r[2] == "Text_t" and
                     r[3].startswith('"Mes.')]
    daw_markers = [(r[0], r[1], r[3]) for r in daw_csv if r[2] == "Marker_t"]
    check(f"{name}: midicsv: markers at the ticks of the texts", plain_markers == daw_markers,
          f"{plain_markers[:3]} vs {daw_markers[:3]}")
    rest = [r[:2] + ["Text_t"] + r[3:] if r[2] == "Marker_t" else r
            for r in daw_csv if r[2] != "Title_t"]
    check(f"{name}: midicsv: everything else equal", rest == plain_csv)
    with open(os.path.join(daw_dir, base + ".SLG"), "rb") as data:
        daw_listing = data.read().decode("latin-1")
    check(f"{name}: listing keywords", "@NAME " in daw_listing and
          ("@MARK " in daw_listing) == bool(daw_markers))

print(f"{passed} passed, {len(failures)} failed")
sys.exit(1 if failures else 0)
