#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets (fuzz/corpus/), from the same
fixtures that the command-line tests use. Run it again after changing them."""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "cli"))
from cases import HEADER, TAPE, signal, tape_voc, voc  # noqa: E402

def wav16(samples, rate):
    """A 16-bit mono WAV file of 8-bit samples."""
    data = b"".join(((s - 128) * 256).to_bytes(2, "little", signed=True) for s in samples)
    fmt = (b"fmt " + (16).to_bytes(4, "little") + (1).to_bytes(2, "little")
           + (1).to_bytes(2, "little") + rate.to_bytes(4, "little")
           + (2 * rate).to_bytes(4, "little") + (2).to_bytes(2, "little")
           + (16).to_bytes(2, "little"))
    body = b"WAVE" + fmt + b"data" + len(data).to_bytes(4, "little") + data
    return b"RIFF" + len(body).to_bytes(4, "little") + body


VOC_SEEDS = {
    "tape.voc": tape_voc(TAPE),
    "empty_tape.voc": voc(signal(HEADER + b"\x66")),
    "header_cut.voc": voc(signal(HEADER[:100])),
    "inverted_quiet.voc": voc(signal(HEADER + TAPE + b"\xff", 0xA0, 0x60)),
    "silence.voc": voc(b"\x80" * 2000),
    "only_header.voc": voc(b"")[:26],
    "rate_and_pack.voc": voc(b"\x00\xff" * 40, rate=0xA6, pack=1),
    "blocks.voc": voc(b"")[:26] + b"\x01\x04\x00\x00\xa5\x00\x10\xf0"
                  + b"\x02\x00\x00\x00" + b"\x02\x03\x00\x00\x00\xff\x00" + b"\x03\x01\x00\x00\x00",
    "truncated.voc": voc(b"")[:26] + b"\x02\xff\xff\xff" + signal(HEADER)[:600],
    # The newer block types: 16-bit sound (9), stereo (8 before 1), silence
    # (3), markers and texts (4, 5).
    "type9.voc": voc(b"")[:26] + b"\x09" + (12 + 2 * 600).to_bytes(3, "little")
                 + (22050).to_bytes(4, "little") + bytes([16, 1, 4, 0, 0, 0, 0, 0])
                 + b"".join((s - 128).to_bytes(2, "little", signed=True) * 1
                            for s in signal(HEADER[:10])[:600]) + b"\x00",
    "stereo8.voc": voc(b"")[:26] + b"\x08\x04\x00\x00\x53\xe9\x00\x01"
                   + b"\x01" + (2 + 1200).to_bytes(3, "little") + b"\xd3\x00"
                   + bytes(v for s in signal(HEADER[:10])[:600] for v in (s, s)) + b"\x00",
    "silence_marks.voc": voc(b"")[:26] + b"\x03\x03\x00\x00\x10\x00\xa5"
                         + b"\x04\x02\x00\x00\x01\x00" + b"\x05\x03\x00\x00hi\x00"
                         + voc(signal(HEADER[:20]))[26:],
    # A WAV file: 16-bit mono at 22050 Hz, through libsndfile.
    "tape.wav": wav16(signal(HEADER[:40] + TAPE), 22050),
}

def sound_seed(container, fmt, channels, rate, samples, patches=(), cut=0):
    """An input of fuzz_sound: the choices, the header bytes to overwrite
    ((offset, value) pairs), where the file is cut (in 32nds, 0 for not)
    and the samples (each repeated for every channel)."""
    head = bytes([container, fmt, channels - 1, rate, len(patches) | cut << 3])
    head += b"".join(bytes([o, v]) for o, v in patches)
    return head + bytes(v for s in samples for v in [s] * channels)


TAPE_SIGNAL = signal(HEADER + TAPE + b"\xff")
SHORT_SIGNAL = signal(HEADER[:60] + TAPE + b"\xff")

# Indices into fuzz_sound.cpp's tables: containers (WAV 0, RF64 2, W64 3,
# AIFF 4, FLAC 5, Ogg 6, AU 8, VOC 9, NIST 11, AVR 15), their formats, and
# rates (10989 Hz 0, 44100 Hz 1).
SOUND_SEEDS = {
    "wav16.in": sound_seed(0, 1, 1, 0, TAPE_SIGNAL),
    "wav8_44k.in": sound_seed(0, 0, 1, 1, bytes(v for s in SHORT_SIGNAL for v in [s] * 4)),
    "aiff16_stereo.in": sound_seed(4, 1, 2, 0, SHORT_SIGNAL),
    "flac16.in": sound_seed(5, 1, 1, 0, TAPE_SIGNAL),
    "ogg.in": sound_seed(6, 0, 1, 0, SHORT_SIGNAL),
    "au_ulaw.in": sound_seed(8, 1, 1, 0, SHORT_SIGNAL),
    "voc16.in": sound_seed(9, 1, 1, 0, SHORT_SIGNAL),
    # The lengths of a stream written to a pipe: a WAV data size of
    # 0xFFFFFFFF, a FLAC file of 0 total samples.
    "wav_unknown_length.in": sound_seed(0, 1, 1, 0, SHORT_SIGNAL,
                                        [(40, 0xFF), (41, 0xFF), (42, 0xFF), (43, 0xFF)]),
    "flac_unknown_length.in": sound_seed(5, 1, 1, 0, SHORT_SIGNAL,
                                         [(21, 0xF0), (22, 0), (23, 0), (24, 0), (25, 0)]),
    # Files cut at 22/32 of their length, whose headers declare it.
    "rf64_cut.in": sound_seed(2, 1, 1, 0, TAPE_SIGNAL, cut=22),
    "w64_cut.in": sound_seed(3, 1, 1, 0, TAPE_SIGNAL, cut=22),
    "nist_cut.in": sound_seed(11, 0, 1, 0, TAPE_SIGNAL, cut=22),
    "avr_cut.in": sound_seed(15, 1, 1, 0, TAPE_SIGNAL, cut=22),
}

NAME_SEEDS = {
    "plain": b"GAME",
    "two": b"tapes/GAME.CAS\x00OUT",
    "drive": b"C:\\TAPES\\GAME.CAS\x00D:\\OUT.WAV",
    "dots": b"..\x00GAME.",
    "long": b"  " + b"d" * 90 + b"/LONGFILENAME.CASSETTE\x00" + b"x/" * 50,
    "wild": b"*.C?S\x00a.b.c.d",
}


def main():
    for folder, seeds in (("voc2tape", VOC_SEEDS), ("sound", SOUND_SEEDS), ("names", NAME_SEEDS)):
        path = os.path.join(HERE, "corpus", folder)
        os.makedirs(path, exist_ok=True)
        for name, data in seeds.items():
            with open(os.path.join(path, name), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()
