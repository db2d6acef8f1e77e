#!/usr/bin/python3
"""Checks that a program's manual page has every option its --help lists.

    check_man_options.py PROGRAM PAGE

The manual page is the reference of the command line: each option that `PROGRAM --help` prints
under "Options:" must be named in the OPTIONS section of PAGE (the page's source, where a
hyphen is written \\-). Prints one line per option missing and exits 1 when any is.
"""

import re
import subprocess
import sys
from pathlib import Path

OPTION = re.compile(r"(?<![\w-])(--?[A-Za-z][\w-]*)")


def help_options(program):
    out = subprocess.run([program, "--help"], capture_output=True, text=True, check=True).stdout
    options = []
    inside = False
    for line in out.splitlines():
        if re.match(r"^Options:\s*$", line):
            inside = True
            continue
        if inside and line and not line[0].isspace():
            break
        # An option line starts with its names, before the text that says what it does.
        match = re.match(r"^\s+(-[^ ,]*(?:,\s*-[^ ,]*)*)", line) if inside else None
        if match:
            options += OPTION.findall(match.group(1))
    return options


def main():
    if len(sys.argv) != 3:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    program, page = sys.argv[1], Path(sys.argv[2])
    source = page.read_text(encoding="utf-8")
    section = re.search(r"^\.SH OPTIONS\n(.*?)(?=^\.SH )", source, re.S | re.M)
    if not section:
        print(f"{page.name}: no OPTIONS section")
        return 1
    text = section.group(1).replace("\\-", "-")
    options = help_options(program)
    missing = [o for o in options if not re.search(rf"(?<![\w-]){re.escape(o)}(?![\w-])", text)]
    for option in missing:
        print(f"{page.name}: {option} of --help is not under OPTIONS")
    print(f"{Path(program).name}: {len(options)} options of --help, {len(missing)} missing")
    return 1 if missing or not options else 0


if __name__ == "__main__":
    sys.exit(main())
