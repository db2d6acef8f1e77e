#!/usr/bin/python3
"""Every input of the fuzz corpus and of the fuzz regressions, converted with and without a lead
sheet: the same exit status and the same console lines, and where the conversion succeeds a lead
sheet that the MusicXML 4.0 schema accepts and check_score.py finds nothing wrong with.

    check_bad_songs.py TORVIN_CONVERT SCHEMA_ROOT WORK_DIR INPUT_DIR...
"""
import os
import pathlib
import shutil
import subprocess
import sys

SEPARATOR = b"\n--LB--\n"
LIBRARY = ["Intro.$LB", "Normal.$LB", "Vari.$LB", "Fill1.$LB", "Fill2.$LB", "Ending.$LB",
           "User.$LB"]


def main():
    convert, schemas, work = sys.argv[1], pathlib.Path(sys.argv[2]), pathlib.Path(sys.argv[3])
    schema = schemas / "musicxml-4.0"
    if not (schema / "musicxml.xsd").exists():
        print(f"FAIL: the MusicXML 4.0 schema is missing: no musicxml.xsd in {schema}")
        return 1
    env = dict(os.environ, XML_CATALOG_FILES=str(schema / "catalog.xml"))
    shutil.rmtree(work, ignore_errors=True)
    inputs = sorted(p for d in sys.argv[4:] for p in pathlib.Path(d).iterdir() if p.is_file())
    failures, converted, refused = [], 0, 0
    sheets = []
    for n, path in enumerate(inputs):
        pieces = path.read_bytes().split(SEPARATOR)
        # Both runs in the same folder, so that the error lines name the same files.
        folder = work / str(n)
        folder.mkdir(parents=True)
        (folder / "SONG.EX").write_bytes(pieces[0])
        for name, piece in zip(LIBRARY, pieces[1:]):
            (folder / name).write_bytes(piece)
        runs = []
        for option in ([], ["--musicxml"]):
            run = subprocess.run([convert, "--library", str(folder), *option,
                                  str(folder / "SONG.EX")], capture_output=True, timeout=60)
            runs.append((run.returncode, run.stdout, folder))
        (plain_status, plain_out, _), (status, out, folder) = runs
        if (plain_status, plain_out) != (status, out):
            failures.append(f"{path.name}: console or status differ with --musicxml")
            continue
        lead = folder / "SONG.musicxml"
        # 0 converted, 3 converted without part of its backing: both are written.
        if status not in (0, 3):
            refused += 1
            if lead.exists():
                failures.append(f"{path.name}: failed conversion left a lead sheet")
            continue
        converted += 1
        check = subprocess.run(["xmllint", "--noout", "--nonet", "--schema",
                                str(schema / "musicxml.xsd"), str(lead)],
                               capture_output=True, env=env)
        if check.returncode != 0:
            failures.append(f"{path.name}: {check.stderr.decode(errors='replace')[:300]}")
        sheets.append(str(lead))
    if sheets:
        checker = pathlib.Path(__file__).with_name("check_score.py")
        check = subprocess.run(["/usr/bin/python3", str(checker), *sheets], capture_output=True)
        if check.returncode != 0:
            failures.append(check.stdout.decode(errors="replace")[-2000:])
    for failure in failures:
        print("FAIL:", failure)
    print(f"bad songs: {len(inputs)} inputs, {converted} lead sheets valid, {refused} refused "
          f"with the conversion's own lines, {len(failures)} failures")
    return 1 if failures or not converted else 0


if __name__ == "__main__":
    sys.exit(main())
