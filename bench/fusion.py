#!/usr/bin/env python3
"""Several takes of one tape fused (voc2tape --take) against single takes.

Five tapes of 1,000 random bytes, written by tape2voc, are recorded again
and again as a deck would play them into a sound card: 44.1 kHz 16-bit mono,
the tape's swing at a twentieth of full scale (headroom: no sample of the
noisiest take is clipped, which the table tells), in white noise over the
whole band at a given signal-to-noise ratio (the signal's power against the
noise's), each take with its own noise. The dropout variant gives every take
its own speed error (+1 %, -1 %, 0, +0.5 %, -0.5 %) and two dropouts of
100 ms at -30 dB of its own. The first three takes are decoded alone, then
the first two, three and all five fused; a decoding counts
as exact when it gives the tape's bytes and its trailing byte, nothing more
(with status 0 or 2), and as "data right" when every byte of the data is
right (the trailing byte whatever it is, nothing after it). The limits in
the heads of the columns: the single-take limit of an ideal detector with
known timing (half the tapes exact at -3.2 dB), and the combined limit of N
takes, which gather N times the signal's energy (10 log10 N dB lower).

A wrong tape with status 0 fails the benchmark.

    bench/fusion.py --tape2voc build/tape2voc --voc2tape build/voc2tape [--markdown] [--quick]
"""
import array
import concurrent.futures
import math
import os
import random
import subprocess
import sys
import tempfile
import wave

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
from voclib import programs_parser, voc_samples  # noqa: E402

RATE = 44100
TAPE_RATE = 1e6 / 91
AMPLITUDE = 0.05
SINGLE_LIMIT_DB = -3.2
SNRS = (0, -2, -3, -4, -5, -6, -7, -8, -9, -10)
COUNTS = (1, 2, 3, 5)
VARIANTS = {
    "white noise": [dict(speed=1.0, dropouts=())] * 5,
    "dropouts and speed": [dict(speed=1.01, dropouts=((2.5, 0.1), (5.0, 0.1))),
                           dict(speed=0.99, dropouts=((3.5, 0.1), (6.0, 0.1))),
                           dict(speed=1.0, dropouts=((3.0, 0.1), (5.5, 0.1))),
                           dict(speed=1.005, dropouts=((4.0, 0.1), (6.5, 0.1))),
                           dict(speed=0.995, dropouts=((2.0, 0.1), (4.5, 0.1)))],
}


def write_take(levels, path, snr_db, speed, dropouts, seed, lead=0.5):
    rnd = random.Random(seed)
    sigma = AMPLITUDE / 10 ** (snr_db / 20)
    n = int(len(levels) / TAPE_RATE / speed * RATE)
    pad = int(lead * RATE)
    y = array.array("h")
    scale = 32767
    clipped = 0
    gain = 10 ** (-30 / 20)
    for i in range(-pad, n + pad):
        v = 0.0
        if 0 <= i < n:
            t = i / RATE * speed
            v = (levels[min(len(levels) - 1, int(t * TAPE_RATE))] - 128) / 128 * AMPLITUDE
            for at, length in dropouts:
                if at <= t < at + length:
                    v *= gain
        s = int((v + rnd.gauss(0, sigma)) * scale)
        clipped += not -32767 <= s <= 32767
        y.append(max(-32767, min(32767, s)))
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(y.tobytes())
    return clipped


def decode(voc2tape, takes, tape, work):
    """exact, data (the data right, the trailing byte not), wrong (status 2),
    lost (status 1) or WRONG (status 0)."""
    out = os.path.join(work, "fused.cas")
    if os.path.exists(out):
        os.remove(out)
    args = [voc2tape, "-f", "-q"]
    for t in takes[1:]:
        args += ["--take", t]
    proc = subprocess.run(args + [takes[0], out], capture_output=True, timeout=300,
                          stdin=subprocess.DEVNULL)
    got = open(out, "rb").read() if os.path.exists(out) else b""
    if got == tape + b"\xff" and proc.returncode in (0, 2):
        return "exact"
    if len(got) == len(tape) + 1 and got.startswith(tape) and proc.returncode in (0, 2):
        return "data"
    return {0: "WRONG", 2: "wrong", 1: "lost"}.get(proc.returncode, "odd")


def one(job):
    voc2tape, levels, tape, snr, variant, tnum, work = job
    with tempfile.TemporaryDirectory(prefix="fusion_", dir=work) as w:
        paths = []
        clipped = 0
        for k, t in enumerate(VARIANTS[variant]):
            path = os.path.join(w, f"take{k}.wav")
            clipped += write_take(levels, path, snr, t["speed"], t["dropouts"], seed=1000 * tnum + 10 * k + int(-snr * 7))
            paths.append(path)
        single = [decode(voc2tape, [p], tape, w) for p in paths[:3]]
        fused = {n: decode(voc2tape, paths[:n], tape, w) for n in COUNTS if n > 1}
    return snr, variant, single, fused, clipped


def main():
    parser = programs_parser(__doc__)
    parser.add_argument("--markdown", action="store_true", help="print the table as Markdown")
    parser.add_argument("--quick", action="store_true", help="two tapes and four ratios only")
    args = parser.parse_args()
    tape2voc, voc2tape = os.path.abspath(args.tape2voc), os.path.abspath(args.voc2tape)
    count = 2 if args.quick else 5
    snrs = (-2, -4, -6, -8, -10) if args.quick else SNRS
    with tempfile.TemporaryDirectory(prefix="fusion_") as work:
        tapes = []
        for n in range(count):
            rnd = random.Random(500 + n)
            tape = bytes([0x66]) + bytes(rnd.randrange(256) for _ in range(1000))
            cas, voc = os.path.join(work, f"t{n}.cas"), os.path.join(work, f"t{n}.voc")
            with open(cas, "wb") as f:
                f.write(tape)
            subprocess.run([tape2voc, cas, voc], check=True, capture_output=True)
            with open(voc, "rb") as f:
                tapes.append((tape, voc_samples(f.read())))
        jobs = [(voc2tape, levels, tape, snr, variant, n, work)
                for variant in VARIANTS for snr in snrs for n, (tape, levels) in enumerate(tapes)]
        with concurrent.futures.ProcessPoolExecutor(max_workers=min(6, os.cpu_count() or 2)) as pool:
            results = list(pool.map(one, jobs))

    table = {}
    clipped = sum(r[4] for r in results)
    for snr, variant, single, fused, _ in results:
        row = table.setdefault((variant, snr), {n: [] for n in COUNTS})
        row[1] += single
        for n, outcome in fused.items():
            row[n].append(outcome)

    def cell(v):
        exact, data = v.count("exact"), v.count("exact") + v.count("data")
        extra = [f"{v.count(k)} {k}" for k in ("WRONG", "odd") if v.count(k)]
        return f"{exact} / {data} of {len(v)}" + (" (" + ", ".join(extra) + ")" if extra else "")

    limit = {n: SINGLE_LIMIT_DB - 10 * math.log10(n) for n in COUNTS}
    head = ["condition", "SNR"] + [f"{n} take{'s' if n > 1 else ''}: exact / data right (limit {limit[n]:.1f} dB)"
                                   for n in COUNTS]
    if args.markdown:
        print("| " + " | ".join(head) + " |")
        print("|" + "---|" * len(head))
    else:
        print(f"{head[0]:20} {head[1]:>6}  " + "  ".join(f"{h:38}" for h in head[2:]))
    failures = 0
    for (variant, snr), row in table.items():
        cells = [variant, f"{snr} dB"] + [cell(row[n]) for n in COUNTS]
        failures += sum(v.count("WRONG") + v.count("odd") for v in row.values())
        if args.markdown:
            print("| " + " | ".join(cells) + " |")
        else:
            print(f"{cells[0]:20} {cells[1]:>6}  " + "  ".join(f"{c:38}" for c in cells[2:]))
    print("limits of an ideal detector with known timing (half the tapes exact): " +
          ", ".join(f"{n} take{'s' if n > 1 else ''} {limit[n]:.1f} dB" for n in COUNTS))
    print(f"clipped samples in all takes: {clipped}")
    print(f"{failures} wrong tapes with status 0 or odd outcomes")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
