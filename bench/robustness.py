#!/usr/bin/env python3
"""Robustness benchmark of voc2tape on recordings as users make them.

Tapes written by tape2voc are degraded the way decks, tapes, sound cards and
phones degrade them (sox for filters, noise, hum, speed and level; ffmpeg for
lossy codecs; this script for speed that wanders or jumps, dropouts, echoes
and lost ends), and decoded again, each both as the file as made (a 16-bit
44.1 kHz WAV unless the row says otherwise) and through the README's old
route (sox to an 8-bit VOC file at 10989 Hz, levelled with `gain -n -3`).

Each decoding is one of: exact with status 0; exact with status 2 (the tape
is right, but the decoder doubted it); warned (status 2, and the tape is
wrong); not found (status 1); WRONG (a wrong or missing tape with status 0:
never allowed); or odd (any other status, status 2 without a warning, or
unexpected lines on standard error with status 0).

Every row has a kind, which says what must hold for it:
    clean   status 0, nothing on standard error, every program exact
    holds   exact (status 0 or 2) or warned (status 2)
    reach   exact (status 0 or 2) on at least 3 of the 5 tapes on each route
    echo    a print-through echo is reported and the real program is exact
    lost    the end of the tape is lost: never status 0
    limit   (--limits, beyond every limit) never WRONG or odd
Over the whole table, among the exact tapes at most 5 % may have status 2.
sox runs with -R, so that a failed row can be replayed.

    bench/robustness.py --tape2voc build/tape2voc --voc2tape build/voc2tape [--markdown] [--limits] [pattern]

Exits 1 unless every condition holds.
"""
import array
import concurrent.futures
import math
import os
import random
import shutil
import subprocess
import sys
import tempfile
import wave

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
from voclib import programs_parser  # noqa: E402

RATE = 44100
# Among exact tapes, the share that may come with status 2.
MAX_DOUBTED_SHARE = 0.05
# A reach row holds when this many of the tapes come back exact on each route.
REACH_TAPES = 3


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
            nxt = os.path.join(work, f"chain{id(effects)}_{i}.wav")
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


def rms_of_samples(x):
    return math.sqrt(sum(v * v for v in x) / max(1, len(x)))


def noise_snr(snr_db):
    """White noise over the whole band, `snr_db` below the signal (by RMS)."""
    def effect(src, out, work):
        noise = os.path.join(work, "snr.wav")
        sox("-n", "-r", RATE, "-b", 16, "-c", 1, noise, "synth", seconds_of(src), "whitenoise",
            "vol", 0.5)
        scale = rms_of(src) / rms_of(noise) * 10 ** (-snr_db / 20)
        sox("-m", "-v", 1, src, "-v", scale, noise, out)
    return effect


def hum_above(db, hz=50, harmonics=(1.0,)):
    """Hum `db` above the signal (by RMS), with harmonics of the given
    amplitudes (the fundamental first)."""
    def effect(src, out, work):
        x = read_wav(src)
        signal_rms = rms_of_samples(x)
        shape_rms = math.sqrt(sum(a * a for a in harmonics) / 2)
        amp = signal_rms * 10 ** (db / 20) / shape_rms
        w = 2 * math.pi * hz / RATE
        y = array.array("h", (clip(v + amp * sum(a * math.sin(w * (k + 1) * i + k)
                                                 for k, a in enumerate(harmonics)))
                              for i, v in enumerate(x)))
        write_wav(out, y)
    return effect


def dropouts_every(period, length, db, floor=0.002):
    """The level falls by `db` for `length` seconds every `period` seconds."""
    def effect(src, out, work):
        x = read_wav(src)
        g = 10 ** (-db / 20)
        p, n, first = int(period * RATE), int(length * RATE), int(period * RATE / 2)
        rnd = random.Random(6)
        y = array.array("h", (clip(v * (g if i >= first and (i - first) % p < n else 1) +
                                   rnd.gauss(0, floor * 32768)) for i, v in enumerate(x)))
        write_wav(out, y)
    return effect


def pieces(factors, every):
    """The recording in pieces of `every` seconds (of the tape as written),
    each played at its own speed, in turn from `factors`."""
    def effect(src, out, work):
        x = read_wav(src)
        y = array.array("h")
        step, t, n = int(every * RATE), 0.0, len(x)
        while t < n - 1:
            k = int(t)
            f = t - k
            y.append(clip(x[k] * (1 - f) + x[k + 1] * f))
            t += factors[(k // step) % len(factors)]
        write_wav(out, y)
    return effect


def speed_step(factor):
    """Speed right for the first half, then `factor` (one step in the middle)."""
    def effect(src, out, work):
        half = seconds_of(src) / 2
        a, b = os.path.join(work, "step_a.wav"), os.path.join(work, "step_b.wav")
        sox(src, a, "trim", 0, half)
        sox(src, b, "trim", half, "speed", factor, "rate", RATE)
        sox(a, b, out)
    return effect


def pre_echo(db, before):
    """Print-through: a copy of the recording `db` lower, `before` seconds
    ahead of it."""
    def effect(src, out, work):
        x = read_wav(src)
        g, lead = 10 ** (-db / 20), int(before * RATE)
        pad = int(0.5 * RATE)
        y = array.array("h", [0] * (pad + lead + len(x)))
        for i, v in enumerate(x):
            y[pad + i] += int(v * g)
        for i, v in enumerate(x):
            y[pad + lead + i] = clip(y[pad + lead + i] + v)
        write_wav(out, y)
    return effect


def post_echo(db, after):
    """Print-through: a copy of the recording `db` lower, `after` seconds
    behind it."""
    def effect(src, out, work):
        x = read_wav(src)
        g, lag = 10 ** (-db / 20), int(after * RATE)
        y = array.array("h", list(x) + [0] * (lag + int(0.5 * RATE)))
        for i, v in enumerate(x):
            y[lag + i] = clip(y[lag + i] + int(v * g))
        write_wav(out, y)
    return effect


def clicks(per_second, size):
    """Clicks of `size` (a share of full scale), one sample each, of either
    sign, `per_second` at random places."""
    def effect(src, out, work):
        x = read_wav(src)
        rnd = random.Random(7)
        y = array.array("h", x)
        for _ in range(int(len(x) / RATE * per_second)):
            i = rnd.randrange(len(x))
            y[i] = clip(y[i] + rnd.choice((-1, 1)) * size * 32767)
        write_wav(out, y)
    return effect


def frozen(at, samples):
    """`samples` copies of the sample at `at` (a share of the recording)
    inserted there: a buffer glitch, a tape that sticks."""
    def effect(src, out, work):
        x = read_wav(src)
        k = int(len(x) * at)
        write_wav(out, x[:k] + array.array("h", [x[k]] * samples) + x[k:])
    return effect


def digital_silence(at, length):
    """`length` seconds of the signal from `at` (a share) replaced by zeros."""
    def effect(src, out, work):
        x = read_wav(src)
        k = int(len(x) * at)
        y = array.array("h", x)
        for i in range(k, min(len(x), k + int(length * RATE))):
            y[i] = 0
        write_wav(out, y)
    return effect


def end_lost(seconds, fade=False, after=1.0):
    """The recording stops `seconds` before the tape's end (or fades out
    over them), then `after` seconds of faint noise follow."""
    def effect(src, out, work):
        x = read_wav(src)
        keep = max(0, len(x) - int(seconds * RATE))
        if fade:
            tail = x[keep:]
            y = x[:keep] + array.array("h", (clip(v * (1 - i / len(tail)))
                                             for i, v in enumerate(tail)))
        else:
            y = x[:keep]
        rnd = random.Random(7)
        y = y + array.array("h", (clip(rnd.gauss(0, 0.002 * 32768)) for _ in range(int(after * RATE))))
        write_wav(out, y)
    return effect


HALF = sox_effects("vol", 0.5)


# The file as the user has it, made from the degraded 44.1 kHz WAV: a sound
# file sox writes, or one of ffmpeg's codecs (rows with these are left out
# without ffmpeg).
FORMATS = {
    "wav": None,
    "flac": ("sox", "rec.flac", []),
    "48 kHz": ("sox", "rec.wav", ["-r", 48000]),
    "96 kHz": ("sox", "rec.wav", ["-r", 96000]),
    "8-bit 11 kHz": ("sox", "rec.wav", ["-r", 11025, "-b", 8]),
    "MP3 32k": ("ffmpeg", "rec.mp3", ["-c:a", "libmp3lame", "-b:a", "32k"]),
    "MP3 64k": ("ffmpeg", "rec.mp3", ["-c:a", "libmp3lame", "-b:a", "64k"]),
    "AAC 96k": ("ffmpeg", "rec.m4a", ["-c:a", "aac", "-b:a", "96k"]),
    "phone memo (AAC 16 kHz 32k)": ("ffmpeg", "rec.m4a", ["-ar", 16000, "-c:a", "aac", "-b:a", "32k"]),
    "Vorbis q0": ("ffmpeg", "rec.ogg", ["-c:a", "libvorbis", "-q:a", 0]),
    "Opus 24k": ("ffmpeg", "rec.opus", ["-c:a", "libopus", "-b:a", "24k"]),
    "Opus 32k": ("ffmpeg", "rec.opus", ["-c:a", "libopus", "-b:a", "32k"]),
}


def made_as(fmt, wav, work):
    """The path of the file as the user has it, and a WAV file of it that
    sox reads (for the old route)."""
    how = FORMATS[fmt]
    if how is None:
        return wav, wav
    tool, name, options = how
    path = os.path.join(work, name)
    if tool == "sox":
        sox(wav, *options, path)
        return path, path
    run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", wav] + [str(o) for o in options]
        + ["-map_metadata", "-1", "-fflags", "+bitexact", path])
    plain = os.path.join(work, "decoded.wav")
    run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", path, "-ac", "1", "-c:a", "pcm_s16le", plain])
    return path, plain


# Sides of three programs (three copies of the tape), each at its own speed,
# with a second of `gap` between them: "silence", "hiss" or "hum".
def side(gap, speeds=(1, 1, 1)):
    return ("side", gap, speeds)


# Two channels: the right one `delay` seconds late, inverted or not.
def stereo(delay, inverted):
    return ("stereo", delay, inverted)


def row(kind, name, effect, fmt="wav"):
    return (kind, name, effect, fmt)


CONDITIONS = [
    # Clean recordings, as they should be: nothing to say but the tape.
    row("clean", "straight VOC (no sox)", None),
    row("clean", "44.1 kHz and back", sox_effects()),
    row("clean", "0 dBFS", sox_effects("gain", "-n", 0)),
    row("clean", "-20 dBFS", sox_effects("vol", "-20dB")),
    row("clean", "-40 dBFS", sox_effects("vol", "-40dB")),
    row("clean", "-60 dBFS", sox_effects("vol", "-60dB")),
    row("clean", "offset by half the amplitude", sox_effects("vol", 0.4, "dcshift", 0.2)),
    *[row("clean", f"speed {s:+d} %", speed(1 + s / 100)) for s in (-25, -12, -4, 4, 12, 20)],
    row("clean", "48 kHz", HALF, "48 kHz"),
    row("clean", "96 kHz", HALF, "96 kHz"),
    row("clean", "FLAC", HALF, "flac"),
    row("clean", "light noise (amplitude 0.02)", chain(HALF, white_noise(0.02))),
    row("clean", "stereo, right 0.1 ms late", stereo(0.0001, False)),
    row("clean", "a side of three programs, silence between", side("silence")),
    row("clean", "a side of three programs, hiss between", side("hiss")),
    row("clean", "a side of three programs, hum between", side("hum")),
    # What recordings suffer: the tape, or a warning.
    row("holds", "noise, amplitude 0.05", chain(HALF, white_noise(0.05))),
    row("holds", "noise, amplitude 0.25", chain(HALF, white_noise(0.25))),
    row("holds", "hiss in the band, 12 dB below", chain(HALF, band_noise(12))),
    row("holds", "low-pass 3 kHz", sox_effects("lowpass", 3000)),
    row("holds", "low-pass 2 kHz", sox_effects("lowpass", 2000)),
    row("holds", "high-pass 200 Hz", sox_effects("highpass", 200)),
    row("holds", "AC coupling, 2-pole 400 Hz", sox_effects("highpass", 400)),
    row("holds", "AC coupling, 2-pole 600 Hz", sox_effects("highpass", 600)),
    row("holds", "AC coupling, 1-pole 600 Hz", sox_effects("highpass", "-1", 600)),
    row("holds", "AC coupling 600 Hz and +2 %", sox_effects("highpass", 600, "speed", 1.02, "rate", RATE)),
    row("holds", "AC coupling 600 Hz and -2 %", sox_effects("highpass", 600, "speed", 0.98, "rate", RATE)),
    row("holds", "speed -8 %", speed(0.92)),
    row("holds", "speed +8 %", speed(1.08)),
    row("holds", "44.1 kHz played as 48 kHz (+8.8 %)", speed(48000 / 44100)),
    row("holds", "wow 3 % at 0.5 Hz", wander(0.03, 0.5)),
    row("holds", "wow 5 % at 0.5 Hz", wander(0.05, 0.5)),
    row("holds", "flutter 1 % at 10 Hz", wander(0.01, 10)),
    row("holds", "inverted", sox_effects("vol", -1)),
    row("holds", "hum at the signal's level", chain(sox_effects("vol", 0.4), hum(0.4))),
    row("holds", "hum and offset, -2 %", chain(sox_effects("speed", 0.98, "rate", RATE, "vol", 0.3,
                                                           "dcshift", 0.15), hum(0.3))),
    row("holds", "quieter by 12 dB", sox_effects("vol", "-12dB")),
    row("holds", "a click, then the tape 30 dB lower", click_before),
    row("holds", "dropout of 40 ms at -20 dB", dropout(0.6, 0.04, 20)),
    row("holds", "dropout of 200 ms at -12 dB", dropout(0.6, 0.2, 12)),
    row("holds", "dropout of 300 ms at -25 dB", dropout(0.6, 0.3, 25)),
    row("holds", "10 dropouts a minute, 30 ms at -15 dB", dropouts_every(6, 0.03, 15)),
    row("holds", "light clipping (low-pass 3 kHz, +4 dB)", sox_effects("lowpass", 3000, "gain", 4)),
    row("holds", "8-bit 11 kHz WAV", HALF, "8-bit 11 kHz"),
    row("holds", "MP3 64 kbit/s", HALF, "MP3 64k"),
    row("holds", "AAC 96 kbit/s", HALF, "AAC 96k"),
    row("holds", "phone memo (AAC, 16 kHz, 32 kbit/s)", HALF, "phone memo (AAC 16 kHz 32k)"),
    row("holds", "silence before and after", sox_effects("vol", 0.5, "pad", 1, 1)),
    row("holds", "mix: +3 %, band 200 Hz-3 kHz, -12 dB, noise 0.02",
        chain(sox_effects("speed", 1.03, "rate", RATE, "highpass", 200, "lowpass", 3000, "vol",
                          "-12dB"), white_noise(0.02))),
    row("holds", "mix: -5 %, low-pass 2 kHz, inverted, noise 0.1",
        chain(sox_effects("speed", 0.95, "rate", RATE, "lowpass", 2000, "vol", -0.5),
              white_noise(0.1))),
    row("holds", "mix: worn tape (150 Hz-3.5 kHz, +3 %, wow, flutter, hiss 20 dB, -25 dBFS)",
        chain(sox_effects("speed", 1.03, "rate", RATE, "highpass", 150, "lowpass", 3500),
              wander(0.01, 0.5), wander(0.005, 10), band_noise(20, 200, 4000),
              sox_effects("vol", "-25dB"))),
    row("holds", "mix: stereo, right inverted and 0.5 ms late", stereo(0.0005, True)),
    # Where a plainer method read what an older decoder did not.
    row("reach", "AC coupling, 2-pole 800 Hz", sox_effects("highpass", 800)),
    row("reach", "AC coupling, 2-pole 1000 Hz", sox_effects("highpass", 1000)),
    row("reach", "AC coupling, 2-pole 1200 Hz", sox_effects("highpass", 1200)),
    row("reach", "AC coupling, 1-pole 1000 Hz and +1 %",
        sox_effects("highpass", "-1", 1000, "speed", 1.01, "rate", RATE)),
    row("reach", "hum 50 Hz, 9 dB above the signal", chain(sox_effects("vol", 0.1), hum_above(9))),
    row("reach", "hum 50 Hz, 12 dB above the signal", chain(sox_effects("vol", 0.1), hum_above(12))),
    row("reach", "hum 60 Hz with harmonics, at the signal's level",
        chain(sox_effects("vol", 0.3), hum_above(0, 60, (1.0, 0.5, 0.3, 0.2)))),
    row("reach", "a speed step of +15 % in the middle", chain(HALF, speed_step(1.15))),
    row("reach", "a speed step of -15 % in the middle", chain(HALF, speed_step(0.85))),
    row("reach", "speed jumps by 12 % every second", chain(HALF, pieces((1.0, 1.12, 1.0, 0.88), 1.0))),
    row("reach", "a side of three programs at -10 %, 0 and +10 %", side("hiss", (0.9, 1.0, 1.1))),
    row("reach", "Vorbis q0", HALF, "Vorbis q0"),
    row("reach", "Opus 24 kbit/s", HALF, "Opus 24k"),
    row("reach", "Opus 32 kbit/s", HALF, "Opus 32k"),
    row("reach", "MP3 32 kbit/s", HALF, "MP3 32k"),
    row("reach", "wow 3 % at 0.5 Hz and MP3 64 kbit/s", chain(HALF, wander(0.03, 0.5)), "MP3 64k"),
    row("reach", "white noise 4 dB below the signal", chain(HALF, noise_snr(4))),
    row("reach", "hiss in the band, 6 dB below", chain(HALF, band_noise(6))),
    row("reach", "wow 10 % at 0.5 Hz", wander(0.10, 0.5)),
    row("reach", "low-pass 600 Hz", sox_effects("lowpass", 600)),
    row("reach", "dropout of 50 ms at -40 dB", chain(HALF, dropout(0.6, 0.05, 40))),
    # What a single take must read through: dropouts without a slip, steps
    # and jumps of speed, clicks, hum with harmonics, a frozen signal.
    row("holds", "dropout of 100 ms at -20 dB", chain(HALF, dropout(0.6, 0.1, 20))),
    row("holds", "dropout of 300 ms at -20 dB", chain(HALF, dropout(0.6, 0.3, 20))),
    row("holds", "head clog: 12 ms at -25 dB every quarter second", chain(HALF, dropouts_every(0.25, 0.012, 25))),
    row("holds", "clicks 5 a second at half full scale", chain(HALF, clicks(5, 0.5))),
    row("holds", "speed jumps by 9 % every 0.3 s", chain(HALF, pieces((1.0, 1.09, 1.0, 0.91), 0.3))),
    row("holds", "speed jumps by 12 % every 0.3 s", chain(HALF, pieces((1.0, 1.12, 1.0, 0.88), 0.3))),
    row("holds", "a speed step of +20 % in the middle", chain(HALF, speed_step(1.2))),
    row("holds", "a speed step of -20 % in the middle", chain(HALF, speed_step(0.8))),
    row("holds", "hum 50, 100 and 150 Hz, 6 dB above the signal",
        chain(sox_effects("vol", 0.2), hum_above(6, 50, (1.0, 0.5, 0.33)))),
    row("holds", "hum 50, 100 and 150 Hz, 6 dB above the signal, clipping with it",
        chain(sox_effects("vol", 0.3), hum_above(6, 50, (1.0, 0.47, 0.31)))),
    row("holds", "AC coupling, 1-pole 1500 Hz and +1 %",
        sox_effects("highpass", "-1", 1500, "speed", 1.01, "rate", RATE)),
    row("holds", "27 samples frozen and inserted", chain(HALF, frozen(0.6, 27))),
    # (With hiss the held samples stand out from the recording, and are taken
    # out again; sox's conversion on the VOC route smears them first.)
    row("holds", "27 samples frozen and inserted, in light noise", chain(HALF, white_noise(0.01), frozen(0.6, 27))),
    row("reach", "hum 50, 100 and 150 Hz, 20 dB above the signal, 50.3 Hz",
        chain(sox_effects("vol", 0.05), hum_above(20, 50.3, (1.0, 0.5, 0.33)))),
    row("holds", "50 ms of digital silence", chain(HALF, digital_silence(0.6, 0.05))),
    row("echo", "print-through: an echo 30 dB down, 1.5 s ahead", chain(HALF, pre_echo(30, 1.5))),
    row("echo", "print-through: an echo 36 dB down, 1.5 s behind", chain(HALF, post_echo(36, 1.5))),
    # A tape whose end is lost is never given as right.
    row("lost", "the recording stops half a second early", chain(HALF, end_lost(0.5))),
    row("lost", "the recording fades out over its last second", chain(HALF, end_lost(1.0, fade=True))),
]

# Beyond what recordings usually suffer (--limits): where the decoder gives
# up, it must say so.
LIMITS = (
    [row("limit", f"noise, amplitude {a}", chain(HALF, white_noise(a))) for a in (0.4, 0.6, 0.8, 1.2)]
    + [row("limit", f"white noise {d} dB below the signal", chain(HALF, noise_snr(d))) for d in (2, 0)]
    + [row("limit", f"hiss in the band, {d} dB below", chain(HALF, band_noise(d))) for d in (3, 0)]
    + [row("limit", f"speed {s:+d} %", speed(1 + s / 100)) for s in (-55, -50, -45, -35, 40, 60, 80, 100)]
    + [row("limit", f"wow {d} % at 0.5 Hz", wander(d / 100, 0.5)) for d in (15, 20)]
    + [row("limit", "speed +15 %, wow 5 % at 0.5 Hz", chain(speed(1.15), wander(0.05, 0.5)))]
    + [row("limit", "speed jumps by 25 % every second", chain(HALF, pieces((1.0, 1.25, 1.0, 0.75), 1.0)))]
    + [row("limit", f"low-pass {f} Hz", sox_effects("lowpass", f)) for f in (500, 400)]
    + [row("limit", f"AC coupling, 2-pole {f} Hz", sox_effects("highpass", f)) for f in (1500, 2000)]
    + [row("limit", "AC coupling 600 Hz and +10 %", sox_effects("highpass", 600, "speed", 1.1, "rate", RATE))]
    + [row("limit", "AC coupling 400 Hz, then hum at the level and an offset, +2 %",
           chain(sox_effects("vol", 0.5, "highpass", 400, "speed", 1.02, "rate", RATE, "vol", 0.6,
                             "dcshift", 0.15), hum(0.3)))]
    + [row("limit", f"hum 50 Hz, {d} dB above the signal", chain(sox_effects("vol", 0.03), hum_above(d)))
       for d in (20, 26)]
    + [row("limit", f"dropout of {ms} ms at -40 dB", chain(HALF, dropout(0.6, ms / 1000, 40)))
       for ms in (100, 300)]
    + [row("limit", "-70 dBFS", sox_effects("vol", "-70dB"))]
    # (Read on the WAV; sox's mono mix on the VOC route cancels the tape's
    # band, which no decoder gets back.)
    + [row("limit", "stereo, right 0.5 ms late", stereo(0.0005, False))]
    + [row("limit", "Opus 16 kbit/s", HALF, "Opus 16k")]
    + [row("limit", "the recording stops early, in noise 0.25",
           chain(HALF, white_noise(0.25), end_lost(0.5)))]
    + [row("limit", "the recording stops a tenth of a second early", chain(HALF, end_lost(0.1)))]
    + [row("limit", "print-through 20 dB down, 1 s ahead", chain(HALF, pre_echo(20, 1.0)))]
)
FORMATS["Opus 16k"] = ("ffmpeg", "rec.opus", ["-c:a", "libopus", "-b:a", "16k"])


def make_tapes():
    rnd = random.Random(1234)
    return [
        ("1 byte", bytes([0x66, 0x3C])),
        ("zeros", bytes([0x66]) + bytes(300)),
        ("ones", bytes([0x66]) + bytes([0xFF] * 300)),
        ("random 300", bytes([0x66]) + bytes(rnd.randrange(256) for _ in range(300))),
        ("random 4 KiB", bytes([0x66]) + bytes(rnd.randrange(256) for _ in range(4096))),
    ]


def build_recording(effect, voc, work):
    """The degraded 16-bit mono (or stereo) WAV at 44.1 kHz, from the VOC
    file of a tape."""
    f = lambda name: os.path.join(work, name)
    base = f("base.wav")
    sox(voc, "-r", RATE, "-b", 16, "-e", "signed", base)
    wav = f("rec_made.wav")
    if isinstance(effect, tuple) and effect[0] == "side":
        _, gap, speeds = effect
        gap_wav = f("gap.wav")
        if gap == "silence":
            sox("-n", "-r", RATE, "-b", 16, "-c", 1, gap_wav, "trim", 0, 1)
        elif gap == "hiss":
            sox("-n", "-r", RATE, "-b", 16, "-c", 1, gap_wav, "synth", 1, "whitenoise", "vol", 0.02)
        else:
            sox("-n", "-r", RATE, "-b", 16, "-c", 1, gap_wav, "synth", 1, "sine", 50, "vol", 0.05)
        parts = []
        for k, s in enumerate(speeds):
            part = f(f"part{k}.wav")
            sox(base, part, "vol", 0.5, *(["speed", s, "rate", RATE] if s != 1 else []))
            parts += [part, gap_wav]
        sox(*parts[:-1], wav)
    elif isinstance(effect, tuple) and effect[0] == "stereo":
        _, delay, inverted = effect
        left, right = f("l.wav"), f("r.wav")
        sox(base, left, "vol", 0.5)
        sox(base, right, "vol", -0.5 if inverted else 0.5, "delay", delay)
        sox("-M", left, right, wav)
    else:
        effect(base, wav, work)
    return wav


def decode(voc2tape, path, work, programs=1):
    """Status, standard error, and the tapes of the first `programs` programs."""
    names = [os.path.join(work, "out.cas")] + [os.path.join(work, f"out-{k}.cas")
                                               for k in range(2, programs + 1)]
    for cas in names:
        if os.path.exists(cas):
            os.remove(cas)
    proc = subprocess.run([voc2tape, "--force", "--", path, names[0]], capture_output=True,
                          timeout=300, stdin=subprocess.DEVNULL)
    tapes = []
    for cas in names:
        with open(cas, "rb") if os.path.exists(cas) else open(os.devnull, "rb") as f:
            tapes.append(f.read())
    return proc.returncode, proc.stderr, tapes


EXACT, DOUBTED, WARNED, NOT_FOUND, WRONG, ODD = ("exact", "exact with status 2", "warned",
                                                 "not found", "WRONG", "odd")


def verdict(status, stderr, tapes, data):
    """What a decoding gave. With status 0, standard error may only hold a
    header run that noise broke before the decoder locked onto the same
    header again ("Error in Header!") and an echo that was passed over."""
    exact = all(got[:len(data)] == data for got in tapes)
    if status == 0:
        quiet = all(b"Error in Header! " in line or b"print-through echo" in line
                    for line in stderr.splitlines())
        return (EXACT if quiet else ODD) if exact else WRONG
    if status == 2:
        if b"Warning:" not in stderr:
            return ODD
        return DOUBTED if exact else WARNED
    if status == 1 and stderr:
        return NOT_FOUND
    return ODD


def one_tape(args, rownum, row, tname, data, voc):
    """Decodings of one tape under one row: (route, verdict, status, stderr)."""
    kind, name, effect, fmt = row
    with tempfile.TemporaryDirectory(prefix="robust_") as work:
        if effect is None:
            routes = [("VOC", voc)]
        else:
            wav = build_recording(effect, voc, work)
            made, plain = made_as(fmt, wav, work)
            old = os.path.join(work, "rec.voc")
            sox("-D", plain, "-r", 10989, "-b", 8, "-e", "unsigned", "-c", 1, old, "gain", "-n", "-3")
            routes = [("WAV", made), ("VOC", old)]
        programs = 3 if isinstance(effect, tuple) and effect[0] == "side" else 1
        out = []
        for route, path in routes:
            status, stderr, got = decode(args.voc2tape, path, work, programs)
            out.append((route, verdict(status, stderr, got, data), status, stderr))
        return rownum, tname, out


def row_failures(kind, results):
    """What went against the row's kind: (tape, route, why)."""
    bad = []
    for tname, route, v, status, stderr in results:
        if v in (WRONG, ODD):
            bad.append((tname, route, v))
        elif kind == "clean" and (v != EXACT or stderr):
            bad.append((tname, route, f"{v}, status {status}" + (", standard error not empty" if stderr else "")))
        elif kind in ("holds", "echo") and v not in (EXACT, DOUBTED, WARNED):
            bad.append((tname, route, f"{v}, status {status}"))
        elif kind == "echo" and (v == WARNED or b"print-through echo" not in stderr):
            bad.append((tname, route, f"{v}, status {status}, the echo " +
                        ("reported" if b"print-through echo" in stderr else "not reported")))
        elif kind == "lost" and v not in (NOT_FOUND, WARNED, DOUBTED):
            bad.append((tname, route, f"{v}, status {status}"))
    if kind == "reach":
        for route in sorted({r for _, r, _, _, _ in results}):
            exact = sum(1 for _, r, v, _, _ in results if r == route and v in (EXACT, DOUBTED))
            if exact < REACH_TAPES:
                bad.append(("", route, f"only {exact} tapes exact"))
    return bad


def cell(results, route):
    got = [v for _, r, v, _, _ in results if r == route]
    if not got:
        return "-"
    exact = sum(1 for v in got if v in (EXACT, DOUBTED))
    parts = [f"{exact} exact"]
    for what in (WARNED, NOT_FOUND, WRONG, ODD):
        if got.count(what):
            parts.append(f"{got.count(what)} {what}")
    return ", ".join(parts)


def doubted(results):
    per = [sum(1 for _, r, v, _, _ in results if r == route and v == DOUBTED) for route in ("WAV", "VOC")]
    return "-" if not any(per) else f"{per[0]} / {per[1]}"


def main():
    parser = programs_parser(__doc__)
    parser.add_argument("--markdown", action="store_true", help="print the table as Markdown")
    parser.add_argument("--limits", action="store_true",
                        help="run the conditions beyond every limit instead")
    parser.add_argument("pattern", nargs="?", default="", help="the conditions whose name holds this")
    args = parser.parse_args()
    args.tape2voc, args.voc2tape = os.path.abspath(args.tape2voc), os.path.abspath(args.voc2tape)
    ffmpeg = shutil.which("ffmpeg") is not None and not args.without_ffmpeg

    tapes = make_tapes()
    rows = [r for r in (LIMITS if args.limits else CONDITIONS) if args.pattern in r[1]]
    skipped = [r for r in rows if FORMATS[r[3]] and FORMATS[r[3]][0] == "ffmpeg" and not ffmpeg]
    rows = [r for r in rows if r not in skipped]
    with tempfile.TemporaryDirectory(prefix="robust_") as work:
        vocs = []
        for i, (_, data) in enumerate(tapes):
            cas, voc = os.path.join(work, f"t{i}.cas"), os.path.join(work, f"t{i}.voc")
            with open(cas, "wb") as out:
                out.write(data)
            run([args.tape2voc, cas, voc])
            vocs.append(voc)
        jobs = []
        with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
            for n, r in enumerate(rows):
                for (tname, data), voc in zip(tapes, vocs):
                    jobs.append(pool.submit(one_tape, args, n, r, tname, data, voc))
            results = [[] for _ in rows]
            for job in jobs:
                n, tname, out = job.result()
                results[n] += [(tname, route, v, status, stderr) for route, v, status, stderr in out]

    failures = 0
    if args.markdown:
        print("| condition | kind | WAV file (or the file as made) | README's 8-bit VOC route | exact with status 2 (WAV / VOC) |")
        print("|---|---|---|---|---|")
    else:
        print(f"{'condition':60} {'kind':6} {'file as made':28} {'8-bit VOC route':28} status 2")
    for (kind, name, _, _), res in zip(rows, results):
        bad = row_failures(kind, res)
        failures += len(bad)
        if args.markdown:
            print(f"| {name} | {kind} | {cell(res, 'WAV')} | {cell(res, 'VOC')} | {doubted(res)} |")
        else:
            print(f"{name[:60]:60} {kind:6} {cell(res, 'WAV'):28} {cell(res, 'VOC'):28} {doubted(res)}")
        for tname, route, why in bad:
            print(f"    FAILED: {tname + ' ' if tname else ''}({route}): {why}")
    every = [v for res in results for _, _, v, _, _ in res]
    exact, doubt = sum(1 for v in every if v in (EXACT, DOUBTED)), every.count(DOUBTED)
    share = doubt / exact if exact else 0.0
    print(f"{len(every)} decodings: {exact} exact, {doubt} of them with status 2 ({100 * share:.1f} %); "
          f"{every.count(WARNED)} warned, {every.count(NOT_FOUND)} not found, "
          f"{every.count(WRONG)} wrong with status 0, {every.count(ODD)} odd")
    if skipped:
        print(f"left out without ffmpeg: {', '.join(r[1] for r in skipped)}")
    if not args.limits and not args.pattern and share > MAX_DOUBTED_SHARE:
        print(f"FAILED: more than {100 * MAX_DOUBTED_SHARE:.0f} % of the exact tapes came with status 2")
        failures += 1
    print(f"{failures} failed")
    return 0 if failures == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
