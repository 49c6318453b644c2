#!/usr/bin/env python3
"""Robustness benchmark of voc2tape on recordings as users make them.

Tapes written by tape2voc are degraded with sox the way a real recording
arrives (through 44.1 kHz and back, noise, filters, a tape running fast or
slow, an inverted or quieter signal, mixes of these) and decoded again. A
tape counts as decoded when the virtual tape that comes back begins with
every byte of the original; the trailing byte 0xFE (the trailer less its
last bit) and whatever the decoder reads after the signal follow it.

    bench/robustness.py --tape2voc build/tape2voc --voc2tape build/voc2tape [--markdown] [--limits]

Exits 1 unless every case decodes.
"""
import os
import random
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
from voclib import programs_parser  # noqa: E402

RATE = "44100"

# name, sox effects at 44.1 kHz (list of words), noise amplitude (0..1 of
# full scale, white), padding in seconds before and after the signal. The
# effect "wow" followed by speeds plays equal parts of the recording at those
# speeds, one after the other: a tape whose speed wanders.
CONDITIONS = [
    ("straight VOC (no sox)", None, 0, 0),
    ("44.1 kHz and back", [], 0, 0),
    ("noise, amplitude 0.05", ["vol", "0.5"], 0.05, 0),
    ("noise, amplitude 0.15", ["vol", "0.5"], 0.15, 0),
    ("noise, amplitude 0.25", ["vol", "0.5"], 0.25, 0),
    ("low-pass 3 kHz", ["lowpass", "3000"], 0, 0),
    ("low-pass 2 kHz", ["lowpass", "2000"], 0, 0),
    ("high-pass 200 Hz", ["highpass", "200"], 0, 0),
    ("speed -8 %", ["speed", "0.92"], 0, 0),
    ("speed -4 %", ["speed", "0.96"], 0, 0),
    ("speed -1 %", ["speed", "0.99"], 0, 0),
    ("speed +1 %", ["speed", "1.01"], 0, 0),
    ("speed +4 %", ["speed", "1.04"], 0, 0),
    ("speed +8 %", ["speed", "1.08"], 0, 0),
    ("speed wandering by 3 % (wow)", ["wow", "0.97", "1.03", "0.98", "1.02"], 0, 0),
    ("inverted", ["vol", "-1"], 0, 0),
    ("offset by a fifth of full scale", ["vol", "0.5", "dcshift", "0.2"], 0, 0),
    ("quieter by 12 dB", ["vol", "-12dB"], 0, 0),
    ("silence before and after", ["vol", "0.5"], 0, 1.0),
    ("mix: +3 %, band 200 Hz-3 kHz, -12 dB, noise 0.02",
     ["speed", "1.03", "highpass", "200", "lowpass", "3000", "vol", "-12dB"], 0.02, 0),
    ("mix: -5 %, low-pass 2 kHz, inverted, noise 0.1",
     ["speed", "0.95", "lowpass", "2000", "vol", "-0.5"], 0.1, 0),
]

# Beyond what recordings usually suffer: where the decoder gives up
# (--limits; informative, these need not all decode).
LIMITS = (
    [(f"noise, amplitude {a}", ["vol", "0.5"], a, 0) for a in (0.4, 0.6, 0.8, 1.0)]
    + [(f"speed {s:+d} %", ["speed", str(1 + s / 100)], 0, 0) for s in (-20, -15, -12, 10, 12, 15)]
    + [(f"low-pass {f} Hz", ["lowpass", str(f)], 0, 0) for f in (1500, 1000, 800)]
    + [(f"high-pass {f} Hz", ["highpass", str(f)], 0, 0) for f in (300, 400, 600)]
    + [(f"quieter by {d} dB", ["vol", f"-{d}dB"], 0, 0) for d in (18, 21, 24)]
)


def make_tapes():
    rnd = random.Random(1234)
    return [
        ("1 byte", bytes([0x66, 0x3C])),
        ("zeros", bytes([0x66]) + bytes(300)),
        ("ones", bytes([0x66]) + bytes([0xFF] * 300)),
        ("random 300", bytes([0x66]) + bytes(rnd.randrange(256) for _ in range(300))),
        ("random 4 KiB", bytes([0x66]) + bytes(rnd.randrange(256) for _ in range(4096))),
    ]


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, capture_output=True, **kw)


def degrade(voc, out, effects, noise, pad, work):
    """Writes `out`: `voc` taken to 44.1 kHz, through `effects` and noise, back to VOC."""
    wav = os.path.join(work, "a.wav")
    chain = list(effects)
    if pad:
        chain += ["pad", str(pad), str(pad)]
    if chain[:1] == ["wow"]:
        run(["sox", "-R", voc, "-r", RATE, "-b", "16", "-e", "signed", wav])
        speeds = chain[1:]
        seconds = float(run(["soxi", "-D", wav]).stdout)
        part = seconds / len(speeds)
        parts = []
        for i, speed in enumerate(speeds):
            parts.append(os.path.join(work, f"w{i}.wav"))
            run(["sox", "-R", wav, parts[-1], "trim", str(i * part), str(part), "speed", speed])
        wav = os.path.join(work, "wow.wav")
        run(["sox", "-R"] + parts + [wav])
    else:
        run(["sox", "-R", voc, "-r", RATE, "-b", "16", "-e", "signed", wav] + chain)
    if noise:
        seconds = float(run(["soxi", "-D", wav]).stdout)
        noisy = os.path.join(work, "n.wav")
        run(["sox", "-R", "-n", "-r", RATE, "-b", "16", "-c", "1", noisy, "synth", str(seconds),
             "whitenoise", "vol", str(noise)])
        mixed = os.path.join(work, "m.wav")
        run(["sox", "-R", "-m", "-v", "1", wav, "-v", "1", noisy, mixed])
        wav = mixed
    run(["sox", "-R", "-D", wav, "-r", "10989", "-b", "8", "-e", "unsigned", "-c", "1", out])


def decode(voc2tape, voc, work):
    cas = os.path.join(work, "out.cas")
    if os.path.exists(cas):
        os.remove(cas)
    proc = subprocess.run([voc2tape, voc, cas], capture_output=True, timeout=120)
    data = b""
    if os.path.exists(cas):
        with open(cas, "rb") as f:
            data = f.read()
    return proc.returncode, data


def main():
    parser = programs_parser(__doc__)
    parser.add_argument("--markdown", action="store_true", help="print the table as Markdown")
    parser.add_argument("--limits", action="store_true",
                        help="run the harsher conditions instead; never fails")
    args = parser.parse_args()
    tape2voc, voc2tape = os.path.abspath(args.tape2voc), os.path.abspath(args.voc2tape)

    tapes = make_tapes()
    rows, total_ok, total = [], 0, 0
    with tempfile.TemporaryDirectory(prefix="robust_") as work:
        vocs = []
        for i, (_, data) in enumerate(tapes):
            cas, voc = os.path.join(work, f"t{i}.cas"), os.path.join(work, f"t{i}.voc")
            with open(cas, "wb") as f:
                f.write(data)
            run([tape2voc, cas, voc])
            vocs.append(voc)
        for name, effects, noise, pad in (LIMITS if args.limits else CONDITIONS):
            ok, failed, extra = 0, [], 0
            for (tname, data), voc in zip(tapes, vocs):
                if effects is None:
                    src = voc
                else:
                    src = os.path.join(work, "d.voc")
                    degrade(voc, src, effects, noise, pad, work)
                status, got = decode(voc2tape, src, work)
                if status == 0 and got[:len(data)] == data:
                    ok += 1
                    extra = max(extra, len(got) - len(data))
                else:
                    failed.append(tname)
            rows.append((name, ok, len(tapes), extra, failed))
            total_ok += ok
            total += len(tapes)

    if args.markdown:
        print("| condition | tapes decoded | most bytes after the tape |")
        print("|---|---|---|")
        for name, ok, n, extra, failed in rows:
            print(f"| {name} | {ok} of {n} | {extra} |")
    else:
        print(f"{'condition':52} decoded  after")
        for name, ok, n, extra, failed in rows:
            note = f"  FAILED: {', '.join(failed)}" if failed else ""
            print(f"{name:52} {ok:2} of {n}  {extra:5}{note}")
    print(f"{total_ok} passed, {total - total_ok} failed")
    return 0 if total_ok == total or args.limits else 1


if __name__ == "__main__":
    sys.exit(main())
