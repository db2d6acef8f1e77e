#!/usr/bin/python3
"""Checks the documentation: every link leads somewhere, and the --json results are all there.

    check_docs.py ROOT [PAGE...]

Each PAGE (default: README.md and docs/*.md under ROOT) is read outside its code blocks and code
spans. Every link and image, as Markdown writes it or as an HTML src or href, that is not a web
address must name a file or directory that exists, relative to its page; a #fragment must be a
heading of the page it names (as the site that shows the pages makes an anchor of it: lower
case, punctuation dropped, blanks as hyphens).

With the default pages, the --json result list of docs/command-line.md must name exactly the
results the command line writes: the strings ResultName returns in src/cli/info_json.cpp.
Prints one line per fault and exits 1 when there is any.
"""

import re
import sys
from pathlib import Path

LINK = re.compile(r"!?\[(?:[^\]\\]|\\.)*\]\(\s*<?([^)\s>]+)>?(?:\s+\"[^\"]*\")?\s*\)")
HTML_LINK = re.compile(r"\b(?:src|href)=\"([^\"]+)\"")
HEADING = re.compile(r"^(#{1,6})\s+(.*?)\s*#*\s*$")
FENCE = re.compile(r"^\s*(```|~~~)")


def prose_lines(text):
    """The page's lines outside fenced code blocks, with code spans blanked."""
    inside = False
    for number, line in enumerate(text.splitlines(), 1):
        if FENCE.match(line):
            inside = not inside
            continue
        if not inside:
            yield number, re.sub(r"`[^`]*`", lambda m: " " * len(m.group(0)), line)


def anchor(heading):
    text = re.sub(r"`", "", heading)
    text = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", text)  # a link in a heading keeps its text
    return re.sub(r"[^\w\- ]", "", text.strip().lower()).replace(" ", "-")


def anchors(page):
    found = set()
    seen = {}
    inside = False
    for line in page.read_text(encoding="utf-8").splitlines():
        if FENCE.match(line):
            inside = not inside
            continue
        match = None if inside else HEADING.match(line)
        if match:
            slug = anchor(match.group(2))
            count = seen.get(slug, 0)
            seen[slug] = count + 1
            found.add(slug if count == 0 else f"{slug}-{count}")
    return found


def link_faults(root, page):
    faults = []
    text = page.read_text(encoding="utf-8")
    for number, line in prose_lines(text):
        for target in LINK.findall(line) + HTML_LINK.findall(line):
            if re.match(r"^[a-z][a-z0-9+.-]*:", target):  # https:, mailto:
                continue
            path, _, fragment = target.partition("#")
            where = f"{page.relative_to(root)}:{number}"
            named = (page.parent / path).resolve() if path else page
            if not named.exists():
                faults.append(f"{where}: {target}: no such file")
            elif fragment and named.suffix == ".md" and fragment not in anchors(named):
                faults.append(f"{where}: {target}: no such heading")
    return faults


def result_faults(root):
    source = (root / "src/cli/info_json.cpp").read_text(encoding="utf-8")
    body = source[source.index("ResultName(") :]
    body = body[: body.index("\n}\n")]
    written = set(re.findall(r'return "([^"]+)";', body))
    page = (root / "docs/command-line.md").read_text(encoding="utf-8")
    rows = page[page.index("| `result` | the file |") :].split("\n\n")[0]
    listed = set(re.findall(r"^\| `([^`]+)` \|", rows, re.M)) - {"result"}
    faults = [f"docs/command-line.md: result {r!r} is not listed" for r in sorted(written - listed)]
    faults += [f"docs/command-line.md: result {r!r} is not written" for r in sorted(listed - written)]
    return faults


def main():
    if len(sys.argv) < 2:
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    root = Path(sys.argv[1]).resolve()
    pages = [root / p for p in sys.argv[2:]]
    if not pages:
        pages = [root / "README.md"] + sorted((root / "docs").glob("*.md"))
    faults = []
    for page in pages:
        faults += link_faults(root, page)
    if not sys.argv[2:]:
        faults += result_faults(root)
    for fault in faults:
        print(fault)
    print(f"{len(pages)} pages checked, {len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
