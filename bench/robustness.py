#!/usr/bin/env python3
"""Robustness benchmark of voc2tape on recordings as users make them.

Tapes written by tape2voc are degraded the way decks, tapes and sound cards
degrade them (sox for filters, noise, hum, speed and level; this script for
speed that wanders smoothly and for dropouts), and decoded again, each both
as the 16-bit 44.1 kHz WAV file and through the README's old route (sox to an
8-bit VOC file at 10989 Hz, levelled with `gain -n -3`).

Each decoding either gives the exact tape with status 0 (every byte of the
tape, then the trailing byte and what the decoder read after the signal, and
nothing on standard error but "Error in Header!" lines), or
says that it may be wrong: status 2 with warnings (the table counts how many
of those tapes were exact all the same). A wrong or missing tape
with status 0, and any other status, is a failure of the benchmark. sox runs
with -R, so that a failed run can be replayed.

    bench/robustness.py --tape2voc build/tape2voc --voc2tape build/voc2tape [--markdown] [--limits]

Exits 1 unless every condition holds.
"""
import array
import math
import os
import random
import subprocess
import sys
import tempfile
import wave

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
from voclib import programs_parser  # noqa: E402

RATE = 44100


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, capture_output=True, **kw)


def sox(*args):
    return run(["sox", "-R"] + [str(a) for a in args])


def seconds_of(path):
    return float(run(["soxi", "-D", path]).stdout)


def rms_of(path):
    out = sox(path, "-n", "stat").stderr.decode()
    return float(next(line.split()[-1] for line in out.splitlines() if "RMS     amplitude" in line))


def read_wav(path):
    with wave.open(path, "rb") as w:
        data = array.array("h", w.readframes(w.getnframes()))
    return data


def write_wav(path, data):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(data.tobytes())


def clip(v):
    return max(-32768, min(32767, int(round(v))))


# Effects: each takes (input wav, output wav, scratch folder) and writes the
# output at 44.1 kHz, 16 bits, mono.
def sox_effects(*effects):
    return lambda src, out, work: sox(src, out, *effects)


def wander(depth, hz):
    """Speed that wanders smoothly: 1 + depth * sin(2 pi hz t)."""
    def effect(src, out, work):
        x = read_wav(src)
        y = array.array("h")
        t, n = 0.0, len(x)
        w = 2 * math.pi * hz / RATE
        i = 0
        while t < n - 1:
            k = int(t)
            f = t - k
            y.append(clip(x[k] * (1 - f) + x[k + 1] * f))
            t += 1 + depth * math.sin(w * i)
            i += 1
        write_wav(out, y)
    return effect


def dropout(at, length, db, floor=0.002):
    """The level falls by `db` for `length` seconds from `at` (a share of the
    recording), over a faint noise floor."""
    def effect(src, out, work):
        x = read_wav(src)
        start, stop = int(len(x) * at), int(len(x) * at + length * RATE)
        g = 10 ** (-db / 20)
        rnd = random.Random(5)
        y = array.array("h", (clip(v * (g if start <= i < stop else 1) +
                                   rnd.gauss(0, floor * 32768)) for i, v in enumerate(x)))
        write_wav(out, y)
    return effect


def band_noise(snr_db, low=500, high=3000):
    """Hiss inside the signal's band, `snr_db` below the signal (by RMS)."""
    def effect(src, out, work):
        noise = os.path.join(work, "noise.wav")
        sox("-n", "-r", RATE, "-b", 16, "-c", 1, noise, "synth", seconds_of(src), "whitenoise",
            "vol", 0.5, "sinc", f"{low}-{high}")
        scale = rms_of(src) / rms_of(noise) * 10 ** (-snr_db / 20)
        sox("-m", "-v", 1, src, "-v", scale, noise, out)
    return effect


def hum(level, hz=50):
    def effect(src, out, work):
        h = os.path.join(work, "hum.wav")
        sox("-n", "-r", RATE, "-b", 16, "-c", 1, h, "synth", seconds_of(src), "sine", hz,
            "vol", level)
        sox("-m", "-v", 1, src, "-v", 1, h, out)
    return effect


def click_before(src, out, work):
    """A full-scale click half a second before the tape, which sits 30 dB lower."""
    quiet = os.path.join(work, "quiet.wav")
    sox(src, quiet, "vol", "-30dB", "pad", 0.5, 0)
    c = read_wav(quiet)
    for i in range(int(0.1 * RATE), int(0.1 * RATE) + 40):
        c[i] = 32767 if i % 20 < 10 else -32768
    write_wav(out, c)


def chain(*effects):
    def effect(src, out, work):
        cur = src
        for i, e in enumerate(effects):
            nxt = os.path.join(work, f"chain{i}.wav")
            e(cur, nxt, work)
            cur = nxt
        os.replace(cur, out)
    return effect


def white_noise(amplitude):
    def effect(src, out, work):
        n = os.path.join(work, "white.wav")
        sox("-n", "-r", RATE, "-b", 16, "-c", 1, n, "synth", seconds_of(src), "whitenoise",
            "vol", amplitude)
        sox("-m", "-v", 1, src, "-v", 1, n, out)
    return effect


def speed(factor):
    return sox_effects("speed", factor, "rate", RATE)


HALF = sox_effects("vol", 0.5)

# name, effect (None: the VOC file of tape2voc as it is; "stereo": a stereo
# file, one channel inverted and late).
CONDITIONS = [
    ("straight VOC (no sox)", None),
    ("44.1 kHz and back", sox_effects()),
    ("noise, amplitude 0.05", chain(HALF, white_noise(0.05))),
    ("noise, amplitude 0.25", chain(HALF, white_noise(0.25))),
    ("hiss in the band, 12 dB below", chain(HALF, band_noise(12))),
    ("low-pass 3 kHz", sox_effects("lowpass", 3000)),
    ("low-pass 2 kHz", sox_effects("lowpass", 2000)),
    ("high-pass 200 Hz", sox_effects("highpass", 200)),
    ("AC coupling, 2-pole 400 Hz", sox_effects("highpass", 400)),
    ("AC coupling, 2-pole 600 Hz", sox_effects("highpass", 600)),
    ("AC coupling, 1-pole 600 Hz", sox_effects("highpass", "-1", 600)),
    ("AC coupling 600 Hz and +2 %", sox_effects("highpass", 600, "speed", 1.02, "rate", RATE)),
    ("AC coupling 600 Hz and -2 %", sox_effects("highpass", 600, "speed", 0.98, "rate", RATE)),
    ("speed -25 %", speed(0.75)),
    ("speed -12 %", speed(0.88)),
    ("speed -8 %", speed(0.92)),
    ("speed -4 %", speed(0.96)),
    ("speed +4 %", speed(1.04)),
    ("speed +8 %", speed(1.08)),
    ("44.1 kHz played as 48 kHz (+8.8 %)", speed(48000 / 44100)),
    ("speed +12 %", speed(1.12)),
    ("speed +20 %", speed(1.2)),
    ("wow 3 % at 0.5 Hz", wander(0.03, 0.5)),
    ("wow 5 % at 0.5 Hz", wander(0.05, 0.5)),
    ("flutter 1 % at 10 Hz", wander(0.01, 10)),
    ("inverted", sox_effects("vol", -1)),
    ("offset by half the amplitude", sox_effects("vol", 0.4, "dcshift", 0.2)),
    ("hum at the signal's level", chain(sox_effects("vol", 0.4), hum(0.4))),
    ("hum and offset, -2 %", chain(sox_effects("speed", 0.98, "rate", RATE, "vol", 0.3,
                                               "dcshift", 0.15), hum(0.3))),
    ("quieter by 12 dB", sox_effects("vol", "-12dB")),
    ("-40 dBFS", sox_effects("vol", "-40dB")),
    ("a click, then the tape 30 dB lower", click_before),
    ("dropout of 40 ms at -20 dB", dropout(0.6, 0.04, 20)),
    ("dropout of 300 ms at -25 dB", dropout(0.6, 0.3, 25)),
    ("silence before and after", sox_effects("vol", 0.5, "pad", 1, 1)),
    ("mix: +3 %, band 200 Hz-3 kHz, -12 dB, noise 0.02",
     chain(sox_effects("speed", 1.03, "rate", RATE, "highpass", 200, "lowpass", 3000, "vol",
                       "-12dB"), white_noise(0.02))),
    ("mix: -5 %, low-pass 2 kHz, inverted, noise 0.1",
     chain(sox_effects("speed", 0.95, "rate", RATE, "lowpass", 2000, "vol", -0.5),
           white_noise(0.1))),
    ("mix: worn tape (150 Hz-3.5 kHz, +3 %, wow, flutter, hiss 20 dB, -25 dBFS)",
     chain(sox_effects("speed", 1.03, "rate", RATE, "highpass", 150, "lowpass", 3500),
           wander(0.01, 0.5), wander(0.005, 10), band_noise(20, 200, 4000),
           sox_effects("vol", "-25dB"))),
    ("mix: stereo, right inverted and 0.5 ms late", "stereo"),
    ("a side with three programs, 1 s of hiss between them", "three"),
]

# Beyond what recordings usually suffer: where the decoder gives up
# (--limits; informative, these need not hold).
LIMITS = (
    [(f"noise, amplitude {a}", chain(HALF, white_noise(a))) for a in (0.4, 0.6, 0.8)]
    + [(f"hiss in the band, {d} dB below", chain(HALF, band_noise(d))) for d in (9, 6, 3)]
    + [(f"speed {s:+d} %", speed(1 + s / 100)) for s in (-55, -50, -45, -35, 40, 60, 80, 100)]
    + [(f"wow {d} % at 0.5 Hz", wander(d / 100, 0.5)) for d in (8, 10)]
    + [("speed +15 %, wow 5 % at 0.5 Hz", chain(speed(1.15), wander(0.05, 0.5)))]
    + [(f"low-pass {f} Hz", sox_effects("lowpass", f)) for f in (1500, 1000, 800)]
    + [(f"AC coupling, 2-pole {f} Hz", sox_effects("highpass", f)) for f in (800, 1000, 1200)]
    + [(f"AC coupling, 1-pole {f} Hz", sox_effects("highpass", "-1", f)) for f in (800, 1200)]
    + [("AC coupling 600 Hz and +10 %", sox_effects("highpass", 600, "speed", 1.1, "rate", RATE))]
    + [("AC coupling 400 Hz, then hum at the level and an offset, +2 %",
        chain(sox_effects("vol", 0.5, "highpass", 400, "speed", 1.02, "rate", RATE, "vol", 0.6,
                          "dcshift", 0.15), hum(0.3)))]
    + [(f"{d} dBFS", sox_effects("vol", f"{d}dB")) for d in (-50, -60)]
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


def decode(voc2tape, path, work, programs=1):
    """Status, standard error, and the tapes of the first `programs` programs."""
    names = [os.path.join(work, "out.cas")] + [os.path.join(work, f"out-{k}.cas")
                                               for k in range(2, programs + 1)]
    for cas in names:
        if os.path.exists(cas):
            os.remove(cas)
    proc = subprocess.run([voc2tape, path, names[0]], capture_output=True, timeout=300)
    tapes = []
    for cas in names:
        with open(cas, "rb") if os.path.exists(cas) else open(os.devnull, "rb") as f:
            tapes.append(f.read())
    return proc.returncode, proc.stderr, tapes


def verdict(status, stderr, tapes, data):
    """'exact', 'warned' or 'FAILED'. A header run that noise broke before the
    decoder locked onto the same header again ("Error in Header!", as the
    decoder has always said it) costs nothing when the tape is exact."""
    header_errors_only = all(line.startswith(b"Error in Header! ")
                             for line in stderr.splitlines())
    if status == 0 and all(got[:len(data)] == data for got in tapes) and header_errors_only:
        return "exact"
    if status == 2 and b"Warning:" in stderr:
        exact = all(got[:len(data)] == data for got in tapes)
        return "warned, exact" if exact else "warned"
    return "FAILED"


def main():
    parser = programs_parser(__doc__)
    parser.add_argument("--markdown", action="store_true", help="print the table as Markdown")
    parser.add_argument("--limits", action="store_true",
                        help="run the harsher conditions instead; never fails")
    parser.add_argument("pattern", nargs="?", default="", help="the conditions whose name holds this")
    args = parser.parse_args()
    tape2voc, voc2tape = os.path.abspath(args.tape2voc), os.path.abspath(args.voc2tape)

    tapes = make_tapes()
    rows, failures = [], 0
    with tempfile.TemporaryDirectory(prefix="robust_") as work:
        f = lambda name: os.path.join(work, name)
        vocs = []
        for i, (_, data) in enumerate(tapes):
            cas, voc = f(f"t{i}.cas"), f(f"t{i}.voc")
            with open(cas, "wb") as out:
                out.write(data)
            run([tape2voc, cas, voc])
            vocs.append(voc)
        for name, effect in (LIMITS if args.limits else CONDITIONS):
            if args.pattern not in name:
                continue
            counts = {"WAV": {}, "VOC": {}}
            failed = []
            for (tname, data), voc in zip(tapes, vocs):
                routes = []
                if effect is None:
                    routes.append(("VOC", voc))
                else:
                    base = f("base.wav")
                    sox(voc, "-r", RATE, "-b", 16, "-e", "signed", base)
                    wav = f("rec.wav")
                    if effect == "three":
                        hiss = f("hiss.wav")
                        sox("-n", "-r", RATE, "-b", 16, "-c", 1, hiss, "synth", 1, "whitenoise",
                            "vol", 0.02)
                        half = f("half.wav")
                        sox(base, half, "vol", 0.5)
                        sox(half, hiss, half, hiss, half, wav)
                    elif effect == "stereo":
                        left, right = f("l.wav"), f("r.wav")
                        sox(base, left, "vol", 0.5)
                        sox(base, right, "vol", -0.5, "delay", 0.0005)
                        sox("-M", left, right, wav)
                    else:
                        effect(base, wav, work)
                    routes.append(("WAV", wav))
                    old = f("rec.voc")
                    sox("-D", wav, "-r", 10989, "-b", 8, "-e", "unsigned", "-c", 1, old,
                        "gain", "-n", "-3")
                    routes.append(("VOC", old))
                for route, path in routes:
                    status, stderr, got = decode(voc2tape, path, work, 3 if effect == "three" else 1)
                    v = verdict(status, stderr, got, data)
                    counts[route][v] = counts[route].get(v, 0) + 1
                    if v == "FAILED":
                        failed.append(f"{tname} ({route}, status {status})")
            failures += len(failed)
            rows.append((name, counts, failed))

    def cell(c):
        if not c:
            return "-"
        parts = [f"{c.get('exact', 0)} exact"]
        warned = c.get("warned", 0) + c.get("warned, exact", 0)
        if warned:
            parts.append(f"{warned} warned ({c.get('warned, exact', 0)} of them exact)")
        if c.get("FAILED"):
            parts.append(f"{c['FAILED']} FAILED")
        return ", ".join(parts)

    if args.markdown:
        print("| condition | WAV file | README's 8-bit VOC route |")
        print("|---|---|---|")
        for name, counts, failed in rows:
            print(f"| {name} | {cell(counts['WAV'])} | {cell(counts['VOC'])} |")
    else:
        print(f"{'condition':66} {'WAV':36} VOC")
        for name, counts, failed in rows:
            print(f"{name:66} {cell(counts['WAV']):36} {cell(counts['VOC'])}")
            for what in failed:
                print(f"    FAILED: {what}")
    total = sum(sum(c.values()) for _, counts, _ in rows for c in counts.values())
    print(f"{total - failures} passed, {failures} failed")
    return 0 if failures == 0 or args.limits else 1


if __name__ == "__main__":
    sys.exit(main())
