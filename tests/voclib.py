"""VOC files and tape signals for the test and benchmark scripts."""
import argparse
import os
import re
import sys


def programs_parser(doc):
    """A command-line parser that takes the paths of both programs."""
    parser = argparse.ArgumentParser(description=doc,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--tape2voc", required=True, help="the tape2voc program")
    parser.add_argument("--voc2tape", required=True, help="the voc2tape program")
    parser.add_argument("--without-ffmpeg", action="store_true",
                        help="the build reads no MP3 or AAC: what needs FFmpeg is left out")
    return parser


def read_file(path):
    with open(path, "rb") as f:
        return f.read()

TEMPORARY = re.compile(r"^\..*\.tmp$")


def temporaries(folder):
    """The programs' temporary outputs anywhere below `folder`."""
    return [os.path.join(d, n) for d, _, names in os.walk(folder) for n in names
            if TEMPORARY.match(n)]


class Tally:
    """The checks of a test script: each printed as it is made, a line of
    counts at the end and the script's exit status from them."""

    def __init__(self):
        self.passed, self.failures, self.skipped = [], [], []

    def check(self, name, ok, detail=""):
        if ok:
            print("ok   " + name)
            self.passed.append(name)
        else:
            print("FAIL " + name + (": " + detail if detail else ""))
            self.failures.append(name)

    def skip(self, name, why):
        print("skip " + name + " (" + why + ")")
        self.skipped.append(name)

    def finish(self):
        print("%d passed, %d failed, %d skipped" % (len(self.passed), len(self.failures), len(self.skipped)))
        return 1 if self.failures else 0



def voc_samples(voc):
    """The samples of a VOC file of sound data and continuation blocks."""
    assert voc[:20] == b"Creative Voice File\x1a", "no VOC signature"
    pos, samples = 26, bytearray()
    while voc[pos] != 0:
        length = int.from_bytes(voc[pos + 1:pos + 4], "little")
        skip = 6 if voc[pos] == 1 else 4
        samples += voc[pos + skip:pos + 4 + length]
        pos += 4 + length
    assert pos == len(voc) - 1, "terminator is not the last byte"
    return bytes(samples)


def _byte_cells(value, level, low, high):
    """The 64 samples of one byte from `level`, and the level after it."""
    out = bytearray()
    for bit in range(7, -1, -1):
        out += bytes([high if level else low]) * 4
        if value >> bit & 1:
            level = not level
        out += bytes([high if level else low]) * 4
        level = not level
    return bytes(out), level


def signal(sent, low=0x00, high=0xFF):
    """The tape signal of a byte sequence: bit cells of 8 samples from level 0,
    a level change at the end of every cell and, for a 1 bit, in its middle."""
    table = {}
    parts, level = [], False
    for value in sent:
        key = (value, level)
        if key not in table:
            table[key] = _byte_cells(value, level, low, high)
        cells, level = table[key]
        parts.append(cells)
    return b"".join(parts)


def voc(samples, rate=0xA5, pack=0, terminator=True):
    """A VOC file with one sound data block of `samples`."""
    header = b"Creative Voice File\x1a\x1a\x00\x0a\x01\x29\x11"
    block = bytes([1]) + (len(samples) + 2).to_bytes(3, "little") + bytes([rate, pack])
    return header + block + samples + (b"\x00" if terminator else b"")


def noisy_take(sent, snr_db, speed=1.0, dropouts=(), seed=1, rate=10989, amp=0.25, pad=1 / 3):
    """A take of the tape signal of `sent` as a 16-bit mono WAV file at
    `rate` Hz: its level `amp` of full scale, `snr_db` above white noise
    (by the sample), played `speed` times as fast, 30 dB quieter for each
    (start, length) in seconds of `dropouts`, with `pad` seconds of the
    noise alone before and after."""
    import io
    import random
    import wave
    levels = signal(sent)
    rnd = random.Random(seed)
    sigma = amp / 10 ** (snr_db / 20)
    step = 10989 / rate * speed
    n = int(len(levels) / step)
    lead = int(pad * rate)
    import array
    clean = [(levels[min(len(levels) - 1, int(i * step))] - 128) / 128 * amp for i in range(n)]
    for a, length in dropouts:
        for i in range(max(0, int(a * rate)), min(n, int((a + length) * rate) + 1)):
            if a <= i / rate < a + length:
                clean[i] *= 10 ** (-30 / 20)
    clean = [0.0] * lead + clean + [0.0] * lead
    gauss = rnd.gauss
    frames = array.array("h", (max(-32767, min(32767, int((v + gauss(0, sigma)) * 32767))) for v in clean))
    if sys.byteorder == "big":
        frames.byteswap()
    out = io.BytesIO()
    with wave.open(out, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(frames.tobytes())
    return out.getvalue()
