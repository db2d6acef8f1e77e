#!/usr/bin/env python3
"""Fails when a source file under src/ includes a header of an area above its own or beside it,
or when the core or songfile/ includes Qt.

    check_includes.py SRC_DIR
"""
import pathlib
import re
import sys

# Each area and the areas below it that it may include.
BELOW = {
    "io": set(),
    "midi": {"io"},
    "dump": {"midi", "io"},
    "song": {"io"},
    "backing": {"song", "dump", "midi", "io"},
    "notation": {"backing", "song", "dump", "midi", "io"},
    "convert": {"notation", "backing", "song", "dump", "midi", "io"},
}
CORE = set(BELOW)
# A MIDI file read back, as the viewer and the web page show it: beside the core, which never
# includes it.
BELOW["songfile"] = {"midi", "io"}
NO_QT = CORE | {"songfile"}
for top in ("cli", "app"):
    BELOW[top] = set(CORE)
for top in ("view", "web"):
    BELOW[top] = CORE | {"songfile"}

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]')


def main():
    src = pathlib.Path(sys.argv[1])
    problems = []
    checked = 0
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cpp") or not path.is_file():
            continue
        area = path.relative_to(src).parts[0]
        if area not in BELOW:
            problems.append(f"{path.relative_to(src)}: not in a known area")
            continue
        checked += 1
        for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            kind, header = match.groups()
            where = f"{path.relative_to(src)}:{number}"
            if kind == "<":
                if area in NO_QT and re.match(r"Q[A-Za-z]", header):
                    problems.append(f"{where}: the core includes Qt ({header})")
                continue
            target = header.split("/")[0] if "/" in header else area
            if target == area:
                continue
            if target not in BELOW:
                problems.append(f"{where}: {header} is in no known area")
            elif target not in BELOW[area]:
                problems.append(f"{where}: {area} includes {header}, an area above it or beside it")
    for problem in problems:
        print(problem)
    print(f"{checked} files checked, {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
