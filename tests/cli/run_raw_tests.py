"""Headerless samples (-t raw): read from a file and from a pipe as it
comes, they give the same tapes as the WAV file of the same samples; a
layout that is missing or cannot be gives status 1, names the option and
writes nothing."""

import argparse
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cases import THREE_VOC  # noqa: E402

# name, sox's output options, voc2tape's options for the same layout
LAYOUTS = [
    ("s16le stereo", ["-r", "44100", "-c", "2", "-b", "16", "-e", "signed", "-L"],
     ["-t", "raw", "-r", "44100", "-c", "2", "-b", "16", "-e", "signed"]),
    ("u8 mono", ["-r", "22050", "-c", "1", "-b", "8", "-e", "unsigned"],
     ["-t", "raw", "-r", "22050", "-c", "1", "-b", "8", "-e", "unsigned"]),
    ("u8 mono, encoding not given", ["-r", "11025", "-c", "1", "-b", "8", "-e", "unsigned"],
     ["--type=raw", "--rate=11025", "--bits=8"]),
    ("float32 mono", ["-r", "48000", "-c", "1", "-b", "32", "-e", "floating-point"],
     ["-t", "raw", "-r", "48k", "-e", "float"]),
    ("s16be stereo", ["-r", "44100", "-c", "2", "-b", "16", "-e", "signed", "-B"],
     ["-t", "raw", "-r", "44.1k", "-c", "2", "-B"]),
    ("s24le mono", ["-r", "32000", "-c", "1", "-b", "24", "-e", "signed", "-L"],
     ["-t", "raw", "-r", "32000", "-b", "24", "-L"]),
]

# voc2tape's options, what standard error must hold (each is status 1)
BAD = [
    (["-t", "raw"], "a raw input (-t raw) needs its rate: -r HZ"),
    (["-t", "raw", "-r", "0"], "-r 0: the rate of a raw input is"),
    (["-t", "raw", "-r", "44100Hz"], "-r 44100Hz: the rate of a raw input is"),
    (["-t", "raw", "-r", "-44100"], "-r -44100: the rate of a raw input is"),
    (["-t", "raw", "-r", "44100.5"], "-r 44100.5: the rate of a raw input is"),
    (["-t", "raw", "-r", "44100", "-c", "0"], "-c 0: a raw input has 1 to 16 channels"),
    (["-t", "raw", "-r", "44100", "-c", "17"], "-c 17: a raw input has 1 to 16 channels"),
    (["-t", "raw", "-r", "44100", "-b", "12"], "-b 12: a raw sample has 8, 16, 24 or 32 bits"),
    (["-t", "raw", "-r", "44100", "-e", "ulaw"], "-e ulaw: the encoding of a raw input is"),
    (["-t", "raw", "-r", "44100", "-e", "unsigned", "-b", "16"],
     "-e unsigned -b 16: unsigned samples are read with 8 bits only"),
    (["-t", "raw", "-r", "44100", "-e", "float", "-b", "16"],
     "-e float -b 16: float samples have 32 or 64 bits"),
    (["-t", "raw", "-r", "44100", "-L", "-B"], "-L and -B: a raw input has one byte order"),
    (["-t", "wav"], "-t wav: the one type that is given is raw"),
    (["-r", "44100"], "-r describes a raw input: give -t raw with it"),
    (["--channels=2"], "-c describes a raw input: give -t raw with it"),
    (["-B"], "-B describes a raw input: give -t raw with it"),
]


def run(args, command, folder, stdin=None):
    """voc2tape's status and standard error; the input through a pipe when
    `stdin` is given, in pieces of odd sizes."""
    process = subprocess.Popen([os.path.abspath(args.voc2tape), "-q"] + command, cwd=folder,
                               stdin=subprocess.PIPE if stdin is not None else subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if stdin is not None:
        at, size = 0, 1
        while at < len(stdin):
            process.stdin.write(stdin[at:at + size])
            at, size = at + size, size * 3 + 1 if size < 30000 else 4099
        process.stdin.close()
    err = process.stderr.read().decode("latin-1")
    return process.wait(timeout=300), err


def tapes(folder):
    return {name: open(os.path.join(folder, name), "rb").read()
            for name in sorted(os.listdir(folder)) if name.endswith(".CAS")}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tape2voc")
    parser.add_argument("--voc2tape", required=True)
    parser.add_argument("--without-ffmpeg", action="store_true")
    args = parser.parse_args()
    problems = []
    with tempfile.TemporaryDirectory(prefix="raw_") as scratch:
        side = os.path.join(scratch, "side.voc")
        with open(side, "wb") as f:
            f.write(THREE_VOC)
        for name, sox_layout, options in LAYOUTS:
            wav, raw = os.path.join(scratch, "ref.wav"), os.path.join(scratch, "ref.raw")
            subprocess.run(["sox", "-V1", "-R", side] + sox_layout + [wav], check=True, timeout=120)
            subprocess.run(["sox", "-V1", "-R", side] + sox_layout + ["-t", "raw", raw], check=True, timeout=120)
            with open(raw, "rb") as f:
                raw_bytes = f.read()
            got = {}
            for route, command, stdin in (("WAV file", [wav, "GAME"], None),
                                          ("raw file", options + [raw, "GAME"], None),
                                          ("raw pipe", options + ["-", "GAME"], raw_bytes)):
                folder = os.path.join(scratch, route.replace(" ", "_"))
                os.mkdir(folder)
                status, err = run(args, command, folder, stdin)
                got[route] = (status, tapes(folder))
                if status != 0 or len(got[route][1]) != 3:
                    problems.append(f"{name}, {route}: status {status}, tapes {sorted(got[route][1])}, {err!r}")
            for route in ("raw file", "raw pipe"):
                if got[route] != got["WAV file"]:
                    problems.append(f"{name}: the tapes of the {route} differ from the WAV file's")
            for folder in ("WAV_file", "raw_file", "raw_pipe"):
                subprocess.run(["rm", "-r", os.path.join(scratch, folder)], check=True)
        empty = os.path.join(scratch, "empty.raw")
        open(empty, "wb").close()
        bad = [(options + ["side.voc", "GAME"], want) for options, want in BAD]
        bad.append((["-t", "raw", "-r", "44100", "empty.raw", "GAME"],
                    "Error: empty.raw can't be read as raw samples (-t raw): the file is empty"))
        for command, want in bad:
            status, err = run(args, command, scratch)
            if status != 1 or want not in err:
                problems.append(f"{command}: status {status}, {err!r}, expected 1 and {want!r}")
            if os.path.exists(os.path.join(scratch, "GAME.CAS")):
                problems.append(f"{command}: GAME.CAS written")
                os.remove(os.path.join(scratch, "GAME.CAS"))
    for p in problems:
        print(p)
    print(f"{len(LAYOUTS)} layouts, {len(BAD) + 1} refusals: " + ("FAILED" if problems else "ok"))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
