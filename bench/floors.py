#!/usr/bin/python3
"""The speed goals as ratios, all measured in one run, and the peak memory of every input.

    bench/floors.py BUILD_DIR [--quick]

BUILD_DIR is a Release build (cmake -DCMAKE_BUILD_TYPE=Release) with the benchmarks. Whole
processes are timed with hyperfine, the commands of each ratio in turns (medians); the
in-process figures come from BUILD_DIR/bench/convert_bench (medians of repetitions). Prints
every figure and, for each goal, whether it is met. Exits 0 whatever the figures are: this is a
measurement, not a test.
"""

import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

LIMIT_KIB = 64 * 1024


def run(command, **kwargs):
    return subprocess.run(command, check=True, **kwargs)


def hyperfine_times(work, name, command, runs, warmup):
    """Wall times in seconds of runs of one command (no shell), from hyperfine."""
    out = os.path.join(work, name + ".json")
    run(["hyperfine", "-N", "--style", "none", "--warmup", str(warmup), "--runs", str(runs),
         "--export-json", out, command], stdout=subprocess.DEVNULL)
    with open(out) as f:
        return json.load(f)["results"][0]["times"]


def interleaved(work, name, commands, rounds):
    """Median wall time in seconds of each command, the commands taking turns: each round runs
    every (command, runs) of commands once, in order. The load of a shared machine changes
    within seconds; measured in turns, the commands of a ratio see the same machine."""
    times = [[] for _ in commands]
    for _ in range(rounds):
        for i, (command, runs) in enumerate(commands):
            times[i] += hyperfine_times(work, f"{name}-{i}", command, runs, 1)
    return [statistics.median(t) for t in times]


def alternating(bench, commands, runs, warmup=20):
    """Median wall time in seconds of each command (a list of arguments), the commands started
    one after the other, run by run (bench/alternate_runs): for processes of a millisecond, whose
    time moves with the machine from one hundred runs to the next."""
    argv = [os.path.join(bench, "alternate_runs"), str(runs), str(warmup)]
    for i, command in enumerate(commands):
        argv += (["--"] if i else []) + command
    result = subprocess.run(argv, check=True, stdout=subprocess.PIPE, text=True)
    return [float(line) for line in result.stdout.split()]


def peak_kib(command):
    """Peak resident memory of the process in KiB, from GNU time."""
    result = subprocess.run(["/usr/bin/time", "-f", "%M"] + command, check=True,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    return int(result.stderr.strip().splitlines()[-1])


def listing_events(listing):
    """Events written: the listing's lines but for comments and track headers (as
    convert_bench counts them)."""
    with open(listing, "rb") as f:
        return sum(1 for line in f if not line.startswith((b"%", b"@M")))


def instructions(command):
    """Instructions of the whole process in user space from perf stat (the kernel's vary with
    the page cache), or None where perf cannot count."""
    if not shutil.which("perf"):
        return None
    result = subprocess.run(["perf", "stat", "-x,", "-e", "instructions:u"] + command,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    for line in result.stderr.splitlines():
        fields = line.split(",")
        if len(fields) > 2 and fields[2].startswith("instructions") and fields[0].isdigit():
            return int(fields[0])
    return None


def largest_track_events(listing):
    """Events of the largest track of a listing: its lines but for the header and @END."""
    largest = events = 0
    with open(listing, "rb") as f:
        for line in f:
            if line.startswith((b"@Mtrk", b"@END")):
                largest, events = max(largest, events), 0
            elif not line.startswith((b"%", b"@")):
                events += 1
    return max(largest, events)


def goal(text, value, limit, higher_is_better=False):
    met = value >= limit if higher_is_better else value <= limit
    sign = ">=" if higher_is_better else "<="
    print(f"  {text}: {value:.2f} (goal {sign} {limit:g}) -> {'met' if met else 'NOT met'}")
    return met


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    build = os.path.realpath(sys.argv[1])
    quick = "--quick" in sys.argv[2:]
    convert = os.path.join(build, "torvin-convert")
    bench = os.path.join(build, "bench")
    rounds = 2 if quick else 6
    work = tempfile.mkdtemp(prefix="torvin-floors-")
    try:
        inputs = os.path.join(work, "in")
        run([os.path.join(bench, "bench_inputs"), inputs])
        names = sorted(os.listdir(inputs))

        # In-process figures.
        report = os.path.join(work, "bench.json")
        # Repetitions in random order across the benchmarks, so that the per-event ratios
        # compare benchmarks measured over the same stretch of time.
        run([os.path.join(bench, "convert_bench"),
             "--benchmark_repetitions=" + ("2" if quick else "8"),
             "--benchmark_enable_random_interleaving=true",
             "--benchmark_report_aggregates_only=true", "--benchmark_out=" + report,
             "--benchmark_out_format=json"], stdout=subprocess.DEVNULL)
        with open(report) as f:
            medians = {b["run_name"]: b for b in json.load(f)["benchmarks"]
                       if b.get("aggregate_name") == "median"}

        def ms(name):
            return medians[name]["real_time"]  # every benchmark reports milliseconds

        # Whole processes: the dense song beside its I/O floor and beside mma.
        dense = os.path.join(inputs, "dense999")
        run([convert, "--library", dense, os.path.join(dense, "SONG.EX")],
            stdout=subprocess.DEVNULL)
        mid_bytes = os.path.getsize(os.path.join(dense, "SONG.MID"))
        slg_bytes = os.path.getsize(os.path.join(dense, "SONG.SLG"))
        dense_command = f"{convert} --library {dense} {dense}/SONG.EX"
        dense_s, dense_floor_s = interleaved(work, "dense", [
            (dense_command, 5),
            (f"{bench}/io_floor {dense}/SONG.EX {dense} {dense}/FLOOR {mid_bytes} {slg_bytes}",
             5)],
            rounds)

        dump = os.path.join(inputs, "dump100k")
        run([convert, os.path.join(dump, "SONG.EX")], stdout=subprocess.DEVNULL)
        dump_s, dump_floor_s = interleaved(work, "dump", [
            (f"{convert} {dump}/SONG.EX", 5),
            (f"{bench}/io_floor {dump}/SONG.EX - {dump}/FLOOR "
             f"{os.path.getsize(dump + '/SONG.MID')} {os.path.getsize(dump + '/SONG.SLG')}", 5)],
            rounds)

        # The batch with -j 1 as a whole process, beside io_floor doing the same 1,000 reads and
        # 2,000 outputs in one process.
        batch = os.path.join(inputs, "batch")
        songs = sorted(n for n in os.listdir(batch) if n.endswith(".EX"))
        batch_files = [os.path.join(batch, s) for s in songs]
        run([convert, "-j", "1", "--library", batch] + batch_files, stdout=subprocess.DEVNULL)
        floor_args = []
        for f in batch_files:
            base = f[:-3]
            floor_args += [f, batch, base + "-FLOOR", str(os.path.getsize(base + ".MID")),
                           str(os.path.getsize(base + ".SLG"))]
        batch_command = work + "/batch.sh"
        with open(batch_command, "w") as f:
            f.write("#!/bin/sh\nexec " + " ".join([convert, "-j", "1", "--library", batch] +
                                                   batch_files) + " >/dev/null\n")
        floor_command = work + "/batch-floor.sh"
        with open(floor_command, "w") as f:
            f.write("#!/bin/sh\nexec " + " ".join([bench + "/io_floor"] + floor_args) + "\n")
        os.chmod(batch_command, 0o755)
        os.chmod(floor_command, 0o755)
        batch_s, batch_floor_s = interleaved(work, "batch", [(batch_command, 2),
                                                             (floor_command, 2)], rounds)

        # One song of the batch in a folder of 10 files and in one of 10,000: a conversion lists
        # its folder only after an earlier one died holding its lock.
        for files in (10, 10000):
            folder = os.path.join(work, f"folder{files}")
            os.makedirs(folder)
            for name in os.listdir(batch):
                if name.endswith(".$LB"):
                    shutil.copy(os.path.join(batch, name), folder)
            shutil.copy(os.path.join(batch, songs[0]), os.path.join(folder, "SONG.EX"))
            run([convert, "--library", folder, folder + "/SONG.EX"], stdout=subprocess.DEVNULL)
            for i in range(files - len(os.listdir(folder))):
                open(os.path.join(folder, f"OTHER{i:05}.EX"), "w").close()
        small, large = interleaved(work, "folder", [
            (f"{convert} --library {work}/folder{n} {work}/folder{n}/SONG.EX", 20)
            for n in (10, 10000)], rounds)

        chart = os.path.join(work, "chart.mma")
        chords = ["C", "Am", "F", "G7", "Dm7", "G7", "Em7", "A7"]
        with open(chart, "w") as f:
            f.write("Tempo 120\nGroove 8Beat\n")
            for bar in range(1, 1000):
                f.write(f"{bar} {chords[bar % 8]}\n")
        # mma in turns with the dense song (one run of mma, then five of the song): the ratio
        # is of the two medians.
        mma_s = mma_dense_s = None
        if shutil.which("mma"):
            mma_s, mma_dense_s = interleaved(work, "mma", [
                (f"mma -w -m 2000 -f {work}/chart.mid {chart}", 1), (dense_command, 5)],
                3 if quick else 6)

        empty = os.path.join(bench, "empty_program")
        streams = os.path.join(bench, "empty_streams_program")
        version_s, empty_s, streams_s = alternating(
            bench, [[convert, "--version"], [empty], [streams]], 100 if quick else 1000)

        peaks = {}
        limits = {}
        for name in names:
            d = os.path.join(inputs, name)
            files = [os.path.join(d, s) for s in songs] if name == "batch" else [d + "/SONG.EX"]
            peaks[name] = peak_kib([convert, "--library", d] + files)
            listing = files[0][:-3] + ".SLG"
            limits[name] = LIMIT_KIB + 8 * largest_track_events(listing) / 1024
        peaks["startup (--version)"] = peak_kib([convert, "--version"])
        limits["startup (--version)"] = LIMIT_KIB

        # Instructions per written event (deterministic, unlike times) of every single-song
        # input, whole processes.
        per_event = {}
        for name in names:
            if name == "batch":
                continue
            d = os.path.join(inputs, name)
            count = instructions([convert, "--library", d, d + "/SONG.EX"])
            if count is not None:
                per_event[name] = count / listing_events(d + "/SONG.SLG")

        print("In process (convert_bench, medians, ms):")
        for name, b in medians.items():
            counters = ""
            if "per_event" in b:
                counters = f"  {b['events']:.0f} events, {b['per_event'] * 1e9:.0f} ns per event"
            print(f"  {name:<85} {b['real_time']:9.2f}{counters}")
        print("Whole processes (hyperfine, medians):")
        print(f"  torvin-convert, dense 999-measure song   {dense_s * 1e3:8.2f} ms")
        print(f"  its I/O floor (io_floor)                  {dense_floor_s * 1e3:8.2f} ms")
        print(f"  torvin-convert, 100,000-event dump       {dump_s * 1e3:8.2f} ms")
        print(f"  its I/O floor (io_floor)                  {dump_floor_s * 1e3:8.2f} ms")
        if mma_s is not None:
            print(f"  mma, 999-bar chart, 8Beat                 {mma_s * 1e3:8.2f} ms")
            print(f"  torvin-convert, dense song, in turns with mma {mma_dense_s * 1e3:6.2f} ms")
        print(f"  torvin-convert -j 1, batch of 1,000 songs {batch_s * 1e3:8.2f} ms")
        print(f"  its I/O floor (io_floor)                  {batch_floor_s * 1e3:8.2f} ms")
        print(f"  one 8-measure song, folder of 10 files    {small * 1e3:8.3f} ms")
        print(f"  the same, folder of 10,000 files          {large * 1e3:8.3f} ms")
        print(f"  torvin-convert --version                  {version_s * 1e3:8.3f} ms")
        print(f"  empty C++ program                         {empty_s * 1e3:8.3f} ms")
        print(f"  empty C++ program with <iostream>         {streams_s * 1e3:8.3f} ms")
        if per_event:
            print("Instructions per written event (whole process, perf stat):")
            for name, count in per_event.items():
                print(f"  {name:<22} {count:8.0f}")
        print("Peak resident memory (whole torvin-convert process, GNU time), and its limit: 64 "
              "MiB and 8 bytes an event of the largest track:")
        for name, kib in peaks.items():
            verdict = "ok" if kib < limits[name] else "ABOVE"
            print(f"  {name:<22} {kib / 1024:7.1f} MiB  limit {limits[name] / 1024:5.1f}  {verdict}")

        print("Goals:")
        if mma_s is not None:
            goal("mma time / dense song time (whole processes)", mma_s / mma_dense_s, 50, True)
        else:
            print("  mma not installed: that ratio is not measured")
        goal("dense song / its I/O floor (whole processes)", dense_s / dense_floor_s, 2.5)
        print("    (in process: "
              f"{ms('BM_ConvertSong/999') / ms('BM_FloorSong/999'):.2f})")
        goal("100,000-event dump / BM_FloorDump (in process)",
             ms("BM_ConvertDump/100000") / ms("BM_FloorDump/100000"), 2)
        print(f"    (whole processes: {dump_s / dump_floor_s:.2f})")
        goal("batch of 1,000 songs, -j 1 / its I/O floor (whole processes)",
             batch_s / batch_floor_s, 2)
        print("    (in process: "
              f"{ms('BM_ConvertBatch1000SmallSongs') / ms('BM_FloorBatch1000SmallSongs'):.2f})")
        goal("song in a folder of 10,000 files / in a folder of 10", large / small, 1.2)
        goal("torvin-convert --version / empty program", version_s / empty_s, 1.5)
        print(f"    (the empty program with <iostream> / the empty program: {streams_s / empty_s:.2f};"
              f" --version / it: {version_s / streams_s:.2f})")
        dense_per_event = medians["BM_ConvertSong/999"]["per_event"]
        for name, b in medians.items():
            if name.startswith("ConvertInput/") and "reference" not in name:
                goal(f"{name[13:]} per event / dense song's", b["per_event"] / dense_per_event, 2)
        if "dense999" in per_event:
            for name, count in per_event.items():
                if name != "dense999" and "reference" not in name:
                    goal(f"{name} instructions per event / dense song's",
                         count / per_event["dense999"], 2)
        goal("largest peak memory / its limit", max(peaks[n] / limits[n] for n in peaks), 1)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
