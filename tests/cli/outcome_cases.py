"""What the command line says of each outcome, and what it leaves: a table of causes with the
exact console line and standard-error line of each, the exit status of every outcome and their
precedence, a salvaged capture, a process started with closed standard streams or under
limits, a lock another process holds, and a batch stopped by a signal.

Causes that need another user (permissions do not stop root) run as nobody when the test runs
as root; those that need a mount (a read-only folder, a full disk) run only as root.

    outcome_cases.py TORVIN_CONVERT MAKE_FIXTURES DEMO_DIR WORK_DIR
"""
import fcntl
import json
import os
import resource
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import time

convert_built, make_fixtures, demo, work_root = (os.path.abspath(a) for a in sys.argv[1:5])
ROOT = os.geteuid() == 0
NOBODY = 65534
PROGRAM = "torvin-convert: "
failures = []
passed = 0


def check(description, condition, detail=""):
    global passed
    if condition:
        passed += 1
    else:
        failures.append(description)
        print(f"FAIL: {description}" + (f"\n{detail}" if detail else ""))


# Everything happens in a folder that another user can reach, with a copy of the program.
shutil.rmtree(work_root, ignore_errors=True)
os.makedirs(work_root)
work = tempfile.mkdtemp(prefix="torvin-outcomes-")
os.chmod(work, 0o755)
convert = os.path.join(work, "torvin-convert")
shutil.copy(convert_built, convert)
os.chmod(convert, 0o755)


def run(args, cwd, as_nobody=False, limits=(), close_streams=False, timeout=120, env=None):
    """Exit status, standard output and standard error of one run."""
    command = [convert] + args
    if as_nobody and ROOT:
        command = ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups",
                   "--"] + command

    def prepare():
        for limit, value in limits:
            resource.setrlimit(limit, (value, value))
        if close_streams:
            os.close(1)
            os.close(2)

    done = subprocess.run(command, cwd=cwd, capture_output=not close_streams, text=True,
                          timeout=timeout, preexec_fn=prepare, errors="replace",
                          env=dict(os.environ, **(env or {})))
    return done.returncode, done.stdout or "", done.stderr or ""


def song_dir(name, library=True, writable=False):
    """A folder with the demo song, and its library unless told."""
    path = os.path.join(work, name)
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    for entry in os.listdir(demo):
        if library or entry.upper().endswith(".EX"):
            shutil.copy(os.path.join(demo, entry), path)
    os.chmod(path, 0o777 if writable else 0o755)
    for entry in os.listdir(path):
        os.chmod(os.path.join(path, entry), 0o644)
    return path


def read(path):
    with open(path, "rb") as data:
        return data.read()


# The demo converted whole, and without its library: what every other run is compared with.
whole = song_dir("whole")
status, whole_out, _ = run(["DEMO.EX"], whole)
check("the demo converts: exit 0", status == 0)
whole_midi, whole_listing = read(os.path.join(whole, "DEMO.MID")), read(os.path.join(whole, "DEMO.SLG"))
nolib = song_dir("nolib", library=False)
status, nolib_out, nolib_err = run(["DEMO.EX"], nolib)
check("the demo without its library: exit 3", status == 3, nolib_err)
nolib_midi = read(os.path.join(nolib, "DEMO.MID"))
check("without its library the demo loses its backing", len(nolib_midi) < len(whole_midi))


# ---- The table: cause -> console line -> standard-error line.
class Mount:
    """A tmpfs, or a folder bound read-only onto itself, for as long as the case runs."""

    def __init__(self, path, options):
        self.path, self.options = path, options

    def __enter__(self):
        if self.options == "ro":
            subprocess.run(["mount", "--bind", self.path, self.path], check=True)
            subprocess.run(["mount", "-o", "remount,ro,bind", self.path], check=True)
        else:
            subprocess.run(["mount", "-t", "tmpfs", "-o", self.options, "tmpfs", self.path],
                           check=True)
        return self

    def __exit__(self, *exc):
        subprocess.run(["umount", self.path], check=True)


def make_fifo(path):
    os.mkfifo(path)


def make_socket(path):
    listener = socket.socket(socket.AF_UNIX)
    listener.bind(path)
    listener.close()


def make_device(path):
    os.mknod(path, 0o666 | stat.S_IFCHR, os.makedev(1, 3))


def make_dir(path):
    os.mkdir(path)


def missing(path):
    pass


normal_cost = ("section Normal plays no backing (10 measures from measure 3 on), and those "
               "measures take the lengths the song alone gives, so bar lines from measure 3 on "
               "may not fit the recording")

# name, what stands where (relative to the song folder), extra arguments, as nobody, needs root
# (a mount or a device), limits, exit status, last console line, standard-error line.
cases = [
    ("output folder without write permission", [("out", "dir-555")],
     ["--output-dir", "out"], True, False, (), 1,
     "Error: creating out/DEMO.MID failed: Permission denied",
     f"{PROGRAM}DEMO.EX: creating out/DEMO.MID failed: Permission denied"),
    ("read-only folder", [("ro", "mount-ro")], ["--output-dir", "ro"], False, True, (), 1,
     "Error: creating ro/DEMO.MID failed: Read-only file system",
     f"{PROGRAM}DEMO.EX: creating ro/DEMO.MID failed: Read-only file system"),
    ("full disk", [("full", "mount-tmpfs-8k")], ["--output-dir", "full"], False, True, (), 1,
     "Error: writing full/DEMO.MID failed: No space left on device",
     f"{PROGRAM}DEMO.EX: writing full/DEMO.MID failed: No space left on device"),
    ("file size limit", [], [], False, False, ((resource.RLIMIT_FSIZE, 4096),), 1,
     "Error: writing DEMO.MID failed: File too large",
     f"{PROGRAM}DEMO.EX: writing DEMO.MID failed: File too large"),
    ("a directory at the .MID", [("DEMO.MID", make_dir)], [], False, False, (), 1,
     "Error: replacing DEMO.MID failed: it is a directory",
     f"{PROGRAM}DEMO.EX: replacing DEMO.MID failed: it is a directory"),
    ("a named pipe at the .SLG", [("DEMO.SLG", make_fifo)], [], False, False, (), 1,
     "Error: replacing DEMO.SLG failed: it is a named pipe",
     f"{PROGRAM}DEMO.EX: replacing DEMO.SLG failed: it is a named pipe"),
    ("a socket at the .MID", [("DEMO.MID", make_socket)], [], False, False, (), 1,
     "Error: replacing DEMO.MID failed: it is a socket",
     f"{PROGRAM}DEMO.EX: replacing DEMO.MID failed: it is a socket"),
    ("a device at the .MID", [("DEMO.MID", make_device)], [], False, True, (), 1,
     "Error: replacing DEMO.MID failed: it is a device",
     f"{PROGRAM}DEMO.EX: replacing DEMO.MID failed: it is a device"),
    ("a directory at the exchange file's name", [("DEMO.EX", "replace-dir")], [], False, False,
     (), 1, "SYXDMP File Not Found!", f"{PROGRAM}DEMO.EX: cannot be opened: it is a directory"),
    ("a named pipe at the exchange file's name", [("DEMO.EX", "replace-fifo")], [], False, False,
     (), 1, "SYXDMP File Not Found!", f"{PROGRAM}DEMO.EX: cannot be opened: it is a named pipe"),
    ("an exchange file that may not be read", [("DEMO.EX", "mode-000")], [], True, False, (), 1,
     "SYXDMP File Not Found!", f"{PROGRAM}DEMO.EX: cannot be opened: Permission denied"),
    ("a library file that may not be read", [("Normal.$LB", "mode-000")], [], True, False, (), 3,
     "Complete!", f"{PROGRAM}DEMO.EX: <dir>/Normal.$LB cannot be read: Permission denied; "
     + normal_cost),
    ("a directory at a library file's name", [("Normal.$LB", "replace-dir")], [], False, False,
     (), 3, "Complete!", f"{PROGRAM}DEMO.EX: <dir>/Normal.$LB cannot be read: it is a "
     "directory; " + normal_cost),
    ("a library file that is not there", [("Normal.$LB", "remove")], [], False, False, (), 3,
     "Complete!", f"{PROGRAM}DEMO.EX: <dir>/Normal.$LB not found; " + normal_cost),
]
for (name, planted, extra, as_nobody, needs_root, limits, expected_status, console_line,
     error_line) in cases:
    if needs_root and not ROOT:
        print(f"skipped, needs root for a mount or a device: {name}")
        continue
    folder = song_dir("case", writable=True)
    with open(os.path.join(folder, "DEMO.MID"), "wb") as old:
        old.write(b"old MIDI")
    mounts = []
    for target, how in planted:
        path = os.path.join(folder, target)
        if callable(how):
            if os.path.exists(path):
                os.remove(path)
            how(path)
        elif how == "dir-555":
            os.mkdir(path)
            os.chmod(path, 0o555)
        elif how.startswith("mount-"):
            os.mkdir(path)
            mounts.append(Mount(path, "ro" if how == "mount-ro" else "size=8k"))
        elif how == "replace-dir":
            os.remove(path)
            os.mkdir(path)
        elif how == "replace-fifo":
            os.remove(path)
            os.mkfifo(path)
        elif how == "mode-000":
            os.chmod(path, 0)
        elif how == "remove":
            os.remove(path)
    before = sorted(os.listdir(folder))
    for mount in mounts:
        mount.__enter__()
    try:
        status, out, err = run(extra + ["DEMO.EX"], folder, as_nobody=as_nobody, limits=limits)
        left = {m.path: sorted(os.listdir(m.path)) for m in mounts}
    finally:
        for mount in mounts:
            mount.__exit__()
    error_line = error_line.replace("<dir>", folder)
    last = out.splitlines()[-1] if out else ""
    check(f"{name}: exit status {status}, expected {expected_status}", status == expected_status,
          err)
    check(f"{name}: console line", last == console_line, f"{last!r}\nexpected {console_line!r}")
    check(f"{name}: standard-error line", error_line in err.splitlines(),
          f"{err}expected {error_line!r}")
    check(f"{name}: standard error names no temporary file", "$MI-" not in err and
          "$SL-" not in err and ".$LK" not in err, err)
    after = sorted(os.listdir(folder))
    if expected_status == 1:
        check(f"{name}: nothing left or changed", after == before and
              all(not names for names in left.values()), f"{before} -> {after}, {left}")
        if os.path.isfile(os.path.join(folder, "DEMO.MID")):
            check(f"{name}: the old .MID stays", read(os.path.join(folder, "DEMO.MID")) ==
                  b"old MIDI")
    else:
        check(f"{name}: the outputs and nothing else", after == sorted(set(before) |
              {"DEMO.MID", "DEMO.SLG"}), f"{before} -> {after}")
        check(f"{name}: the console line of a missing file",
              "Pattern[Normal] Not Exist!" in out.splitlines(), out)
    shutil.rmtree(folder, ignore_errors=True)


# ---- Exit statuses and their precedence, and the summary.
fixtures = os.path.join(work, "fixtures")
os.makedirs(fixtures)
subprocess.run([make_fixtures, fixtures], check=True, capture_output=True)
with open(os.path.join(fixtures, "BAD.EX"), "w") as bad:
    bad.write("not an exchange file\n")
shutil.copy(os.path.join(demo, "DEMO.EX"), os.path.join(fixtures, "NOLIB.EX"))
mixes = [
    ("every file whole", ["PLAIN.EX", "TRACKS.EX"], 0, "2 converted, 0 failed"),
    ("one without part of its backing", ["TRACKS.EX", "NOLIB.EX"], 3,
     "1 converted, 1 without part of its backing (NOLIB.EX: Intro.$LB, Normal.$LB, Vari.$LB, "
     "Fill1.$LB, Fill2.$LB, Ending.$LB, User.$LB missing), 0 failed"),
    ("one incomplete, one failed", ["NOLIB.EX", "BAD.EX"], 1,
     "0 converted, 1 without part of its backing (NOLIB.EX: Intro.$LB, Normal.$LB, Vari.$LB, "
     "Fill1.$LB, Fill2.$LB, Ending.$LB, User.$LB missing), 1 failed: BAD.EX (not an exchange "
     "file)"),
    ("one not found", ["TRACKS.EX", "GONE.EX"], 1, "1 converted, 1 failed: GONE.EX (not found)"),
]
for name, files, expected_status, summary in mixes:
    # NOLIB.EX has only the fixtures' Normal.$LB beside it: look for its library where there
    # is none.
    args = ["--library", os.path.join(work, "nolib")] if "NOLIB.EX" in files else []
    status, out, err = run(args + files, fixtures)
    check(f"{name}: exit status {status}, expected {expected_status}", status == expected_status,
          err)
    check(f"{name}: summary", err.splitlines()[-1] == PROGRAM + summary, err.splitlines()[-1])

status, out, err = run(["--info", "--json", "--library", os.path.join(work, "nolib"), "NOLIB.EX",
                        "TRACKS.EX", "BAD.EX", "GONE.EX"], fixtures)
results = [json.loads(line)["result"] for line in out.splitlines()]
check("--info --json names every outcome", results == ["incomplete", "ok",
                                                        "not an exchange file", "not found"],
      out)
check("--info exit status: a failure comes before an incomplete file", status == 1)
doc = json.loads(out.splitlines()[0])
check("--info --json: the sections without backing",
      [s["section"] for s in doc["song"]["sectionsWithoutBacking"]] ==
      ["Intro", "Normal", "Fill1", "Vari", "Fill2", "User", "Ending"], out)
status, _, _ = run(["--info", "--library", os.path.join(work, "nolib"), "NOLIB.EX"], fixtures)
check("--info of a song without its library: exit 3", status == 3)

# A dump with no sequence track and no song says so, and converts.
empty = os.path.join(work, "empty")
os.makedirs(empty)
shutil.copy(os.path.join(fixtures, "PLAIN.EX"), empty)
status, out, err = run(["PLAIN.EX"], empty)
check("empty dump: exit 0 and a line", status == 0 and err.splitlines() == [
    f"{PROGRAM}PLAIN.EX: holds no sequence track and no song: the outputs hold the conductor "
    "track alone"], err)

# Bad usage.
for name, args, text in [
    ("--musicxml with --mxl", ["--musicxml", "--mxl", "PLAIN.EX"], "--musicxml and --mxl"),
    ("two files of one output base", ["PLAIN.EX", "plain.ex"],
     "PLAIN.EX and plain.ex would write the same outputs"),
    ("the same file twice", ["PLAIN.EX", "./PLAIN.EX"],
     "PLAIN.EX and ./PLAIN.EX would write the same outputs"),
    ("--salvage with --info", ["--info", "--salvage", "PLAIN.EX"], "--info writes nothing"),
]:
    status, out, err = run(args, fixtures)
    check(f"{name}: bad usage, exit 2", status == 2 and out == "", err)
    check(f"{name}: says why", err.startswith(PROGRAM) and text in err.splitlines()[0], err)


# ---- A damaged capture: refused with where it ends, or salvaged with what was kept.
damaged = song_dir("damaged", writable=True)
with open(os.path.join(damaged, "DEMO.EX"), "wb") as cut:
    cut.write(read(os.path.join(demo, "DEMO.EX"))[:2000])
status, out, err = run(["DEMO.EX"], damaged)
check("cut capture: exit 1", status == 1, err)
check("cut capture: the console line says where it ends", out.splitlines()[-1] ==
      "Error: reading DEMO.EX failed: the exchange file ends inside block 4 (file offset 1637)",
      out)
check("cut capture: standard error offers the salvage", err.splitlines() == [
    f"{PROGRAM}DEMO.EX: the exchange file ends inside block 4 (file offset 1637); --salvage "
    "converts what it holds"], err)
status, out, err = run(["--salvage", "DEMO.EX"], damaged)
check("salvage: exit 3", status == 3, err)
check("salvage: what was kept and dropped", err.splitlines() == [
    f"{PROGRAM}DEMO.EX: salvaged: the exchange file ends inside block 4 (file offset 1637); "
    "kept track 2 (CH 1); dropped from dump offset 634 on: track 3 (CH 2), cut short, and all "
    "after it"], err)
check("salvage: one sequence track and no song", read(os.path.join(damaged, "DEMO.MID"))[10:12]
      == b"\x00\x02")


# ---- Closed standard streams: no output takes their place.
for name, folder, reference in [("whole", whole, whole_midi), ("without library", nolib,
                                                                 nolib_midi)]:
    target = song_dir("closed", library=folder == whole, writable=True)
    status, _, _ = run(["DEMO.EX"], target, close_streams=True)
    check(f"closed standard streams, {name}: exit status", status == (0 if folder == whole else 3))
    check(f"closed standard streams, {name}: the .MID as it is otherwise",
          read(os.path.join(target, "DEMO.MID")) == reference)

# A reader's lock on the input stalls nothing.
reader = song_dir("reader", writable=True)
with open(os.path.join(reader, "DEMO.EX"), "rb") as held:
    fcntl.flock(held, fcntl.LOCK_SH)
    started = time.monotonic()
    status, _, _ = run(["DEMO.EX"], reader, timeout=30)
    check("a shared lock on the exchange file: converted at once",
          status == 0 and time.monotonic() - started < 10)

# A conversion that waits for another says so after a second, and goes on when it may.
waiting = song_dir("waiting", writable=True)
lock = open(os.path.join(waiting, "DEMO.$LK"), "w")
fcntl.flock(lock, fcntl.LOCK_EX)
child = subprocess.Popen([convert, "DEMO.EX"], cwd=waiting, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, text=True)
time.sleep(2.5)
check("waiting: still waiting while the lock is held", child.poll() is None)
os.remove(os.path.join(waiting, "DEMO.$LK"))  # as a holder does before it lets go
lock.close()
out, err = child.communicate(timeout=60)
check("waiting: says so, once", err.splitlines() == [
    f"{PROGRAM}DEMO.EX: waiting: another conversion of DEMO is writing it"], err)
check("waiting: then converts", child.returncode == 0 and
      read(os.path.join(waiting, "DEMO.MID")) == whole_midi)
check("waiting: the lock goes with it", not os.path.exists(os.path.join(waiting, "DEMO.$LK")))


# ---- Limits: open files and threads under -j.
batch = os.path.join(work, "batch")
os.makedirs(batch)
names = []
for i in range(40):
    name = f"S{i:02d}"
    folder = os.path.join(batch, name)
    shutil.copytree(whole, folder, ignore=shutil.ignore_patterns("*.MID", "*.SLG"))
    names.append(f"{name}/DEMO.EX")


def batch_outputs():
    return {n: read(os.path.join(batch, n[:-3] + ".MID")) for n in names}


one = run(["-j", "1"] + names, batch)
reference = batch_outputs()
check("batch: every song whole", one[0] == 0 and all(v == whole_midi for v in reference.values()))
for name, args, limits, as_nobody, note in [
    ("-j 8 with 64 open files at most", ["-j", "8"], ((resource.RLIMIT_NOFILE, 64),), False,
     None),
    ("-j 8 with no thread to be had", ["-j", "8"], ((resource.RLIMIT_NPROC, 1),), True,
     f"{PROGRAM}-j 8: no thread could be started (Resource temporarily unavailable): converting "
     "one file at a time"),
]:
    if as_nobody and not ROOT:
        # A limit of one process would stop this user's next program, not only its threads.
        print(f"skipped, needs root to run as another user: {name}")
        continue
    for n in names:
        os.remove(os.path.join(batch, n[:-3] + ".MID"))
    if as_nobody:
        subprocess.run(["chmod", "-R", "a+rwX", batch], check=True)
    # Under LeakSanitizer the leak check at exit needs a thread of its own.
    status, out, err = run(args + names, batch, limits=limits, as_nobody=as_nobody,
                           env={"ASAN_OPTIONS": "detect_leaks=0"})
    check(f"{name}: exit status and standard output as -j 1", (status, out) == one[:2],
          f"{status}\n{err[-2000:]}")
    check(f"{name}: every output as -j 1", batch_outputs() == reference)
    errors = err.splitlines()
    if note:
        check(f"{name}: says so", note in errors, err)
        errors.remove(note)
    check(f"{name}: standard error as -j 1", "\n".join(errors) + "\n" == one[2], err[-2000:])

# A batch stopped while it waits: the summary says what was converted and what not.
stopped = os.path.join(work, "stopped")
os.makedirs(stopped)
for name in ["A", "B", "C", "D", "E"]:
    shutil.copy(os.path.join(fixtures, "TRACKS.EX"), os.path.join(stopped, name + ".EX"))
lock = open(os.path.join(stopped, "C.$LK"), "w")
fcntl.flock(lock, fcntl.LOCK_EX)
child = subprocess.Popen([convert, "A.EX", "B.EX", "C.EX", "D.EX", "E.EX"], cwd=stopped,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
deadline = time.monotonic() + 30
while not os.path.exists(os.path.join(stopped, "B.MID")) and time.monotonic() < deadline:
    time.sleep(0.05)
time.sleep(0.3)
child.send_signal(signal.SIGINT)
out, err = child.communicate(timeout=60)
lock.close()
check("stopped batch: exit 130", child.returncode == 130, err)
check("stopped batch: the summary", err.splitlines()[-1] ==
      f"{PROGRAM}stopped by SIGINT: 2 converted (A.EX, B.EX), 1 not converted (C.EX), 2 not "
      "started (D.EX, E.EX)", err)
check("stopped batch: the interrupted file's line", out.splitlines()[-1] ==
      "Error: converting C.EX failed: interrupted", out)

shutil.rmtree(work, ignore_errors=True)
print(f"{passed} passed, {len(failures)} failed")
sys.exit(1 if failures else 0)
