#!/usr/bin/python3
"""Two builds of torvin-convert side by side on the benchmark inputs, whole processes:

    bench/before_after.py BUILD_DIR OLD_CONVERT [NEW_CONVERT] [--runs N] [--only NAME,...]

BUILD_DIR is a Release build of this tree (its bench/bench_inputs writes the inputs and its
bench/io_floor is the floor); NEW_CONVERT defaults to BUILD_DIR/torvin-convert. For every
input: instructions of the whole process (valgrind --tool=callgrind), median wall time
(hyperfine), peak resident memory (GNU time) of each build, whether both wrote the same .MID and
.SLG bytes, and the I/O floor (reading the .EX files once and writing outputs of the same sizes
from memory, as a process). Prints a Markdown table.
"""

import concurrent.futures
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

INPUTS = ["dense999", "dump100k", "batch", "a-long-patterns", "a-reference", "b-five-four",
          "b-reference", "c-shared-region", "d-empty-blocks"]


def exchange_files(d):
    return sorted(os.path.join(d, n) for n in os.listdir(d) if n.endswith(".EX"))


def command(convert, d):
    return [convert, "--library", d] + exchange_files(d)


def instructions(cmd):
    with tempfile.NamedTemporaryFile(prefix="callgrind-") as out:
        result = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out.name]
                                + cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                text=True, check=True)
    return int(re.search(r"Collected : (\d+)", result.stderr).group(1))


def wall(work, name, cmds, runs):
    out = os.path.join(work, name + ".json")
    subprocess.run(["hyperfine", "-N", "--style", "none", "--warmup", "1", "--min-runs",
                    str(runs), "--max-runs", str(runs), "--export-json", out] +
                   [" ".join(c) for c in cmds], check=True, stdout=subprocess.DEVNULL)
    with open(out) as f:
        return [r["median"] for r in json.load(f)["results"]]


def peak_kib(cmd):
    result = subprocess.run(["/usr/bin/time", "-f", "%M"] + cmd, check=True,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    return int(result.stderr.strip().splitlines()[-1])


def outputs_digest(d):
    digest = hashlib.sha256()
    for ex in exchange_files(d):
        for ext in (".MID", ".SLG"):
            with open(ex[:-3] + ext, "rb") as f:
                digest.update(f.read())
    return digest.hexdigest()


def floor_command(build, d):
    cmd = [os.path.join(build, "bench", "io_floor")]
    for ex in exchange_files(d):
        base = ex[:-3]
        cmd += [ex, base + "-FLOOR", str(os.path.getsize(base + ".MID")),
                str(os.path.getsize(base + ".SLG"))]
    return cmd


def main():
    args = sys.argv[1:]
    runs = 10
    only = INPUTS
    if "--runs" in args:
        i = args.index("--runs")
        runs = int(args[i + 1])
        del args[i:i + 2]
    if "--only" in args:
        i = args.index("--only")
        only = args[i + 1].split(",")
        del args[i:i + 2]
    if len(args) < 2:
        sys.exit(__doc__)
    build = os.path.realpath(args[0])
    old = os.path.realpath(args[1])
    new = os.path.realpath(args[2]) if len(args) > 2 else os.path.join(build, "torvin-convert")
    work = tempfile.mkdtemp(prefix="torvin-before-after-")
    try:
        rows = {}
        for name in only:
            d = {side: os.path.join(work, side, name) for side in ("old", "new")}
            for side in d:
                subprocess.run([os.path.join(build, "bench", "bench_inputs"),
                                os.path.join(work, side), name], check=True)
            row = rows[name] = {}
            for side, convert in (("old", old), ("new", new)):
                subprocess.run(command(convert, d[side]), check=True, stdout=subprocess.DEVNULL)
                row[side + "_digest"] = outputs_digest(d[side])
                row[side + "_kib"] = peak_kib(command(convert, d[side]))
            row["old_s"], row["new_s"], row["floor_s"] = wall(
                work, name, [command(old, d["old"]), command(new, d["new"]),
                             floor_command(build, d["new"])], runs)
            print(f"{name}: timed", file=sys.stderr)
        # Instruction counts do not depend on the load: all of them at once.
        with concurrent.futures.ThreadPoolExecutor(max_workers=6) as pool:
            jobs = {}
            for name in only:
                for side, convert in (("old", old), ("new", new)):
                    d = os.path.join(work, side, name)
                    jobs[(name, side)] = pool.submit(instructions, command(convert, d))
                jobs[(name, "floor")] = pool.submit(
                    instructions, floor_command(build, os.path.join(work, "new", name)))
            for (name, side), job in jobs.items():
                rows[name][side + "_ir"] = job.result()

        print("| input | instructions before | after | floor | wall before | after | floor "
              "| peak before | after | same bytes |")
        print("|---|---:|---:|---:|---:|---:|---:|---:|---:|---|")
        for name, r in rows.items():
            print(f"| {name} | {r['old_ir'] / 1e6:,.1f} M | {r['new_ir'] / 1e6:,.1f} M "
                  f"| {r['floor_ir'] / 1e6:,.1f} M "
                  f"| {r['old_s'] * 1e3:,.1f} ms | {r['new_s'] * 1e3:,.1f} ms "
                  f"| {r['floor_s'] * 1e3:,.1f} ms "
                  f"| {r['old_kib'] / 1024:.1f} MiB | {r['new_kib'] / 1024:.1f} MiB "
                  f"| {'yes' if r['old_digest'] == r['new_digest'] else 'NO'} |")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
