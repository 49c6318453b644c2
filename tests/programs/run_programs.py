#!/usr/bin/env python3
"""Recordings of several programs: one virtual tape for each.

Tapes that tape2voc wrote are joined with sox into one recording, with
silence, hiss or hum between them, and voc2tape must give each program back
in its own file (GAME.CAS, GAME-2.CAS, ...), exactly as a recording of that
program alone gives it, with one report line per program; an existing file
gets the overwrite question.

    run_programs.py --tape2voc build/tape2voc --voc2tape build/voc2tape
"""
import os
import random
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from voclib import programs_parser, read_file  # noqa: E402

RATE = 44100


def sox(*args):
    subprocess.run(["sox", "-R"] + [str(a) for a in args], check=True, capture_output=True)


def gap(kind, seconds, path):
    """`seconds` of silence, hiss or hum."""
    if kind == "silence":
        sox("-n", "-r", RATE, "-b", 16, "-c", 1, path, "trim", 0, seconds)
    elif kind == "hiss":
        sox("-n", "-r", RATE, "-b", 16, "-c", 1, path, "synth", seconds, "whitenoise", "vol", 0.02)
    else:
        sox("-n", "-r", RATE, "-b", 16, "-c", 1, path, "synth", seconds, "sine", 50, "vol", 0.3)


# name, the programs (their sizes), what lies between and after them, the
# files that exist before (name: bytes) with the answers on standard input,
# and what must come out: status, and for each program the file it lands in
# (None: not written).
OLD = b"an older tape"
CASES = [
    ("three programs, 0.5 s of silence between them", [200, 400, 600], ("silence", 0.5), None,
     {}, b"", 0, ["GAME.CAS", "GAME-2.CAS", "GAME-3.CAS"]),
    ("three programs, 3 s of hiss between them", [200, 400, 600], ("hiss", 3), None,
     {}, b"", 0, ["GAME.CAS", "GAME-2.CAS", "GAME-3.CAS"]),
    ("three programs, 2 s of hum between them", [200, 400, 600], ("hum", 2), None,
     {}, b"", 0, ["GAME.CAS", "GAME-2.CAS", "GAME-3.CAS"]),
    ("one program, then 5 s of hiss", [300], None, ("hiss", 5), {}, b"", 0, ["GAME.CAS"]),
    ("an existing GAME-2.CAS kept by the answer n", [200, 400, 600], ("silence", 0.5), None,
     {"GAME-2.CAS": OLD}, b"n\n", 1, ["GAME.CAS", None, "GAME-3.CAS"]),
    ("existing files replaced, each answer on its own line", [200, 400], ("silence", 0.5), None,
     {"GAME.CAS": OLD, "GAME-2.CAS": OLD}, b"y and more\nY\n", 0, ["GAME.CAS", "GAME-2.CAS"]),
    # A negative size: that program's data without its tape header (the
    # recording began late, or the header was damaged): status 2.
    ("a program whose header is missing", [200, -400], ("silence", 0.5), None,
     {}, b"", 2, ["GAME.CAS"]),
]


def main():
    parser = programs_parser(__doc__)
    args = parser.parse_args()
    t2v, v2t = os.path.abspath(args.tape2voc), os.path.abspath(args.voc2tape)
    passed = failed = 0
    with tempfile.TemporaryDirectory(prefix="programs_") as work:
        f = lambda name: os.path.join(work, name)
        for name, sizes, between, after, existing, answers, want_status, want_files in CASES:
            tapes, parts = [], []
            for i, size in enumerate(sizes):
                headless = size < 0
                size = abs(size)
                rnd = random.Random(size + i)
                tape = bytes([0x66]) + bytes(rnd.randrange(256) for _ in range(size))
                if not headless:
                    tapes.append(tape)
                cas, voc, wav = f(f"p{i}.cas"), f(f"p{i}.voc"), f(f"p{i}.wav")
                with open(cas, "wb") as out:
                    out.write(tape)
                for old in (voc, wav):
                    if os.path.exists(old):
                        os.remove(old)
                subprocess.run([t2v, cas, voc], check=True, capture_output=True)
                sox(voc, "-r", RATE, "-b", 16, "-e", "signed", wav, "vol", 0.5,
                    *(["trim", 1.6] if headless else []))
                if parts and between:
                    gap(*between, f(f"g{i}.wav"))
                    parts.append(f(f"g{i}.wav"))
                parts.append(wav)
            if after:
                gap(*after, f("after.wav"))
                parts.append(f("after.wav"))
            rec = f("rec.wav")
            sox(*parts, rec)
            outdir = f("out")
            os.makedirs(outdir, exist_ok=True)
            for old in os.listdir(outdir):
                os.remove(os.path.join(outdir, old))
            for fname, content in existing.items():
                with open(os.path.join(outdir, fname), "wb") as out:
                    out.write(content)
            proc = subprocess.run([v2t, rec, "GAME.CAS"], cwd=outdir, input=answers,
                                  capture_output=True)
            problems = []
            if proc.returncode != want_status:
                problems.append(f"status {proc.returncode}, expected {want_status}")
            report = re.findall(r"^Program (\d+): (\d+) bytes( in (\S+), from| from)",
                                proc.stdout.decode(), re.M)
            if len(report) != len(want_files):
                problems.append(f"{len(report)} report lines for {len(want_files)} programs")
            if want_status == 2 and b"without a tape header" not in proc.stderr:
                problems.append("no warning of tape signal without a header")
            for k, (tape, fname) in enumerate(zip(tapes, want_files), 1):
                if fname is None:
                    target = list(existing)[0]
                    if read_file(os.path.join(outdir, target)) != OLD:
                        problems.append(f"{target} was replaced")
                    continue
                path = os.path.join(outdir, fname)
                got = read_file(path) if os.path.exists(path) else None
                # The tape, then the trailing byte (0xFE, or 0xFF and a byte
                # read from what follows the signal).
                if got is None or got[:len(tape)] != tape or len(got) - len(tape) not in (1, 2):
                    problems.append(f"program {k}: {fname} holds "
                                    f"{'nothing' if got is None else f'{len(got)} bytes'}")
            if problems:
                failed += 1
                print(f"FAIL {name}")
                for p in problems:
                    print(f"     {p}")
                print("     stdout:", proc.stdout.decode().replace("\n", "\n     "))
                print("     stderr:", proc.stderr.decode())
            else:
                passed += 1
                print(f"ok   {name}")
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
