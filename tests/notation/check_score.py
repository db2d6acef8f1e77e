#!/usr/bin/python3
"""Reads MusicXML partwise scores as a player would and counts what does not add up:

  unfilled    a voice of a measure whose notes and rests do not fill it end to end
  untyped     a note or rest without a <type> (a whole-measure rest needs none)
  mistyped    a <type>, its dots and its time modification that do not make its <duration>
  hopping     a tie whose next note is in another voice
  respelled   a tie whose next note has the same key under another name (C flat 5 to B4)
  dangling    a tie start without a next note to end on (the end of the score included),
              or a tie stop without a start
  misread     a note whose pitch differs from what its accidental, the accidentals before it
              in the measure and the key signature say

    check_score.py [--counts] SCORE...

Prints one line per problem (the first 20 of each file) and a line of totals; exits 1 when
there is any problem. --counts prints the totals only and exits 0: a measure of sheets that are
known to have problems.
"""
import sys
import xml.etree.ElementTree as ET
from fractions import Fraction

KINDS = ("unfilled", "untyped", "mistyped", "hopping", "respelled", "dangling", "misread")
TYPES = {"maxima": 32, "long": 16, "breve": 8, "whole": 4, "half": 2, "quarter": 1,
         "eighth": Fraction(1, 2), "16th": Fraction(1, 4), "32nd": Fraction(1, 8),
         "64th": Fraction(1, 16), "128th": Fraction(1, 32), "256th": Fraction(1, 64),
         "512th": Fraction(1, 128), "1024th": Fraction(1, 256)}
STEPS = {"C": 0, "D": 2, "E": 4, "F": 5, "G": 7, "A": 9, "B": 11}
ACCIDENTALS = {"sharp": 1, "flat": -1, "natural": 0, "double-sharp": 2, "flat-flat": -2}
SHARP_ORDER, FLAT_ORDER = "FCGDAEB", "BEADGCF"


def text(node, path, default=None):
    found = node.find(path)
    return found.text.strip() if found is not None and found.text else default


def signature_alter(step, fifths):
    if fifths > 0:
        return 1 if SHARP_ORDER.index(step) < fifths else 0
    if fifths < 0:
        return -1 if FLAT_ORDER.index(step) < -fifths else 0
    return 0


class Note:
    def __init__(self, node, measure, start, duration, voice, staff):
        self.node, self.measure, self.start, self.duration = node, measure, start, duration
        self.voice, self.staff = voice, staff
        self.rest = node.find("rest") is not None
        self.grace = node.find("grace") is not None
        self.ties = {t.get("type") for t in node.findall("tie")}
        pitch, unpitched = node.find("pitch"), node.find("unpitched")
        self.step = self.octave = None
        self.alter = 0
        if pitch is not None:
            self.step, self.octave = text(pitch, "step"), int(text(pitch, "octave"))
            self.alter = int(float(text(pitch, "alter", "0")))
        elif unpitched is not None:
            self.step = text(unpitched, "display-step")
            self.octave = int(text(unpitched, "display-octave"))
        instrument = node.find("instrument")
        self.instrument = instrument.get("id") if instrument is not None else None
        self.pitched = pitch is not None

    def key(self):
        return 12 * (self.octave + 1) + STEPS[self.step] + self.alter

    def where(self):
        return f"measure {self.measure}, voice {self.voice}, at {self.start}"


def check_part(part, problems):
    notes = []  # every note, in measure order
    divisions, measure_length, fifths = Fraction(1), None, 0
    count = 0
    for count, measure in enumerate(part.findall("measure"), start=1):
        at = Fraction(0)
        previous_start = Fraction(0)
        in_measure = []
        measure_rests = []
        for child in measure:
            if child.tag == "attributes":
                if child.find("divisions") is not None:
                    divisions = Fraction(int(text(child, "divisions")))
                time = child.find("time")
                if time is not None and time.find("beats") is not None:
                    beats = sum(Fraction(b) for b in text(time, "beats").split("+"))
                    measure_length = beats * 4 / int(text(time, "beat-type"))
                key = child.find("key")
                if key is not None and key.find("fifths") is not None:
                    fifths = int(text(key, "fifths"))
            elif child.tag == "backup":
                at -= int(text(child, "duration")) / divisions
            elif child.tag == "forward":
                at += int(text(child, "duration")) / divisions
            elif child.tag == "note":
                duration = Fraction(int(text(child, "duration", "0"))) / divisions
                start = previous_start if child.find("chord") is not None else at
                note = Note(child, count, start, duration, text(child, "voice", "1"),
                            text(child, "staff", "1"))
                note.fifths = fifths
                if note.grace:
                    continue
                in_measure.append(note)
                if child.find("chord") is None:
                    previous_start = at
                    at += duration
                check_type(note, measure_length, problems)
                if note.rest and child.find("rest").get("measure") == "yes":
                    measure_rests.append(note)
        check_fill(in_measure, measure_length, count, problems)
        check_accidentals(in_measure, problems)
        notes.extend(in_measure)
    check_ties(notes, problems)


def check_type(note, measure_length, problems):
    kind = text(note.node, "type")
    if kind is None:
        whole_rest = note.rest and note.node.find("rest").get("measure") == "yes"
        if not (whole_rest and note.duration == measure_length):
            problems.append(("untyped", f"{note.where()}: no type for {note.duration} quarters"))
        return
    value = Fraction(TYPES[kind])
    dots = len(note.node.findall("dot"))
    value = value * (2 - Fraction(1, 2 ** dots))
    modification = note.node.find("time-modification")
    if modification is not None:
        value = value * int(text(modification, "normal-notes")) / int(
            text(modification, "actual-notes"))
    if value != note.duration:
        problems.append(("mistyped", f"{note.where()}: {kind} with {dots} dot(s) is {value} "
                                     f"quarters, the duration {note.duration}"))


def check_fill(notes, measure_length, measure, problems):
    voices = {}
    for note in notes:
        voices.setdefault((note.staff, note.voice), {}).setdefault(note.start, note)
    for (staff, voice), starts in sorted(voices.items()):
        at = Fraction(0)
        for start in sorted(starts):
            if start != at:
                problems.append(("unfilled", f"measure {measure}, voice {voice}: "
                                             f"{'gap' if start > at else 'overlap'} at {at}"))
                break
            at = start + starts[start].duration
        else:
            if measure_length is not None and at != measure_length:
                problems.append(("unfilled", f"measure {measure}, voice {voice}: "
                                             f"{at} of {measure_length} quarters"))


def check_accidentals(notes, problems):
    shown = {}  # (staff, step, octave): the alteration in force
    for note in sorted((n for n in notes if n.pitched), key=lambda n: n.start):
        place = (note.staff, note.step, note.octave)
        if "stop" in note.ties:
            continue  # a tied note sounds as its start does
        accidental = text(note.node, "accidental")
        if accidental is not None:
            read = ACCIDENTALS.get(accidental, note.alter)
        else:
            read = shown.get(place, signature_alter(note.step, note.fifths))
        if read != note.alter:
            problems.append(("misread", f"{note.where()}: {note.step}{note.octave} altered "
                                        f"{note.alter} reads as {read}"))
        shown[place] = note.alter


def check_ties(notes, problems):
    def same_sound(a, b):
        if a.pitched != b.pitched:
            return False
        if a.pitched:
            return a.key() == b.key()
        return (a.step, a.octave, a.instrument) == (b.step, b.octave, b.instrument)

    def same_name(a, b):
        return (a.step, a.alter, a.octave, a.instrument) == (b.step, b.alter, b.octave,
                                                             b.instrument)

    # Notes by where they start: (measure, start) of the next measure is (measure + 1, 0).
    by_start = {}
    ends = {}
    for note in notes:
        by_start.setdefault((note.measure, note.start), []).append(note)
    lengths = {}
    for note in notes:
        lengths[note.measure] = max(lengths.get(note.measure, 0), note.start + note.duration)
    stopped = set()
    for note in notes:
        if "start" not in note.ties:
            continue
        end = note.start + note.duration
        candidates = list(by_start.get((note.measure, end), []))
        if end >= lengths.get(note.measure, 0):
            candidates += by_start.get((note.measure + 1, 0), [])
        sounds = [c for c in candidates if "stop" in c.ties and same_sound(note, c)]
        same_voice = [c for c in sounds if (c.staff, c.voice) == (note.staff, note.voice)]
        named = [c for c in same_voice if same_name(note, c)]
        if named:
            stopped.add(id(named[0]))
        elif same_voice:
            stopped.add(id(same_voice[0]))
            problems.append(("respelled", f"{note.where()}: {note.step}{note.alter:+d}"
                                          f"{note.octave} tied to {same_voice[0].step}"
                                          f"{same_voice[0].alter:+d}{same_voice[0].octave}"))
        elif sounds:
            stopped.add(id(sounds[0]))
            problems.append(("hopping", f"{note.where()}: tied on into voice {sounds[0].voice}"))
        else:
            problems.append(("dangling", f"{note.where()}: tie start without its next note"))
    for note in notes:
        if "stop" in note.ties and id(note) not in stopped:
            problems.append(("dangling", f"{note.where()}: tie stop without its start"))


def check(path):
    problems = []
    root = ET.parse(path).getroot()
    for part in root.findall("part"):
        part_problems = []
        check_part(part, part_problems)
        problems += [(kind, f"part {part.get('id')}, {what}") for kind, what in part_problems]
    return problems


def main():
    args = sys.argv[1:]
    counts_only = bool(args) and args[0] == "--counts"
    if counts_only:
        args = args[1:]
    totals = dict.fromkeys(KINDS, 0)
    sheets_with_problems = 0
    for path in args:
        problems = check(path)
        sheets_with_problems += bool(problems)
        for kind, _ in problems:
            totals[kind] += 1
        if not counts_only:
            for kind, what in problems[:20]:
                print(f"{path}: {kind}: {what}")
    print(f"checked {len(args)} scores, {sheets_with_problems} with problems: " +
          ", ".join(f"{totals[k]} {k}" for k in KINDS))
    return 0 if counts_only or sheets_with_problems == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
