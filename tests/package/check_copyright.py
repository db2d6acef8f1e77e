#!/usr/bin/python3
"""Checks the copyright file of the packages against the source tree:

    tests/package/check_copyright.py COPYRIGHT SOURCE_DIR [WEB_DIR]

- it is machine-readable (Debian's copyright format 1.0, parsed strictly by python3-debian);
- every licence a Files paragraph names has its text, there or in a License paragraph, and
  every License paragraph is named by a Files paragraph;
- the GPL is the one of /usr/share/common-licenses, as COPYING in the source is;
- every Files pattern for the source matches a file of it (patterns under build/ name what the
  web page's build copies in and are left to WEB_DIR);
- every file of the source with a copyright notice of its own (a schema shipped with the tests,
  say) has a paragraph of its own, not the project's "*" (COPYING, the licence text, aside);
- with WEB_DIR (SOURCE_DIR/build/web after scripts/web.sh), every library and sound font the page serves
  has a paragraph of its own.
Prints one line per failure and exits 1 when there is one.
"""
import os
import re
import subprocess
import sys

from debian import copyright as dep5

FORMAT = "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"
NOTICE = re.compile(rb"copyright\s+(\(c\)|\xc2\xa9|[0-9]{4})", re.IGNORECASE)


def source_files(root):
    try:
        out = subprocess.run(["git", "-C", root, "ls-files", "-z"], check=True,
                             capture_output=True).stdout
        return [name for name in out.decode().split("\0") if name]
    except (OSError, subprocess.CalledProcessError):
        found = []
        for top, dirs, files in os.walk(root):
            dirs[:] = [d for d in dirs if not d.startswith((".", "build"))]
            found += [os.path.relpath(os.path.join(top, f), root) for f in files]
        return found


def main(argv):
    if len(argv) not in (3, 4):
        print(__doc__.splitlines()[2].strip(), file=sys.stderr)
        return 2
    path, root = argv[1], argv[2]
    web = argv[3] if len(argv) == 4 else None
    failures = []
    with open(path, encoding="utf-8") as f:
        try:
            copyright = dep5.Copyright(f, strict=True)
        except (dep5.Error, ValueError) as error:
            print(f"{path}: not machine-readable: {error}")
            return 1
    if copyright.header.format != FORMAT:
        failures.append(f"Format is {copyright.header.format!r}, not {FORMAT}")

    files_paragraphs = list(copyright.all_files_paragraphs())
    defined = {p.license.synopsis for p in copyright.all_license_paragraphs()}
    named = set()
    for paragraph in files_paragraphs:
        name = paragraph.license.synopsis
        named.add(name)
        if not paragraph.license.text and name not in defined:
            failures.append(f"Files: {' '.join(paragraph.files)}: licence {name} has no text")
    for name in sorted(defined - named):
        failures.append(f"License: {name} is named by no Files paragraph")

    with open(path, encoding="utf-8") as f:
        text = f.read()
    if "/usr/share/common-licenses/GPL-3" not in text:
        failures.append("the GPL-3+ paragraph does not point at /usr/share/common-licenses/GPL-3")
    gpl = "/usr/share/common-licenses/GPL-3"
    copying = os.path.join(root, "COPYING")
    if os.path.exists(gpl):
        with open(gpl, "rb") as a, open(copying, "rb") as b:
            if a.read() != b.read():
                failures.append("COPYING is not the text of /usr/share/common-licenses/GPL-3")

    files = source_files(root)
    for paragraph in files_paragraphs:
        for pattern in paragraph.files:
            if pattern == "*" or pattern.startswith("build/"):
                continue
            if not any(paragraph.matches(name) for name in files):
                failures.append(f"Files: {pattern} matches no file of the source")
    for name in files:
        full = os.path.join(root, name)
        # The licence text's own notice (the FSF's, in COPYING) is not a copyright on TORVIN.
        if name == "COPYING" or not os.path.isfile(full):
            continue
        with open(full, "rb") as f:
            head = f.read(8192)
        if NOTICE.search(head):
            paragraph = copyright.find_files_paragraph(name)
            if paragraph is None or paragraph.files == ("*",):
                failures.append(f"{name} has a copyright notice but no paragraph of its own")

    if web:
        for folder in ("vendor", "soundfont"):
            for top, _, names in os.walk(os.path.join(web, folder)):
                for base in names:
                    name = os.path.relpath(os.path.join(top, base), root)
                    paragraph = copyright.find_files_paragraph(name)
                    if paragraph is None or paragraph.files == ("*",):
                        failures.append(f"{name}: the web page serves it, but no paragraph names it")

    for failure in failures:
        print(f"{path}: {failure}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
