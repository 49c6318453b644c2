#!/usr/bin/env python3
"""Draws the tape signal from a real tape2voc output file: the last two bit
cells of the tape header and the eight of the sync byte 0x66, with the bits
marked. Writes docs/signal.svg and prints the same picture as text, as the
README shows it.

    docs/signal.py --tape2voc build/tape2voc           # write the picture
    docs/signal.py --tape2voc build/tape2voc --check   # is it up to date?
"""
import argparse
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
from voclib import voc_samples  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
SVG = os.path.join(HERE, "signal.svg")
README = os.path.join(ROOT, "README.md")

FIRST = 255 * 64 - 16   # two cells before the sync byte
CELLS = 10


def signal(tape2voc):
    with tempfile.TemporaryDirectory() as work:
        voc = os.path.join(work, "DEMO.VOC")
        subprocess.run([tape2voc, os.path.join(ROOT, "examples", "DEMO.CAS"), voc],
                       check=True, capture_output=True)
        with open(voc, "rb") as f:
            samples = voc_samples(f.read())
    return samples[FIRST:FIRST + 8 * CELLS]


def bits_of(cells):
    """Each cell's bit as the signal shows it: a level change in mid-cell is a 1."""
    return [int(cells[c * 8 + 3] != cells[c * 8 + 4]) for c in range(CELLS)]


def text(samples):
    top, bottom = [], []
    for i, s in enumerate(samples):
        high = s == 0xFF
        before = samples[i - 1] == 0xFF if i else high
        if high and not before:
            top.append("┌"), bottom.append("┘")
        elif before and not high:
            top.append("┐"), bottom.append("└")
        else:
            top.append("─" if high else " "), bottom.append(" " if high else "─")
    bits = bits_of(samples)
    marks = "".join("|" + f"   {b}   " for b in bits) + "|"
    names = "|" + "header (0xAA)".center(15) + "|" + "sync byte 0x66".center(63) + "|"
    lines = [
        names,
        marks,
        " " + "".join(top),
        " " + "".join(bottom),
        f" samples {FIRST} to {FIRST + len(samples) - 1}: 0xFF above, 0x00 below;"
        " 8 samples a bit cell",
    ]
    return "\n".join(line.rstrip() for line in lines) + "\n"


def svg(samples):
    step, high_y, low_y, left = 8, 60, 120, 20
    width = left * 2 + step * len(samples)
    points = []
    for i, s in enumerate(samples):
        y = high_y if s == 0xFF else low_y
        points.append(f"{left + i * step},{y}")
        points.append(f"{left + (i + 1) * step},{y}")
    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="190" '
           f'font-family="sans-serif" font-size="13">',
           f'<rect width="{width}" height="190" fill="white"/>']
    for c in range(CELLS + 1):
        x = left + c * 8 * step
        out.append(f'<line x1="{x}" y1="30" x2="{x}" y2="135" stroke="#bbb" '
                   f'stroke-dasharray="3,3"/>')
    for c, b in enumerate(bits_of(samples)):
        x = left + c * 8 * step + 4 * step
        out.append(f'<text x="{x}" y="48" text-anchor="middle">{b}</text>')
    out.append(f'<text x="{left + 8 * step}" y="20" text-anchor="middle">'
               'header 0xAA</text>')
    out.append(f'<text x="{left + 16 * step + 32 * step}" y="20" text-anchor="middle">'
               'sync byte 0x66</text>')
    out.append(f'<polyline points="{" ".join(points)}" fill="none" stroke="#1f5fbf" '
               'stroke-width="2"/>')
    out.append(f'<text x="{left}" y="158">samples {FIRST} to {FIRST + len(samples) - 1} '
               'of a file that tape2voc wrote: 0xFF high, 0x00 low</text>')
    out.append(f'<text x="{left}" y="176">8 samples a bit cell; the level changes at the end '
               'of every cell, and in mid-cell for a 1 bit</text>')
    out.append("</svg>")
    return "\n".join(out) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--tape2voc", required=True)
    parser.add_argument("--check", action="store_true")
    args = parser.parse_args()
    samples = signal(os.path.abspath(args.tape2voc))
    picture, drawing = text(samples), svg(samples)
    if args.check:
        with open(SVG) as f:
            svg_ok = f.read() == drawing
        with open(README) as f:
            readme_ok = picture in f.read()
        print(f"docs/signal.svg {'up to date' if svg_ok else 'differs'}; README picture "
              f"{'up to date' if readme_ok else 'differs'}")
        print(f"{int(svg_ok) + int(readme_ok)} passed, {2 - svg_ok - readme_ok} failed")
        return 0 if svg_ok and readme_ok else 1
    with open(SVG, "w") as f:
        f.write(drawing)
    sys.stdout.write(picture)
    return 0


if __name__ == "__main__":
    sys.exit(main())
