#!/usr/bin/python3
"""Compares a lead sheet with a notation program's own MusicXML export of it: the same measure
count in every part, the same chord symbols (root, alteration, bass, kind; no chord as such) at
the same beats of the first part, the same rehearsal marks in the same measures, and the same
tempo sounds in the same order. Prints the counts read back.

    compare_readback.py WRITTEN READBACK
"""
import sys
import xml.etree.ElementTree as ET
from fractions import Fraction


def text(node, path, default=""):
    found = node.find(path)
    return found.text.strip() if found is not None and found.text else default


def read(path):
    root = ET.parse(path).getroot()
    parts = root.findall("part")
    measures = [len(p.findall("measure")) for p in parts]
    harmonies, marks = [], []
    tempos = [float(s.get("tempo")) for s in parts[0].iter("sound") if s.get("tempo")]
    divisions = Fraction(1)
    for number, measure in enumerate(parts[0].findall("measure"), start=1):
        at = Fraction(0)
        for child in measure:
            if child.tag == "attributes" and child.find("divisions") is not None:
                divisions = Fraction(int(text(child, "divisions")))
            elif child.tag == "note":
                if child.find("chord") is None and child.find("grace") is None:
                    at += int(text(child, "duration", "0")) / divisions
            elif child.tag == "backup":
                at -= int(text(child, "duration")) / divisions
            elif child.tag == "forward":
                at += int(text(child, "duration")) / divisions
            elif child.tag == "harmony":
                offset = int(text(child, "offset", "0")) / divisions
                kind = text(child, "kind")
                if kind == "none":
                    # No chord has no root or bass, however a program writes the root it needs.
                    harmonies.append((number, at + offset, "", 0, "", 0, kind))
                    continue
                harmonies.append((number, at + offset, text(child, "root/root-step"),
                                  int(text(child, "root/root-alter", "0")),
                                  text(child, "bass/bass-step"),
                                  int(text(child, "bass/bass-alter", "0")), kind))
            elif child.tag == "direction":
                for mark in child.iter("rehearsal"):
                    marks.append((number, (mark.text or "").strip()))
    return measures, harmonies, marks, tempos


def main():
    written, readback = read(sys.argv[1]), read(sys.argv[2])
    failures = 0
    for name, a, b in zip(("measures", "chord symbols", "rehearsal marks", "tempo sounds"),
                          written, readback):
        if a != b:
            failures += 1
            print(f"{name} differ: written {len(a)}, read back {len(b)}")
            for x, y in zip(a, b):
                if x != y:
                    print(f"  first difference: written {x}, read back {y}")
                    break
    measures, harmonies, marks, tempos = readback
    print(f"read back: {measures[0]} measures in each of {len(measures)} parts, "
          f"{len(harmonies)} chord symbols, {len(marks)} rehearsal marks, "
          f"{len(tempos)} tempo sounds")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
