"""The table of command-line cases; run_cli_tests.py runs them.

A case: name, prog, args, optional stdin, files set up (None for a folder),
hard links, expected status, stdout, stderr ("{sep}" is the system's folder
separator) and files afterwards (bytes, Missing, or a check that returns a
complaint or None). "links" and "symlinks" map a new name to an existing
one. "only" limits a case to "posix" or "windows"; "needs" names programs
that the case needs (it is skipped where one is missing); "ffmpeg" marks one
that needs a build that reads MP3 and AAC; "large" one that reads files of
gigabytes, run only with --large (the test cli_large). A file's content may
also be a function that makes it: it is given a function that returns the
sound file tape2voc writes (of a tape, with an extension, and options),
whose attribute sox converts a sound file to the format of an extension.

How the program runs (POSIX only): "tty" gives it a terminal, as its
standard input ("stdin") or as its controlling terminal only
("controlling"), on which "typed" is typed; "closed_fds" are closed before
it starts; "fsize_limit" is a file-size limit in bytes (ulimit -f);
"signal" is sent once its temporary file exists (one whose name holds
"signal_when", if given; or after "signal_after" seconds, 30 unless given),
while its standard input (the bytes of "stdin") is still open; "at_question"
(a name and a function
of its size) truncates a file to the size the function gives while the
program waits for its first answer; "stdout_to" is a file that takes its
standard output (a name in the scratch folder, or a device). A case that a
signal ends has the status -signal. "check"
is a function of the scratch folder and the standard output that returns a
complaint or None.
"""

import os
import re
import sys
from signal import SIGHUP, SIGINT, SIGTERM

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from voclib import noisy_take, signal, voc, voc_samples  # noqa: E402


class Missing:
    """The file must not exist."""


class Sparse:
    """A file of `size` bytes, zeros but for `parts` ({offset: bytes}), made
    sparse (the 4 GiB cases take no room)."""

    def __init__(self, size, parts):
        self.size, self.parts = size, parts


T2V_BANNER = ("\nThis tools reads a virtual tape for the Kestrin Emulator and converts it "
              "to a VOC file \nUSAGE: TAPE2VOC [options] casfile[.CAS] [vocfile[.VOC]]\n")
V2T_BANNER = ("\nThis tools reads a VOC file and converts it to a virtual tape for the "
              "Kestrin Emulator\nUSAGE: VOC2TAPE [options] vocfile[.VOC] [casfile[.CAS]]\n")

KEPT = "Error: %s already exists and is kept as it was, not overwritten!\n"

TAPE = bytes([0x66, 0x12, 0x34, 0xAA, 0x00])
OLD = b"old contents"


def sent_bytes(samples):
    """The bytes a signal carries: a 1 bit changes level in mid-cell."""
    out = bytearray()
    for byte in range(0, len(samples) - 63, 64):
        value = 0
        for cell in range(byte, byte + 64, 8):
            value = value << 1 | (samples[cell + 3] != samples[cell + 4])
        out.append(value)
    return bytes(out)


def voc_sending(data, lead=0):
    """A check: the file is a VOC whose signal carries the tape header and `data`,
    after `lead` silent samples."""
    want = bytes([0xAA] * 255) + data

    def check(voc):
        try:
            samples = voc_samples(voc)
            got = sent_bytes(samples[lead:])
        except (AssertionError, IndexError) as e:
            return f"not a VOC file as written: {e}"
        if samples[:lead] != b"\x80" * lead or samples[lead:lead + 1] == b"\x80":
            return f"does not begin with {lead} silent samples"
        if got != want:
            return f"carries {got[255:]!r} after the header, expected {data!r}"
        return None
    return check


HEADER = bytes([0xAA] * 255)


def tape_voc(data):
    """The VOC file that carries a tape (its first byte the sync byte 0x66)."""
    return voc(signal(HEADER + data + (b"\xff" if data[1:] or data else b"")))


def wav_format(rate, bits):
    """A check: a mono WAV file of `bits`-bit samples at `rate` Hz."""
    def check(wav):
        if wav[:4] != b"RIFF" or wav[12:16] != b"fmt ":
            return f"begins {wav[:16]!r}, not a WAV file with its format first"
        got = (int.from_bytes(wav[22:24], "little"), int.from_bytes(wav[24:28], "little"),
               int.from_bytes(wav[34:36], "little"))
        return None if got == (1, rate, bits) else f"channels, rate, bits {got}"
    return check


def starts_with(prefix):
    def check(got):
        return None if got.startswith(prefix) else f"begins {got[:20]!r}, expected {prefix!r}"
    return check


def starts_with_text(prefix):
    def check(got):
        return None if got.startswith(prefix) else f"begins {got[:60]!r}, expected {prefix!r}"
    return check


def matches(pattern):
    def check(got):
        return None if re.fullmatch(pattern, got) else f"{got!r} does not match {pattern!r}"
    return check


LONG_DIR = "a_folder_whose_name_is_longer_than_sixty_five_characters_all_by_itself"


# The report after each program: where it lies in the recording, why it
# ended, and the speed and level measured.
REPORT = (r"Program 1: %d bytes in [^,]+, from 0:00\.0 to \d+:\d\d\.\d \(%s\)\n"
          r"Speed [+-]\d+\.\d %%, level -?\d+\.\d dBFS, margin \d+\.\d dB\n")


def v2t_stdout(count, extra="", end="End of VOC-file!\n", why="end of the recording", after="",
               before_start=""):
    text = ("Reading...\n" + extra + "Header detected\n" + before_start +
            "Start of program data\n" + end + "\n%d byte written\n" % count)
    return matches(re.escape(text) + REPORT % (count, why) + re.escape(after))


BIG = bytes([0x66]) + bytes((i * 7 + (i >> 8)) & 0xFF for i in range(40000))

TAPE_VOC = voc_sending(bytes([0x66, 0x12, 0x34, 0xAA, 0x00, 0xFF]))


def patched(data, patches):
    """`data` with the bytes at some offsets replaced: {offset: bytes}."""
    out = bytearray(data)
    for at, new in patches.items():
        out[at:at + len(new)] = new
    return bytes(out)


def wav8(samples, rate=10989):
    """A WAV file of 8-bit unsigned mono samples."""
    fmt = (b"fmt " + (16).to_bytes(4, "little") + (1).to_bytes(2, "little")
           + (1).to_bytes(2, "little") + rate.to_bytes(4, "little") + rate.to_bytes(4, "little")
           + (1).to_bytes(2, "little") + (8).to_bytes(2, "little"))
    body = b"WAVE" + fmt + b"data" + len(samples).to_bytes(4, "little") + samples
    return b"RIFF" + len(body).to_bytes(4, "little") + body


def stream_wav(size):
    """The WAV file of the tape as a program writes it to a pipe: its RIFF
    and data chunks declaring `size` bytes of sound."""
    wav = bytearray(wav8(signal(HEADER + TAPE + b"\xff")))
    at = wav.index(b"data") + 4
    wav[at:at + 4] = size.to_bytes(4, "little")
    wav[4:8] = min(size + 36, 0xFFFFFFFF).to_bytes(4, "little")
    return bytes(wav)


# A side of three programs with a second of silence (or of another steady
# level) after each, and the tapes voc2tape makes of it.
THREE = [bytes([0x66]) + bytes((i * k * 7 + 3) & 0xFF for i in range(n))
         for k, n in ((1, 300), (2, 500), (3, 200))]
THREE_NAMES = ["GAME.CAS", "GAME-2.CAS", "GAME-3.CAS"]
# (The trailing byte whole: its last bit is read from the change into the
# silence after it.)
THREE_CAS = [t + b"\xff" for t in THREE]


def three_side(count, gap=b"\x80"):
    return voc(b"".join(signal(HEADER + t + b"\xff") + gap * 11000 for t in THREE[:count]))


THREE_VOC = three_side(3)


def three_stdout(kept):
    """voc2tape's lines for the side, the programs `kept` not written."""
    text = r"Reading\.\.\.\n"
    for k, t in enumerate(THREE):
        text += r"Header detected\nStart of program data\n"
        if k in kept:
            text += r"Program %d: %d bytes from [^\n]*, not written\n" % (k + 1, len(t) + 1)
        else:
            text += r"\n%d byte written\nProgram %d: %d bytes in %s, [^\n]*\n" % (
                len(t) + 1, k + 1, len(t) + 1, re.escape(THREE_NAMES[k]))
        text += r"Speed [^\n]*\n"
    return matches(text + r"End of VOC-file!\n")


def three_stderr(typed, opts, kept):
    """The questions (unless -f or -n) as they come, the kept files at the end."""
    asked = "" if opts else "".join("File %s already exists! Overwrite ? (y/n) \n" % n
                                    for n in THREE_NAMES)
    return asked + "".join(KEPT % THREE_NAMES[k] for k in kept)


def json_and_labels_agree(folder, out):
    """--json on standard output and --labels in SIDE.txt tell the files."""
    import json
    report = json.loads(out)
    if (report["version"] != 1 or report["status"] != 0 or len(report["recordings"]) != 1
            or len(report["recordings"][0]["programs"]) != 3
            or report["recordings"][0]["labels"] != {"file": "SIDE.txt", "written": True,
                                                     "not_written": None}):
        return f"JSON report {report}"
    with open(os.path.join(folder, "SIDE.txt")) as f:
        labels = [line.rstrip("\n").split("\t") for line in f]
    for p, label in zip(report["recordings"][0]["programs"], labels):
        size = os.path.getsize(os.path.join(folder, p["file"]))
        if p["bytes"] != size or not p["written"] or p["doubtful"] or p["why"] != "end of the signal":
            return f"JSON program {p}, file of {size} bytes"
        if not 0 <= p["start"] < p["end"] or abs(p["speed"]) > 1 or p["margin"] < 20:
            return f"JSON program {p}"
        if (len(label) != 3 or label[2] != f"{p['file']}: {size} bytes"
                or abs(float(label[0]) - p["start"]) > 0.001
                or abs(float(label[1]) - p["end"]) > 0.001):
            return f"label {label} for {p}"
    if len(labels) != 3:
        return f"labels {labels}"
    return None


def labels_show_doubt(folder, out):
    """One label for the program, one for each doubtful place."""
    with open(os.path.join(folder, "Q.txt")) as f:
        labels = [line.rstrip("\n").split("\t") for line in f]
    size = os.path.getsize(os.path.join(folder, "Q.CAS"))
    if labels[0][2] != f"Q.CAS: {size} bytes" or len(labels) != 7:
        return f"labels {labels}"
    for start, end, text in labels[1:]:
        if start != end or not re.fullmatch(r"Q\.CAS: \d+ doubtful bits at byte \d+", text):
            return f"label {start, end, text}"
    return None


def with_dropouts(samples, places, length=20):
    """`samples` with `length` of them silent at each of `places`."""
    out = bytearray(samples)
    for at in places:
        out[at:at + length] = b"\x80" * length
    return bytes(out)


# Six short dropouts inside the data: six doubtful places, one more than
# the report shows one by one.
DOUBTFUL_VOC = voc(with_dropouts(signal(HEADER + THREE[0] + b"\xff"),
                                 [len(HEADER) * 64 + 64 * (20 + 40 * k) for k in range(6)]))

# 16 channels of 64-bit float samples: 128 bytes a frame, so that 4 GiB are
# only 34 million frames to decode.
BIG_CHANNELS = 16


def wav_double(channels, declared, rate=10989):
    """The header of a 64-bit float WAV file, its sound chunk declaring `declared` bytes."""
    fmt = (b"fmt " + (16).to_bytes(4, "little") + (3).to_bytes(2, "little")
           + channels.to_bytes(2, "little") + rate.to_bytes(4, "little")
           + (8 * channels * rate).to_bytes(4, "little") + (8 * channels).to_bytes(2, "little")
           + (64).to_bytes(2, "little"))
    return b"RIFF\xff\xff\xff\xffWAVE" + fmt + b"data" + declared.to_bytes(4, "little")


def frames_double(samples, channels):
    """8-bit tape samples as 64-bit float frames, every channel alike."""
    import struct
    return b"".join(struct.pack("<d", (v - 128) / 128) * channels for v in samples)


def big_wav(declared):
    """A program, 4 GiB of silence, a program; the size wrapped (None) or `declared`."""
    first = frames_double(signal(HEADER + THREE[0] + b"\xff"), BIG_CHANNELS)
    second = frames_double(signal(HEADER + THREE[1] + b"\xff"), BIG_CHANNELS)
    sound = (1 << 32) + len(second)  # the real size of the sound chunk
    head = wav_double(BIG_CHANNELS, sound & 0xFFFFFFFF if declared is None else declared)
    return Sparse(len(head) + sound, {0: head + first, len(head) + sound - len(second): second})


def silence_blocks(size, tc):
    """VOC silence blocks of 65536 samples each (type 3), `size` bytes of them."""
    return bytes([3, 3, 0, 0, 0xFF, 0xFF, tc]) * (size // 7)


def program_starts(k, seconds):
    """A check: program k's report line says it began at `seconds`."""
    def check(out):
        m = re.search(r"Program %d: \d+ bytes in [^,]+, from (\d+):(\d\d\.\d) " % k, out)
        if not m:
            return f"no report line of program {k} in {out!r}"
        got = int(m.group(1)) * 60 + float(m.group(2))
        return None if abs(got - seconds) < 0.2 else f"program {k} from {got} s, expected {seconds:.1f}"
    return check


# White noise with no tape in it.
HISS_WAV = wav8(bytes((i * 1103515245 + 12345) >> 16 & 0xFF for i in range(30000)))


# Sound files given where a tape is asked for (arguments swapped), by the
# kind their first bytes say.
SOUND_FILES = {
    "a VOC": tape_voc(TAPE),
    "a WAV": wav8(signal(HEADER + TAPE + b"\xff")),
    "an AIFF": b"FORM\x00\x00\x10\x00AIFFCOMM" + bytes(200),
    "a FLAC": b"fLaC\x00\x00\x00\x22" + bytes(200),
    "an Ogg": b"OggS\x00\x02" + bytes(200),
}
EMPTY_VOC = voc_sending(bytes([0x66]))

# Takes of one side (--take): a tape of 600 random bytes, each take in its
# own noise, with its own speed error and two dropouts of 100 ms at -30 dB,
# where no take alone gives the tape back; two takes of another noise alone.
def _fused_tape():
    import random
    rnd = random.Random(77)
    return bytes([0x66]) + bytes(rnd.randrange(256) for _ in range(600))


FUSED = _fused_tape()
THREE_TAKES = {name: noisy_take(HEADER + FUSED + b"\xff", 6, speed=speed, dropouts=drops, seed=seed)
               for name, speed, drops, seed in (("T1.WAV", 1.01, ((1.5, 0.1), (3.0, 0.1)), 31),
                                                ("T2.WAV", 0.99, ((2.0, 0.1), (3.5, 0.1)), 32),
                                                ("T3.WAV", 1.0, ((2.5, 0.1), (4.0, 0.1)), 33))}
TWO_TAKES = {name: noisy_take(HEADER + FUSED + b"\xff", 1, seed=seed)
             for name, seed in (("N1.WAV", 41), ("N2.WAV", 42))}


def not_the_tape(got):
    return "a single take gave the whole tape" if got.startswith(FUSED) else None


def takes_named(*names):
    """The report of one fused program names its takes, each with its margin."""
    takes = r", ".join(re.escape(n) + r" \(margin -?\d+\.\d dB\)" for n in names)
    return matches(r"(?s).*\nTakes: " + takes + r"; fused, margin -?\d+\.\d dB\n")


def takes_summed(*names):
    """The report of a program decoded from the takes' sound added names them."""
    takes = r", ".join(re.escape(n) for n in names)
    return matches(r"(?s).*\nTakes: " + takes + r"; their sound lined up and added, margin -?\d+\.\d dB\n")


def json_report(check):
    """A check of standard output: one JSON document (UTF-8) and nothing
    else, which `check` (of the document) finds right."""
    def parse(out):
        import json
        try:
            doc = json.loads(out.encode("latin-1").decode("utf-8"))
        except ValueError as e:
            return f"not a JSON document ({e}): {out[:300]!r}"
        if doc.get("version") != 1 or doc.get("program") != "voc2tape":
            return f"version or program: {doc}"
        return check(doc)
    return parse


def only_recording(doc):
    return doc["recordings"][0] if len(doc["recordings"]) == 1 else None


def json_cut_program(doc):
    rec = only_recording(doc)
    p = rec and rec["programs"][0]
    if not p or doc["status"] != 2 or rec["status"] != 2 or p["end_missing"] is None or not p["in_doubt"]:
        return f"a cut program not told: {doc}"
    if not any("trailing byte" in w for w in rec["warnings"]) or rec["input"] != "CUT.VOC":
        return f"warnings {rec['warnings']}"
    return None


def json_without_header(doc):
    rec = only_recording(doc)
    if not rec or doc["status"] != 2 or len(rec["signals_without_header"]) != 1:
        return f"the signal without a header not told: {doc}"
    p = rec["programs"][0]
    if p["in_doubt"] or p["end_missing"] is not None or p["echo_before"] is not None:
        return f"the program itself is whole: {p}"
    return None


def json_failure(text, status=1):
    def check(doc):
        rec = only_recording(doc)
        if not rec or doc["status"] != status or rec["status"] != status or not any(
                text in e for e in rec["errors"]):
            return f"the failure ({text}) not told: {doc}"
        return None
    return check


def json_takes(doc):
    rec = only_recording(doc)
    if not rec or rec["takes"] != list(THREE_TAKES) or len(rec["programs"]) != 1:
        return f"takes {doc}"
    p = rec["programs"][0]
    parts = [t["file"] for t in p["takes"]]
    if sorted(parts) != sorted(THREE_TAKES):
        return f"the takes of the program: {parts}"
    if [t["file"] for t in p["takes"]] != [rec["takes"][t["take"] - 1] for t in p["takes"]]:
        return f"the takes' numbers: {p['takes']}"
    givers = [t["file"] for t in p["takes"] if t["gave_tape"]]
    if len(givers) != (0 if p["fused"] else 1):
        return f"fused {p['fused']} but the tape from {givers}"
    details = rec["take_details"]
    if [d["file"] for d in details] != list(THREE_TAKES):
        return f"take details {details}"
    for d in details:
        if not d["header_found"] or d["programs"] != [1] or d["margin"] is None or d["speed"] is None:
            return f"what a take gave: {d}"
        if d["repeats"] is not None or d["shares_nothing"]:
            return f"a take that is none of these: {d}"
    return None


def json_summed(doc):
    rec = only_recording(doc)
    p = rec and len(rec["programs"]) == 1 and rec["programs"][0]
    if not p or not p["summed"] or not p["fused"] or not p["in_doubt"]:
        return f"a program from the takes' sound: {doc}"
    if [(t["file"], t["take"], t["gave_tape"]) for t in p["takes"]] != [("N1.WAV", 1, False), ("N2.WAV", 2, False)]:
        return f"its takes {p['takes']}"
    if [(d["file"], d["programs"]) for d in rec["take_details"]] != [("N1.WAV", [1]), ("N2.WAV", [1])]:
        return f"the takes {rec['take_details']}"
    return None


def json_not_written(doc):
    rec = only_recording(doc)
    p = rec and rec["programs"] and rec["programs"][0]
    if not p or p["written"] or "File too large" not in (p["not_written"] or ""):
        return f"a failed write told as written: {doc}"
    return None


def json_name_not_utf8(doc):
    rec = only_recording(doc)
    got = rec and rec["programs"] and rec["programs"][0]["file"]
    return None if got == "\udcff.CAS" else f"the name came back as {got!r}"


def one_label_line(name):
    """The label track holds one line, with the name's newline escaped."""
    def check(text):
        lines = text.decode("utf-8").splitlines()
        if len(lines) != 1 or not lines[0].split("\t")[2].startswith(name):
            return f"labels {lines}"
        return None
    return check


def no_negative_nought(out):
    return "a figure of -0.0" if "-0.0 " in out else None


# A side whose program is cut by a dropout before its trailing byte, and
# one with a stretch of tape signal whose header is missing.
CUT_VOC = voc(signal(HEADER + THREE[0] + b"\xff")[:-64 * 100] + b"\x80" * 11000)
NO_HEADER_VOC = voc(signal(HEADER + TAPE + b"\xff") + b"\x80" * 11000
                    + signal(bytes((i * 37 + 5) & 255 for i in range(600))) + b"\x80" * 11000)
UNKNOWN_BLOCK_VOC = voc(b"")[:26] + b"\x0a\x03\x00\x00\x10\x00\xa5\x00"
TAPE2 = bytes([0x66, 0x01, 0x02, 0x03])


CASES = [
    # command line
    dict(name="t2v no argument", prog="tape2voc", args=[], status=1, stderr=T2V_BANNER),
    dict(name="t2v three arguments", prog="tape2voc", args=["A", "B", "C"],
         files={"A.CAS": TAPE}, status=1,
         stderr=T2V_BANNER + "Error: C is a third file name: give the input and the output's name, "
                             "or -o FOLDER before many inputs!\n",
         after={"B.VOC": Missing, "A.VOC": Missing}),
    # names and places
    dict(name="t2v default extensions", prog="tape2voc", args=["GAME"],
         files={"GAME.CAS": TAPE}, status=0, after={"GAME.VOC": TAPE_VOC}),
    dict(name="t2v output beside the input", prog="tape2voc", args=["tapes/GAME"],
         files={"tapes/GAME.CAS": TAPE}, status=0,
         after={"tapes/GAME.VOC": TAPE_VOC, "GAME.VOC": Missing}),
    dict(name="t2v given output goes to the current folder", prog="tape2voc",
         args=["tapes/GAME", "OUT"], files={"tapes/GAME.CAS": TAPE}, status=0,
         after={"OUT.VOC": TAPE_VOC, "tapes/OUT.VOC": Missing}),
    dict(name="t2v backslash separates folders", prog="tape2voc",
         args=["tapes\\GAME.CAS", "out\\X"], files={"tapes/GAME.CAS": TAPE, "out/k": b""},
         status=0, after={"out/X.VOC": TAPE_VOC}),
    dict(name="t2v given extension kept", prog="tape2voc", args=["GAME", "OUT.SND"],
         files={"GAME.CAS": TAPE}, status=0,
         after={"OUT.SND": TAPE_VOC, "OUT.VOC": Missing}),
    # the output's extension chooses WAV, AIFF or FLAC (any case); others are VOC
    *[dict(name=f"t2v writes {ext}", prog="tape2voc", args=["GAME", "OUT" + ext],
           files={"GAME.CAS": TAPE}, status=0, after={"OUT" + ext: starts_with(magic)})
      for ext, magic in ((".WAV", b"RIFF"), (".wav", b"RIFF"), (".aif", b"FORM"),
                         (".AIFF", b"FORM"), (".flac", b"fLaC"))],
    # WAV, AIFF and FLAC: 16-bit at 44.1 kHz, or at the rate asked for; at
    # 10989 Hz the VOC file's own 8-bit samples
    *[dict(name=f"t2v {' '.join(opts)} WAV of {bits} bits at {rate} Hz", prog="tape2voc",
           args=[*opts, "GAME", "OUT.wav"], files={"GAME.CAS": TAPE}, status=0,
           after={"OUT.wav": wav_format(rate, bits)})
      for opts, rate, bits in (([], 44100, 16), (["-r", "48000"], 48000, 16),
                               (["--rate=8000"], 8000, 16), (["-r192000"], 192000, 16),
                               (["--rate", "10989"], 10989, 8))],
    # Settings that cannot be are refused before an output is made or asked about.
    *[dict(name=f"t2v {' '.join(opts)} refused", prog="tape2voc", args=[*opts, "GAME", out],
           files={"GAME.CAS": TAPE, out: OLD}, status=1, stderr=error, after={out: OLD})
      for opts, out, error in (
          (["-r", "7999"], "O.wav",
           "Error: --rate wants a whole number of hertz from 8000 to 192000, not 7999!\n"),
          (["--rate", "48k"], "O.flac",
           "Error: --rate wants a whole number of hertz from 8000 to 192000, not 48k!\n"),
          (["-r", "48000"], "O.VOC",
           "Error: O.VOC is a VOC file, whose rate is always 10989 Hz: --rate is for WAV, "
           "AIFF and FLAC files!\n"),
          (["--lead", "61"], "O.wav",
           "Error: --lead wants a number of seconds from 0 to 60, not 61!\n"),
          (["--lead=-0.5"], "O.wav",
           "Error: --lead wants a number of seconds from 0 to 60, not -0.5!\n"))],
    dict(name="t2v --lead 1 on a VOC file: a second of silent samples", prog="tape2voc",
         args=["--lead", "1", "GAME"], files={"GAME.CAS": TAPE}, status=0,
         after={"GAME.VOC": voc_sending(bytes([0x66, 0x12, 0x34, 0xAA, 0x00, 0xFF]), lead=10989)}),
    # A link to a device is written straight to it, without a question.
    dict(name="t2v WAV to a full device", prog="tape2voc", args=["GAME", "full.wav"],
         files={"GAME.CAS": TAPE}, symlinks={"full.wav": "/dev/full"}, status=1,
         stderr=starts_with_text("Error: can't write full.wav: "), only="posix"),
    # long names are kept whole, also past DOS's limits of 8, 3, 65 and 80
    dict(name="t2v long names kept", prog="tape2voc", args=["LONGFILENAME.CASSETTE"],
         files={"LONGFILENAME.CASSETTE": TAPE, "LONGFILE.CAS": b"other"}, status=0,
         after={"LONGFILENAME.VOC": TAPE_VOC, "LONGFILE.VOC": Missing}),
    dict(name="t2v long lower-case name", prog="tape2voc", args=["my_long_game_name"],
         files={"my_long_game_name.cas": TAPE}, status=0,
         after={"my_long_game_name.voc": TAPE_VOC}),
    dict(name="t2v long folders and paths", prog="tape2voc",
         args=[LONG_DIR + "/" + "n" * 40, LONG_DIR + "\\out_" + "o" * 40],
         files={LONG_DIR + "/" + "n" * 40 + ".cas": TAPE}, status=0,
         after={LONG_DIR + "/out_" + "o" * 40 + ".voc": TAPE_VOC}),
    dict(name="t2v name in UTF-8", prog="tape2voc", args=["spiel_\u00fcber_gro\u00df"],
         files={"spiel_\u00fcber_gro\u00df.cas": TAPE}, status=0,
         after={"spiel_\u00fcber_gro\u00df.voc": TAPE_VOC}),
    # Messages show names as they are, in UTF-8 (on Windows too).
    dict(name="t2v message with a name in UTF-8", prog="tape2voc", args=["spiel_\u00fcber_\u0444"],
         status=1, stderr="Error: can't open spiel_\u00fcber_\u0444.cas for reading: No such file or directory\n"
                          .encode("utf-8").decode("latin-1")),
    # the case of the added extension
    dict(name="t2v lower-case name, lower-case extensions", prog="tape2voc", args=["game"],
         files={"game.cas": TAPE}, status=0, after={"game.voc": TAPE_VOC, "game.VOC": Missing}),
    dict(name="t2v mixed-case name, upper-case extensions", prog="tape2voc", args=["Game"],
         files={"Game.CAS": TAPE}, status=0, after={"Game.VOC": TAPE_VOC}),
    dict(name="t2v input found in the other case", prog="tape2voc", args=["GAME", "OUT"],
         files={"GAME.cas": TAPE}, status=0, after={"OUT.VOC": TAPE_VOC}),
    dict(name="t2v lower-case input found in upper case", prog="tape2voc", args=["game"],
         files={"game.CAS": TAPE}, status=0, after={"game.voc": TAPE_VOC}),
    dict(name="t2v missing lower-case input names the first try", prog="tape2voc",
         args=["nope"], status=1, stderr="Error: can't open nope.cas for reading: No such file or directory\n",
         after={"nope.voc": Missing}),
    dict(name="t2v lone dot means no extension", prog="tape2voc", args=["GAME."],
         files={"GAME": TAPE}, status=0, after={"GAME.VOC": TAPE_VOC}),
    dict(name="t2v lone dot on the output", prog="tape2voc", args=["GAME", "OUT."],
         files={"GAME.CAS": TAPE}, status=0, after={"OUT": TAPE_VOC}),
    dict(name="t2v empty tape", prog="tape2voc", args=["E"], files={"E.CAS": b""},
         status=0, stderr="Warning: E.CAS is empty: the sound carries a tape header and no program\n",
         after={"E.VOC": EMPTY_VOC}),
    # failures of the frame
    dict(name="t2v missing input", prog="tape2voc", args=["NOTHERE"], status=1,
         stderr="Error: can't open NOTHERE.CAS for reading: No such file or directory\n",
         after={"NOTHERE.VOC": Missing}),
    dict(name="t2v output cannot be created", prog="tape2voc", args=["GAME", "nodir/OUT"],
         files={"GAME.CAS": TAPE}, status=1,
         stderr="Error: can't open nodir{sep}OUT.VOC for writing: No such file or directory\n"),
    # the overwrite question, on standard error; no answer is no
    *[dict(name=f"t2v overwrite answered {answer!r}", prog="tape2voc", args=["GAME"],
           stdin=answer, files={"GAME.CAS": TAPE, "GAME.VOC": OLD}, status=0,
           stderr="File GAME.VOC already exists! Overwrite ? (y/n) \n",
           after={"GAME.VOC": TAPE_VOC})
      for answer in (b"y\n", b"Y", b"yes, please\n")],
    *[dict(name=f"t2v overwrite declined by {answer!r}", prog="tape2voc", args=["GAME"],
           stdin=answer, files={"GAME.CAS": TAPE, "GAME.VOC": OLD}, status=1,
           stderr="File GAME.VOC already exists! Overwrite ? (y/n) \n" + KEPT % "GAME.VOC",
           after={"GAME.VOC": OLD})
      for answer in (b"n\n", b"\n", b"", b"x", b" y\n")],
    # write failures and the same file
    dict(name="t2v full device", prog="tape2voc", args=["GAME", "/dev/full."],
         files={"GAME.CAS": TAPE}, stdin=b"y\n", status=1,
         stderr="Error: can't write /dev/full: No space left on device\n", only="posix"),
    dict(name="t2v output is the input", prog="tape2voc", args=["GAME", "GAME.CAS"],
         files={"GAME.CAS": TAPE}, status=1,
         stderr="Error: GAME.CAS: a sound file is not written into a name that ends in .CAS, a "
                "tape's (did you mean tape2voc GAME.CAS GAME.VOC?)!\n",
         after={"GAME.CAS": TAPE}),
    dict(name="t2v output is the input by another name", prog="tape2voc",
         args=["GAME", "LINK.VOC"], files={"GAME.CAS": TAPE}, links={"LINK.VOC": "GAME.CAS"},
         status=1, stderr="Error: LINK.VOC holds a virtual tape (it begins with the byte 0x66), "
                          "not a sound: not replaced, even with -f!\n",
         after={"GAME.CAS": TAPE, "LINK.VOC": TAPE}),
    dict(name="t2v output in a folder that is a file", prog="tape2voc",
         args=["GAME", "NOTES.TXT/OUT"], files={"GAME.CAS": TAPE, "NOTES.TXT": b"notes"},
         status=1, stderr="Error: can't open NOTES.TXT{sep}OUT.VOC for writing: Not a directory\n",
         after={"NOTES.TXT": b"notes"}),
    dict(name="t2v input is a folder", prog="tape2voc", args=["DIR"],
         files={"DIR.CAS": None, "DIR.VOC": OLD}, stdin=b"y\n", status=1,
         stderr="Error: can't open DIR.CAS for reading: Is a directory\n", after={"DIR.VOC": OLD}),
    dict(name="t2v input names a folder", prog="tape2voc", args=["tapes/"],
         files={"tapes": None}, status=1,
         stderr="Error: can't open tapes{sep} for reading: Is a directory\n", after={"tapes/.VOC": Missing}),
    dict(name="t2v output is a folder", prog="tape2voc", args=["GAME", "OUT.VOC"],
         files={"GAME.CAS": TAPE, "OUT.VOC": None}, stdin=b"y\n", status=1,
         stderr="Error: can't open OUT.VOC for writing: Is a directory\n"),
    dict(name="t2v output names a folder", prog="tape2voc", args=["GAME", "adir/"],
         files={"GAME.CAS": TAPE, "adir": None}, stdin=b"y\n", status=1,
         stderr="Error: can't open adir{sep} for writing: Is a directory\n", after={"adir/.VOC": Missing}),
    # A FIFO is no file to lose: it is written without a question.
    dict(name="t2v output is a FIFO", prog="tape2voc", args=["GAME", "PIPE."],
         files={"GAME.CAS": TAPE}, fifos=["PIPE"], stdin=b"n\n", status=0,
         fifo_after={"PIPE": TAPE_VOC}, only="posix"),
    dict(name="t2v input is a pipe", prog="tape2voc", args=["/dev/stdin.", "P"], stdin=TAPE,
         status=0, after={"P.VOC": TAPE_VOC}, only="posix"),
    # A recording given as the tape (arguments swapped) is refused before
    # anything is written or asked; -f converts it all the same.
    *[dict(name=f"t2v refuses {kind} file as the tape", prog="tape2voc",
           args=["precious.wav", "GAME.CAS"], stdin=b"y\n",
           files={"precious.wav": body, "GAME.CAS": TAPE}, status=1,
           stderr=f"Error: precious.wav is {kind} file, not a virtual tape: nothing written "
                  "(did you mean voc2tape? --sound-as-tape sends its bytes all the same)!\n",
           after={"precious.wav": body, "GAME.CAS": TAPE})
      for kind, body in SOUND_FILES.items()],
    dict(name="t2v --sound-as-tape converts a sound file as a tape", prog="tape2voc",
         args=["--sound-as-tape", "S.WAV", "OUT"], files={"S.WAV": SOUND_FILES["a WAV"]}, status=0,
         after={"OUT.VOC": voc_sending(b"\x66" + SOUND_FILES["a WAV"][1:] + b"\xff")}),
    # "-": standard input and standard output; on standard output the VOC
    # file and nothing else, also through /dev/stdout
    dict(name="t2v - as the input", prog="tape2voc", args=["-", "OUT"], stdin=TAPE, status=0,
         after={"OUT.VOC": TAPE_VOC}),
    dict(name="t2v - as the output", prog="tape2voc", args=["GAME", "-"], files={"GAME.CAS": TAPE},
         stdin=b"y\n", status=0, stdout=lambda out: TAPE_VOC(out.encode("latin-1")),
         after={"GAME.VOC": Missing}),
    dict(name="t2v - alone is a filter", prog="tape2voc", args=["-"], stdin=TAPE, status=0,
         stdout=lambda out: TAPE_VOC(out.encode("latin-1"))),
    dict(name="t2v /dev/stdout as the output", prog="tape2voc", args=["GAME", "/dev/stdout."],
         files={"GAME.CAS": TAPE}, stdin=b"y\n", status=0,
         stdout=lambda out: TAPE_VOC(out.encode("latin-1")), only="posix"),
    # With the tape on standard input no answer can come from there: no
    # answer is no.
    dict(name="t2v the tape on standard input gives no answer", prog="tape2voc",
         args=["-", "GAME"], stdin=b"y\n" + TAPE, files={"GAME.VOC": OLD}, status=1,
         stderr="File GAME.VOC already exists! Overwrite ? (y/n) \nWarning: standard input begins "
                "with the byte 0x79, not the sync byte 0x66 of a virtual tape: it is sent as 0x66\n"
                + KEPT % "GAME.VOC",
         after={"GAME.VOC": OLD}),
    # Standard input closed: the tape must not become fd 0 and answer the
    # question with its own bytes ("yyyy").
    dict(name="t2v closed standard input answers nothing", prog="tape2voc", args=["Y", "GAME"],
         closed_fds=[0], files={"Y.CAS": b"yyyy" + TAPE, "GAME.VOC": OLD}, status=1,
         stderr="File GAME.VOC already exists! Overwrite ? (y/n) \nWarning: Y.CAS begins with the "
                "byte 0x79, not the sync byte 0x66 of a virtual tape: it is sent as 0x66\n"
                + KEPT % "GAME.VOC",
         after={"GAME.VOC": OLD}, only="posix"),
    dict(name="t2v all standard streams closed", prog="tape2voc", args=["GAME", "OUT"],
         closed_fds=[0, 1, 2], files={"GAME.CAS": TAPE}, status=0, after={"OUT.VOC": TAPE_VOC},
         only="posix"),
    # A dangling link is a name in use: asked about like a file.
    dict(name="t2v dangling link asked about", prog="tape2voc", args=["GAME", "LINK.VOC"],
         files={"GAME.CAS": TAPE}, symlinks={"LINK.VOC": "NOWHERE.VOC"}, stdin=b"n\n",
         status=1, stderr="File LINK.VOC already exists! Overwrite ? (y/n) \n" + KEPT % "LINK.VOC",
         after={"NOWHERE.VOC": Missing}, only="posix"),
    dict(name="t2v dangling link written through", prog="tape2voc", args=["GAME", "LINK.VOC"],
         files={"GAME.CAS": TAPE}, symlinks={"LINK.VOC": "NOWHERE.VOC"}, stdin=b"y\n",
         status=0, stderr="File LINK.VOC already exists! Overwrite ? (y/n) \n",
         after={"NOWHERE.VOC": TAPE_VOC}, only="posix"),
    # A write stopped by the file-size limit, and a run stopped by a signal,
    # keep the old file and leave no temporary.
    dict(name="t2v file-size limit keeps the old file", prog="tape2voc", args=["-f", "B", "OUT"],
         files={"B.CAS": BIG, "OUT.VOC": OLD}, fsize_limit=100000, status=1,
         stderr="Error: can't write OUT.VOC: File too large\n", after={"OUT.VOC": OLD},
         only="posix"),
    # Sound files on a full device or past the file-size limit: one message
    # with the system's reason, status 1, the old file kept.
    *[dict(name=f"t2v {ext} {' '.join(opts)} to a full device", prog="tape2voc",
           args=[*opts, "GAME", "full." + ext], files={"GAME.CAS": TAPE},
           symlinks={"full." + ext: "/dev/full"}, status=1,
           stderr=f"Error: can't write full.{ext}: No space left on device\n", only="posix")
      for ext in ("wav", "aiff", "flac") for opts in ([], ["-r", "10989"])],
    *[dict(name=f"t2v {ext} {' '.join(opts)} past the file-size limit", prog="tape2voc",
           args=["-f", *opts, "B", "OUT." + ext], files={"B.CAS": BIG, "OUT." + ext: OLD},
           fsize_limit=100000, status=1, stderr=f"Error: can't write OUT.{ext}: File too large\n",
           after={"OUT." + ext: OLD}, only="posix")
      for ext in ("wav", "aiff", "flac") for opts in ([], ["-r", "10989"])],
    # libsndfile completes a sound file at its start when it ends: not on a pipe.
    dict(name="t2v WAV to a FIFO refused", prog="tape2voc", args=["GAME", "PIPE.wav"],
         files={"GAME.CAS": TAPE}, fifos=["PIPE.wav"], status=1,
         stderr="Error: can't write PIPE.wav: a WAV, AIFF or FLAC file must go to a file that "
                "can be rewound, not a pipe (a VOC file can)!\n",
         fifo_after={"PIPE.wav": b""}, only="posix"),
    # (A tape from a pipe is read to its end, or to the largest tape, before
    # the output is made: the signal comes while it is read.)
    *[dict(name=f"t2v stopped by signal {int(sig)} keeps the old file", prog="tape2voc",
           args=["-f", "-", "OUT"], stdin=BIG[:8000], signal=sig, signal_after=0.5,
           files={"OUT.VOC": OLD}, status=-sig, after={"OUT.VOC": OLD}, only="posix")
      for sig in (SIGINT, SIGTERM, SIGHUP)],

    # voc2tape: command line and names
    dict(name="v2t no argument", prog="voc2tape", args=[], status=1, stderr=V2T_BANNER),
    dict(name="v2t three arguments", prog="voc2tape", args=["A", "B", "C"], status=1,
         stderr=V2T_BANNER + "Error: C is a third file name: give the input and the output's name, "
                             "or -o FOLDER before many inputs!\n"),
    dict(name="v2t default extensions", prog="voc2tape", args=["SONG"],
         files={"SONG.VOC": tape_voc(TAPE)}, status=0, stdout=v2t_stdout(len(TAPE) + 1),
         after={"SONG.CAS": TAPE + b"\xfe"}),
    dict(name="v2t missing input", prog="voc2tape", args=["SONG"], status=1,
         stderr="Error: can't open SONG.VOC for reading: No such file or directory\n", after={"SONG.CAS": Missing}),
    dict(name="v2t output is the input", prog="voc2tape", args=["SONG", "SONG.VOC"],
         files={"SONG.VOC": tape_voc(TAPE)}, status=1,
         stderr="Error: SONG.VOC: a tape is not written into a name that ends in .VOC, a "
                "recording's (did you mean --take SONG.VOC, or -o FOLDER for many recordings?)!\n",
         after={"SONG.VOC": tape_voc(TAPE)}),
    dict(name="v2t output is the input through a symbolic link", prog="voc2tape",
         args=["SONG", "LINK.CAS"], files={"SONG.VOC": tape_voc(TAPE)},
         symlinks={"LINK.CAS": "SONG.VOC"}, status=1,
         stderr="Error: LINK.CAS is the input file itself, not overwritten!\n",
         after={"SONG.VOC": tape_voc(TAPE)}, only="posix"),
    dict(name="v2t output in a folder that is a file", prog="voc2tape",
         args=["SONG", "NOTES.TXT/OUT"], files={"SONG.VOC": tape_voc(TAPE), "NOTES.TXT": b"n"},
         status=1, stdout="",
         stderr="Error: can't open NOTES.TXT{sep}OUT.CAS for writing: Not a directory\n"),
    # A declined file is kept and said to be kept; no "byte written" line.
    dict(name="v2t overwrite declined", prog="voc2tape", args=["SONG"], stdin=b"n\n",
         files={"SONG.VOC": tape_voc(TAPE), "SONG.CAS": OLD}, status=1,
         stdout=matches(r"Reading\.\.\.\nHeader detected\nStart of program data\nEnd of VOC-file!\n"
                        r"Program 1: 6 bytes from 0:00\.0 to 0:01\.5 \(end of the recording\), "
                        r"not written\nSpeed [+-]\d+\.\d %, level -?\d+\.\d dBFS, margin \d+\.\d dB\n"),
         stderr="File SONG.CAS already exists! Overwrite ? (y/n) \n" + KEPT % "SONG.CAS",
         after={"SONG.CAS": OLD}),
    dict(name="v2t full device", prog="voc2tape", args=["SONG", "/dev/full."], stdin=b"y",
         files={"SONG.VOC": tape_voc(TAPE)}, status=1,
         stderr="Error: can't write /dev/full: No space left on device\n",
         stdout="Reading...\n"
                "Header detected\nStart of program data\nEnd of VOC-file!\n", only="posix"),
    # round trips
    dict(name="v2t empty tape", prog="voc2tape", args=["E.VOC", "E.CAS"],
         files={"E.VOC": voc(signal(HEADER + b"\x66"))}, status=0,
         stdout=v2t_stdout(1, before_start="End of VOC-file!\n", end=""), after={"E.CAS": b"\x66"}),
    dict(name="v2t one byte", prog="voc2tape", args=["A.VOC", "A.CAS"],
         files={"A.VOC": tape_voc(b"\x66")}, status=0, stdout=v2t_stdout(2),
         after={"A.CAS": b"\x66\xfe"}),
    dict(name="v2t more than 32767 bytes", prog="voc2tape", args=["B.VOC", "B.CAS"],
         files={"B.VOC": tape_voc(BIG)}, status=0, stdout=v2t_stdout(len(BIG) + 1),
         after={"B.CAS": BIG + b"\xfe"}),
    # A rate in the file that is not the rate of its samples (as a 44.1 kHz
    # recording labelled 48 kHz): the speed measured on the header is
    # undone, and the times are those of the recording as it plays.
    *[dict(name="v2t " + what, prog="voc2tape", args=["S.VOC", "S.CAS"],
           files={"S.VOC": voc(signal(HEADER + BIG + b"\xff"), rate=tc)}, status=0,
           stdout=matches(re.escape("Reading...\nHeader detected\nStart of program data\nEnd of VOC-file!\n\n"
                                    "40002 byte written\nProgram 1: 40002 bytes in S.CAS, from 0:00.0 to %s "
                                    "(end of the recording)\nSpeed %s %%, level " % (end, speed))
                          + r"-\d\.\d dBFS, margin \d+\.\d dB\n"),
           stderr="", after={"S.CAS": BIG + b"\xfe"})
      for what, tc, end, speed in (("recording 14 % slow", 150, "4:33.1", "-14.2"),
                                   ("recording 20 % fast", 180, "3:15.8", "+19.7"))],
    dict(name="v2t levels 0x40 and 0xC0, inverted", prog="voc2tape", args=["L.VOC", "L.CAS"],
         files={"L.VOC": voc(signal(HEADER + TAPE + b"\xff", 0xC0, 0x40))}, status=0,
         stdout=v2t_stdout(len(TAPE) + 1), after={"L.CAS": TAPE + b"\xfe"}),
    # the reader's messages and errors
    # A block's own rate is the rate it is read at (here 5 % below the
    # tape's, so the tape plays 5 % slow).
    dict(name="v2t other sample rate is read at that rate", prog="voc2tape",
         args=["R.VOC", "R.CAS"], files={"R.VOC": voc(signal(HEADER + TAPE + b"\xff"), rate=0xA0)},
         status=0, stdout=v2t_stdout(len(TAPE) + 1), after={"R.CAS": TAPE + b"\xfe"}),
    dict(name="v2t compressed", prog="voc2tape", args=["C.VOC", "C.CAS"],
         files={"C.VOC": voc(signal(HEADER), pack=1)}, status=1,
         stdout="Reading...\n", stderr="Error: C.VOC: Data is compressed!\n", after={"C.CAS": Missing}),
    dict(name="v2t unknown block", prog="voc2tape", args=["U.VOC", "U.CAS"],
         files={"U.VOC": voc(b"")[:26] + b"\x0a\x03\x00\x00\x10\x00\xa5\x00"}, status=1,
         stdout="Reading...\n", stderr="Error: U.VOC: Unknown VOC-block 10!\n", after={"U.CAS": Missing}),
    dict(name="v2t block too short for its fields", prog="voc2tape", args=["U.VOC", "U.CAS"],
         files={"U.VOC": voc(b"")[:26] + b"\x09\x04\x00\x00" + bytes(4) + b"\x00"}, status=1,
         stdout="Reading...\n",
         stderr="Error: U.VOC: the VOC block of type 9 at byte 26 is too short for its own fields!\n",
         after={"U.CAS": Missing}),
    # A rate that no recording has (1 Hz would stretch the file 11,000 times).
    dict(name="v2t absurd rate refused", prog="voc2tape", args=["U.VOC", "U.CAS"],
         files={"U.VOC": voc(b"")[:26] + b"\x09\x10\x00\x00\x01\x00\x00\x00"
                + bytes([16, 1, 4, 0, 0, 0, 0, 0]) + bytes(4) + b"\x00"}, status=1,
         stderr="Error: can't resample U.VOC: a rate of 1 Hz, outside 2000 to 1000000 Hz!\n",
         after={"U.CAS": Missing}),
    dict(name="v2t text file", prog="voc2tape", args=["notes.txt", "N.CAS"],
         files={"notes.txt": b"These are not the tapes you are looking for.\n" * 20}, status=1,
         stderr=starts_with_text("Error: notes.txt is neither a VOC file nor a sound file "
                                 "that can be read: "), after={"N.CAS": Missing}),
    # MP3, AAC and the other files of phones go to FFmpeg by their first
    # bytes; one that holds no sound it can decode is refused in one line
    # (its log, thousands of lines for a stream of noise, goes nowhere).
    *[dict(name="v2t " + what, prog="voc2tape", args=["M" + ext, "M.CAS"], files={"M" + ext: body},
           status=1, stderr=f"Error: M{ext} is neither a VOC file nor a sound file that can be "
                            "read: Invalid data found when processing input\n",
           after={"M.CAS": Missing}, ffmpeg=True)
      for what, ext, body in (
          ("MP3 with an ID3 tag and nothing else", ".MP3", b"ID3\x04\x00\x00" + bytes(4000)),
          ("noise that looks like MPEG frames", ".MP3", (b"\xff\xff\x00\x00\x00\x00\xff\xff") * 2000),
          ("random bytes after an MPEG frame's sync", ".MP3",
           b"\xff\xfb" + bytes((i * 7919 + (i >> 3)) & 0xFF for i in range(100000))),
          ("an MP4 box header and zeros", ".M4A", b"\x00\x00\x00\x20ftypM4A " + bytes(5000)))],
    # libvorbis fails to open it (and leaks, which the sanitizer builds
    # suppress as the library's fault): the first page of an Ogg Vorbis file.
    dict(name="v2t Ogg file cut after its first page", prog="voc2tape", args=["O.OGG", "O.CAS"],
         files={"O.OGG": bytes.fromhex(
             "4f676753000200000000000000007e1b8d010000000030d99474011e01766f72626973000000"
             "000122560000000000001e9d000000000000a901")},
         status=1, stderr="Error: O.OGG is neither a VOC file nor a sound file that can be read: "
                          "Supported file format but file is malformed.\n"),
    dict(name="v2t empty file", prog="voc2tape", args=["E.VOC", "E.CAS"], files={"E.VOC": b""},
         status=1, stderr="Error: E.VOC is neither a VOC file nor a sound file that can be read: "
                          "the file is empty\n", after={"E.CAS": Missing}),
    # The lengths of a stream written to a pipe (ffmpeg -f wav -, -f flac -)
    # mean "to the end of the file": the exact tape, status 0.
    *[dict(name=f"v2t {what} of unknown length", prog="voc2tape", args=[name, "P.CAS"],
           files={name: lambda made, ext=ext, patch=patch: patched(made(TAPE, ext), patch)},
           status=0, stdout=v2t_stdout(len(TAPE) + 1, end=""), after={"P.CAS": TAPE + b"\xfe"})
      for what, name, ext, patch in (
          ("WAV", "P.WAV", ".wav", {4: b"\xff" * 4, 40: b"\xff" * 4}),
          ("FLAC", "P.FLAC", ".flac", {21: b"\xf0\x00\x00\x00\x00"}))],
    dict(name="v2t input is a pipe", prog="voc2tape", args=["/dev/stdin.", "P.CAS"],
         stdin=tape_voc(TAPE), status=0, stdout=v2t_stdout(len(TAPE) + 1),
         after={"P.CAS": TAPE + b"\xfe"}, only="posix"),
    dict(name="v2t broken WAV file from a pipe", prog="voc2tape", args=["/dev/stdin.", "P.CAS"],
         stdin=b"RIFF" + bytes(200), status=1,
         stderr=starts_with_text("Error: /dev/stdin is neither a VOC file nor a sound file that "
                                 "can be read: "),
         after={"P.CAS": Missing}, only="posix"),
    dict(name="v2t lower-case name", prog="voc2tape", args=["rec"],
         files={"rec.voc": tape_voc(TAPE)}, status=0, stdout=v2t_stdout(len(TAPE) + 1),
         after={"rec.cas": TAPE + b"\xfe"}),
    dict(name="v2t long name", prog="voc2tape", args=["recording.voc", "GAME.CAS"],
         files={"recording.voc": tape_voc(TAPE), "recordin.voc": b"other"}, status=0,
         stdout=v2t_stdout(len(TAPE) + 1), after={"GAME.CAS": TAPE + b"\xfe"}),
    dict(name="v2t file of 26 bytes", prog="voc2tape", args=["H.VOC", "H.CAS"],
         files={"H.VOC": voc(b"")[:26]}, status=1,
         stdout="Reading...\n", stderr="Error: H.VOC: Unknown VOC-block 255!\n",
         after={"H.CAS": Missing}),
    dict(name="v2t file header cut", prog="voc2tape", args=["H.VOC", "H.CAS"],
         files={"H.VOC": voc(b"")[:22]}, status=1,
         stdout="Reading...\n", stderr="Error: H.VOC: Unknown VOC-block 255!\n",
         after={"H.CAS": Missing}),
    dict(name="v2t silence", prog="voc2tape", args=["S.VOC", "S.CAS"],
         files={"S.VOC": voc(b"\x80" * 20000)}, status=1,
         stdout="Reading...\nEnd of VOC-file!\n",
         stderr="S.VOC: Error while reading data: can't find header!\n", after={"S.CAS": Missing}),
    # A file that ends inside a block: the sound ends there, the byte in
    # progress is written, and the run fails with how much is missing. No
    # sample that the file lacks reaches the decoder.
    dict(name="v2t block of 0xFFFFFF bytes that ends in silence", prog="voc2tape",
         args=["F.VOC", "F.CAS"], files={"F.VOC": voc(b"")[:26] + b"\x02\xff\xff\xff" + b"\x80" * 1000},
         status=1, stdout="Reading...\n",
         stderr="Error: F.VOC is cut short: 16776215 of the 16777215 samples that its last block "
                "declares are missing!\nF.VOC: Error while reading data: can't find header!\n",
         after={"F.CAS": Missing}),
    dict(name="v2t block of 0xFFFFFF bytes that ends in the header", prog="voc2tape",
         args=["F.VOC", "F.CAS"],
         files={"F.VOC": voc(b"")[:26] + b"\x02\xff\xff\xff" + signal(HEADER)[:1000]},
         status=1, stdout="Reading...\nHeader detected\n",
         stderr="F.VOC: Error in Header! 122 bits of 2040 have been read\n"
                "Error: F.VOC is cut short: 16776215 of the 16777215 samples that its last "
                "block declares are missing!\nF.VOC: Error while reading data: can't find header!\n",
         after={"F.CAS": Missing}),
    dict(name="v2t file ends inside a block during the data", prog="voc2tape",
         args=["T.VOC", "T.CAS"],
         files={"T.VOC": voc(signal(HEADER + TAPE + b"\xff"))[:-1 - 64 * 3]}, status=1,
         stdout=v2t_stdout(3, end=""),
         stderr="Error: T.VOC is cut short: 192 of the 16704 samples that its last block "
                "declares are missing!\n",
         after={"T.CAS": TAPE[:3]}),
    dict(name="v2t file without a terminator", prog="voc2tape", args=["T.VOC", "T.CAS"],
         files={"T.VOC": voc(signal(HEADER + TAPE + b"\xff"), terminator=False)}, status=1,
         stdout="Reading...\nHeader detected\nStart of program data\n",
         stderr="Error: T.VOC: Unknown VOC-block 255!\n",
         after={"T.CAS": TAPE[:5]}),
    # the header search and run: the data begin after the header's last
    # bits and the sync byte as a pattern
    dict(name="v2t tape cut inside the header", prog="voc2tape",
         args=["K.VOC", "K.CAS"], files={"K.VOC": voc(signal(HEADER[:100]) + b"\x00" * 4)},
         status=1, stdout="Reading...\nHeader detected\nEnd of VOC-file!\n",
         stderr="K.VOC: Error in Header! 798 bits of 2040 have been read\n"
                "K.VOC: Error while reading data: can't find header!\n",
         after={"K.CAS": Missing}),
    dict(name="v2t misread header bits cost nothing", prog="voc2tape",
         args=["M.VOC", "M.CAS"],
         files={"M.VOC": voc(signal(HEADER[:100] + b"\xa9" + HEADER[:50] + b"\xa8" + HEADER[:50]
                                    + TAPE + b"\xff"))},
         status=0, stdout=v2t_stdout(len(TAPE) + 1), after={"M.CAS": TAPE + b"\xfe"}),
    # A short silence inside the data is bridged, and said to be doubtful
    # (the bits after it may have slipped, and then the trailing byte is not
    # where it belongs either).
    dict(name="v2t quiet stretch inside the data", prog="voc2tape", args=["Q.VOC", "Q.CAS"],
         files={"Q.VOC": voc(signal(HEADER + b"\x66\x12\x34") + b"\x80" * 20
                             + signal(b"\x55\x55\xff"))},
         status=2, stdout=starts_with_text("Reading...\nHeader detected\nStart of program data\n"),
         stderr=matches(r"Warning: Q\.CAS: doubtful bits at 0:01\.5\n"
                        r"Warning: Q\.CAS: \d+ doubtful bits in 1 place in all\n"
                        r"(Warning: Q\.CAS: the signal ends at 0:01\.5 before the tape's trailing byte: "
                        r"the end of the tape may be missing\n)?"
                        r"Warning: Q\.VOC: a tape was written, but parts of it may be wrong or missing\n"),
         after={"Q.CAS": starts_with(b"\x66\x12\x34")}),
    # Silence after the tape ends it; the byte in progress is written.
    dict(name="v2t silence after the tape", prog="voc2tape", args=["S.VOC", "S.CAS"],
         files={"S.VOC": voc(signal(HEADER + TAPE + b"\xff") + b"\x80" * 5000)},
         status=0, stdout=v2t_stdout(len(TAPE) + 1, why="end of the signal", end="",
                                     after="End of VOC-file!\n"),
         after={"S.CAS": starts_with(TAPE)}),
    dict(name="v2t input is a folder", prog="voc2tape", args=["DIR"], files={"DIR.VOC": None},
         status=1, stderr="Error: can't open DIR.VOC for reading: Is a directory\n", after={"DIR.CAS": Missing}),
    dict(name="v2t output is a folder", prog="voc2tape", args=["SONG", "OUT.CAS"],
         files={"SONG.VOC": tape_voc(TAPE), "OUT.CAS": None}, status=1,
         stderr="Error: can't open OUT.CAS for writing: Is a directory\n"),

    # A side of three programs (GAME.CAS, GAME-2.CAS, GAME-3.CAS) with a
    # second of silence after each.
    *[dict(name=f"v2t three programs, {what}", prog="voc2tape", args=[*opts, "SIDE", "GAME"],
           stdin=typed, files={"SIDE.VOC": THREE_VOC, **{n: OLD for n in THREE_NAMES}},
           status=status, stdout=three_stdout(kept), stderr=three_stderr(typed, opts, kept),
           after={n: OLD if k in kept else t for k, (n, t) in enumerate(zip(THREE_NAMES, THREE_CAS))})
      for what, opts, typed, status, kept in (
          ("all answered yes", [], b"y\ny\ny\n", 0, ()),
          ("the second declined", [], b"y\nn\ny\n", 1, (1,)),
          ("no answer", [], b"", 1, (0, 1, 2)),
          ("-f", ["-f"], b"n\nn\nn\n", 0, ()),
          ("-n", ["-n"], b"y\ny\ny\n", 1, (0, 1, 2)))],
    dict(name="v2t -q prints nothing on a clean side", prog="voc2tape", args=["-q", "SIDE", "GAME"],
         files={"SIDE.VOC": THREE_VOC}, status=0,
         after=dict(zip(THREE_NAMES, THREE_CAS))),
    dict(name="v2t --list reports three programs and writes none", prog="voc2tape",
         args=["--list", "SIDE", "GAME"], files={"SIDE.VOC": THREE_VOC, "GAME.CAS": OLD}, status=0,
         stdout=matches(r"Reading\.\.\.\n(Header detected\nStart of program data\n"
                        r"Program \d: \d+ bytes from [^\n]*, not written\nSpeed [^\n]*\n){3}"
                        r"End of VOC-file!\n"),
         after={"GAME.CAS": OLD, "GAME-2.CAS": Missing, "GAME-3.CAS": Missing}),
    dict(name="v2t --json and --labels agree with the files written", prog="voc2tape",
         args=["--json", "--labels", "SIDE.txt", "SIDE", "GAME"], files={"SIDE.VOC": THREE_VOC},
         status=0, stdout=lambda out: None, check=json_and_labels_agree,
         after=dict(zip(THREE_NAMES, THREE_CAS))),
    dict(name="v2t --labels lists every doubtful place", prog="voc2tape",
         args=["--labels", "Q.txt", "Q.VOC", "Q.CAS"], files={"Q.VOC": DOUBTFUL_VOC},
         status=2, stdout=starts_with_text("Reading...\n"), stderr=lambda err: None,
         check=labels_show_doubt),
    # Takes of a side fused: three where each alone loses the tape at a
    # dropout or in its noise, two in noise alone, and a take of another tape.
    *[dict(name=f"v2t take {take} alone does not give the tape", prog="voc2tape",
           args=[take, "S.CAS"], files={take: THREE_TAKES[take]}, status=2,
           stdout=lambda out: None, stderr=lambda err: None, after={"S.CAS": not_the_tape})
      for take in THREE_TAKES],
    dict(name="v2t three takes fused give the tape", prog="voc2tape",
         args=["--take", "T2.WAV", "--take", "T3.WAV", "T1.WAV", "F.CAS"], files=THREE_TAKES,
         status=0, stdout=takes_named("T1.WAV", "T2.WAV", "T3.WAV"), stderr=lambda err: None,
         after={"F.CAS": starts_with(FUSED), "F-2.CAS": Missing}),
    *[dict(name=f"v2t take {take} of noise alone does not give the tape", prog="voc2tape",
           args=[take, "S.CAS"], files={take: TWO_TAKES[take]}, status=2,
           stdout=lambda out: None, stderr=lambda err: None, after={"S.CAS": not_the_tape})
      for take in TWO_TAKES],
    dict(name="v2t two takes in doubt: their sound added gives the tape", prog="voc2tape",
         args=["N1.WAV", "--take", "N2.WAV", "F.CAS"], files=TWO_TAKES,
         status=2, stdout=takes_summed("N1.WAV", "N2.WAV"), stderr=lambda err: None,
         after={"F.CAS": starts_with(FUSED), "F-2.CAS": Missing}),
    dict(name="v2t a take of another tape is a program of its own", prog="voc2tape",
         args=["--take", "OTHER.VOC", "MAIN.VOC", "F.CAS"],
         files={"MAIN.VOC": tape_voc(THREE[0]), "OTHER.VOC": tape_voc(THREE[1])}, status=0,
         stdout=matches(r"(?s)Take 1: MAIN\.VOC\n.*Take 2: OTHER\.VOC\n.*"
                        r"Takes: MAIN\.VOC \(margin \d+\.\d dB\); fused.*"
                        r"Takes: OTHER\.VOC \(margin \d+\.\d dB\); fused, margin \d+\.\d dB\n"),
         stderr="Warning: MAIN.VOC: this take shares no program with the other takes: is it of this side?\n"
                "Warning: OTHER.VOC: this take shares no program with the other takes: is it of this side?\n",
         after={"F.CAS": THREE[0] + b"\xfe", "F-2.CAS": THREE[1] + b"\xfe"}),
    dict(name="v2t --take of a file that is missing", prog="voc2tape",
         args=["--take", "NONE.WAV", "MAIN.VOC", "F.CAS"], files={"MAIN.VOC": tape_voc(TAPE)},
         status=1, stdout="", stderr="Error: can't open NONE.WAV for reading: No such file or directory\n", after={"F.CAS": Missing}),
    dict(name="v2t --take as the output is refused", prog="voc2tape",
         args=["--take", "OTHER.VOC", "MAIN.VOC", "OTHER.VOC"],
         files={"MAIN.VOC": tape_voc(TAPE), "OTHER.VOC": tape_voc(TAPE)}, status=1, stdout="",
         stderr="Error: OTHER.VOC: a tape is not written into a name that ends in .VOC, a "
                "recording's (did you mean --take OTHER.VOC, or -o FOLDER for many recordings?)!\n",
         after={"OTHER.VOC": tape_voc(TAPE)}),
    dict(name="v2t --take - with standard input as the recording too", prog="voc2tape",
         args=["--take", "-", "-", "F.CAS"], stdin=tape_voc(TAPE), status=1, stdout="",
         stderr="Error: standard input can be only one of the recordings!\n", after={"F.CAS": Missing}),
    dict(name="v2t --json with - as the output is refused", prog="voc2tape",
         args=["--json", "SIDE", "-"], files={"SIDE.VOC": THREE_VOC}, status=1,
         stderr="Error: standard output can carry one of the tape, the labels and the JSON "
                "report, not two!\n"),
    # Recordings that hold no program, and arguments swapped: every file is
    # kept and none is left behind.
    *[dict(name=f"v2t {what} keeps the tape file", prog="voc2tape", args=[rec, "GOOD.CAS"],
           stdin=b"y\n", files={rec: body, "GOOD.CAS": TAPE}, status=1, stdout=lambda out: None,
           stderr=lambda err, first=first: None if err.startswith(first) else f"stderr {err!r}",
           after={rec: body, "GOOD.CAS": TAPE})
      for what, rec, body, first in (
          ("hiss", "hiss.wav", HISS_WAV, "hiss.wav: Error while reading data: can't find header!"),
          ("a text file", "notes.txt", b"no tape here\n" * 50, "Error: notes.txt is neither"),
          ("an empty file", "empty.wav", b"", "Error: empty.wav is neither"))],
    dict(name="v2t arguments swapped keep the recording", prog="voc2tape",
         args=["GAME.CAS", "precious.wav"], stdin=b"y\n",
         files={"GAME.CAS": TAPE, "precious.wav": SOUND_FILES["a WAV"]}, status=1,
         stderr=starts_with_text("Error: precious.wav: a tape is not written into a name that "
                                 "ends in .wav, a recording's"),
         after={"GAME.CAS": TAPE, "precious.wav": SOUND_FILES["a WAV"]}),
    # A write stopped by the file-size limit or a run stopped by a signal
    # keeps the old file and leaves no temporary.
    dict(name="v2t file-size limit keeps the old file", prog="voc2tape", args=["-f", "B", "OUT"],
         files={"B.VOC": tape_voc(BIG), "OUT.CAS": OLD}, fsize_limit=20000, status=1,
         stdout=lambda out: None, stderr="Error: can't write OUT.CAS: File too large\n",
         after={"OUT.CAS": OLD}, only="posix"),
    # SIGHUP, or a second SIGINT or SIGTERM, ends the run at once; the first
    # SIGINT or SIGTERM ends the reading, as the end of the recording would:
    # the program in progress is a cut tape in doubt.
    *[dict(name=f"v2t stopped by signal {'+'.join(str(int(s)) for s in sigs)} keeps the old file",
           prog="voc2tape", args=["-f", "-", "OUT"], stdin=tape_voc(BIG)[:1200000],
           signal=sigs if len(sigs) > 1 else sigs[0], files={"OUT.CAS": OLD}, status=-sigs[-1],
           stdout=lambda out: None, after={"OUT.CAS": OLD}, only="posix")
      for sigs in ((SIGHUP,), (SIGINT, SIGTERM))],
    *[dict(name=f"v2t signal {int(sig)} ends the reading with a cut tape", prog="voc2tape",
           args=["-f", "-", "OUT"], stdin=tape_voc(BIG)[:1200000], signal=sig,
           files={"OUT.CAS": OLD}, status=2, stdout=lambda out: None,
           stderr=lambda err, name=name: None if re.search(
               r"standard input: stopped by %s at \d+:\d\d\.\d of the recording" % name, err)
           else f"{err!r}",
           after={"OUT.CAS": lambda tape: None if len(tape) > 1000 and BIG.startswith(tape[:-1])
                  else f"{len(tape)} bytes {tape[:12]!r}"},
           only="posix")
      for sig, name in ((SIGINT, "SIGINT"), (SIGTERM, "SIGTERM"))],
    # "-": standard input (a VOC file, or any sound file, held in a
    # temporary file) and standard output (the tape and nothing else; the
    # progress goes to standard error)
    dict(name="v2t - as the input", prog="voc2tape", args=["-", "P"], stdin=tape_voc(TAPE),
         status=0, stdout=v2t_stdout(len(TAPE) + 1), after={"P.CAS": TAPE + b"\xfe"}),
    dict(name="v2t WAV file on standard input", prog="voc2tape", args=["-", "P"],
         stdin=SOUND_FILES["a WAV"], status=0, stdout=v2t_stdout(len(TAPE) + 1, end=""),
         after={"P.CAS": TAPE + b"\xfe"}),
    # A sound file on standard input is decoded as it comes, with no copy
    # (under a file-size limit smaller than it); a take is read twice, so a
    # take from a pipe is held in a temporary file.
    # The sizes that programs writing a WAV file to a pipe declare (they
    # cannot know the length): no cut, whether the stream is read as it comes
    # or kept in a file (tee); a size below them that the file does not
    # reach is a cut.
    *[dict(name=f"v2t a WAV file that declares {size:#x} bytes {how}", prog="voc2tape",
           args=["-", "P"] if how == "from a pipe" else ["S.WAV", "P"],
           files={"S.WAV": stream_wav(size)}, stdin=stream_wav(size) if how == "from a pipe" else b"",
           status=0 if size >= 0x7FFFF000 else 1, stdout=lambda out: None,
           stderr=lambda err: None, after={"P.CAS": TAPE + b"\xfe"})
      for size in (0x7FFFF000, 0x7FFFFFFF, 0xFFFFFFFF, 0x7FFFE000)
      for how in ("from a pipe", "in a file")
      if not (size == 0x7FFFE000 and how == "from a pipe")],
    dict(name="v2t sound file on standard input is not held", prog="voc2tape",
         args=["-", "P"], stdin=wav8(signal(HEADER + BIG)), fsize_limit=100000, status=2,
         stdout=lambda out: None, stderr=lambda err: None,
         after={"P.CAS": lambda tape: None if len(tape) == len(BIG) and tape[:-1] == BIG[:-1]
                else f"{len(tape)} bytes"},
         only="posix"),
    dict(name="v2t sound file on standard input too large to hold", prog="voc2tape",
         args=["-", "--take", "T.VOC", "P"], files={"T.VOC": tape_voc(TAPE)},
         stdin=wav8(signal(HEADER + BIG)), fsize_limit=100000, status=1, stdout=lambda out: None,
         stderr=starts_with_text("Error: standard input is a sound file from a pipe, which must "
                                 "be held in a temporary file to be read: File too large!"),
         after={"P.CAS": TAPE + b"\xfe"}, only="posix"),
    *[dict(name=f"v2t {out} as the output", prog="voc2tape", args=["SONG", out],
           files={"SONG.VOC": three_side(1)}, stdin=b"y\n", status=0,
           stdout=lambda got: None if got.encode("latin-1") == THREE_CAS[0] else f"{got[:40]!r}",
           stderr=v2t_stdout(len(THREE[0]) + 1, end="", why="end of the signal",
                             after="End of VOC-file!\n"),
           **({} if out == "-" else {"only": "posix"}))
      for out in ("-", "/dev/stdout.")],
    dict(name="v2t - as the output takes the first program only", prog="voc2tape",
         args=["SIDE", "-"], files={"SIDE.VOC": THREE_VOC}, status=1,
         stdout=lambda got: None if got.encode("latin-1") == THREE_CAS[0] else f"{got[:40]!r}",
         stderr=lambda err: None if err.count("standard output takes the first program's tape "
                                              "only") == 2 else f"{err!r}"),
    # The answer never comes from the recording: on standard input (its
    # gaps hold samples 0x79, 'y'), or with standard input closed, where the
    # recording would otherwise become fd 0; with standard output closed too,
    # no progress text reaches a tape.
    *[dict(name=f"v2t {what} gives no answer", prog="voc2tape", args=[*args, "Q"],
           stdin=three_side(3, b"\x79") if args == ["/dev/stdin."] else b"",
           files={"Q-2.CAS": OLD, "G3.VOC": three_side(3, b"\x79")}, closed_fds=closed,
           status=1, stdout=lambda out: None,
           stderr=(None if 1 in closed and 2 in closed else
                   "File Q-2.CAS already exists! Overwrite ? (y/n) \n" + KEPT % "Q-2.CAS"),
           after={"Q.CAS": THREE_CAS[0], "Q-2.CAS": OLD, "Q-3.CAS": THREE_CAS[2]}, only="posix")
      for what, args, closed in (("the recording on standard input", ["/dev/stdin."], []),
                                 ("standard input closed", ["G3"], [0]),
                                 ("standard input and output closed", ["G3"], [0, 1]))],
    # Answers from a terminal: standard input, or the controlling terminal
    # while the recording comes on standard input.
    *[dict(name=f"v2t answer from the terminal as {how}", prog="voc2tape", args=[*args, "Q"],
           tty=how, typed=b"y\n", stdin=three_side(3) if how == "controlling" else b"",
           files={"Q-2.CAS": OLD, "G3.VOC": three_side(3)}, status=0, stdout=lambda out: None,
           stderr="File Q-2.CAS already exists! Overwrite ? (y/n) \n",
           after={"Q.CAS": THREE_CAS[0], "Q-2.CAS": THREE_CAS[1], "Q-3.CAS": THREE_CAS[2]},
           only="posix")
      for how, args in (("stdin", ["G3"]), ("controlling", ["-"]))],
    # A later program never replaces an earlier one through a link; a
    # dangling link is asked about like a file.
    *[dict(name=f"v2t GAME-2.CAS as a {kind} to GAME.CAS", prog="voc2tape",
           args=["-f", "SIDE", "GAME"], files={"SIDE.VOC": THREE_VOC, "GAME.CAS": OLD},
           **{kind: {"GAME-2.CAS": "GAME.CAS"}}, status=1, stdout=lambda out: None,
           stderr="Error: GAME-2.CAS is the same file as GAME.CAS, written before in this run, "
                  "not overwritten!\n",
           after={"GAME.CAS": THREE_CAS[0], "GAME-3.CAS": THREE_CAS[2]}, only="posix")
      for kind in ("links", "symlinks")],
    dict(name="v2t dangling link as GAME-2.CAS is asked about", prog="voc2tape",
         args=["SIDE", "GAME"], files={"SIDE.VOC": THREE_VOC}, symlinks={"GAME-2.CAS": "GONE.CAS"},
         status=1, stdout=lambda out: None,
         stderr="File GAME-2.CAS already exists! Overwrite ? (y/n) \n" + KEPT % "GAME-2.CAS",
         after={"GONE.CAS": Missing, "GAME.CAS": THREE_CAS[0], "GAME-3.CAS": THREE_CAS[2]},
         only="posix"),
    # VOC silence blocks are passed over as a length: 1 MiB of 7-byte
    # blocks declares 690 hours (at 3,922 Hz: through the converter) or
    # 248 hours (at the tape's rate); and the times after a long silence are
    # those of the recording.
    *[dict(name=f"v2t 1 MiB of silence blocks at time constant {tc}", prog="voc2tape",
           args=["S.VOC", "S.CAS"], files={"S.VOC": voc(b"")[:26] + silence_blocks(1 << 20, tc)
                                           + b"\x00"},
           status=1, stdout="Reading...\nEnd of VOC-file!\n",
           stderr="S.VOC: Error while reading data: can't find header!\n", after={"S.CAS": Missing})
      for tc in (0x01, 0xA5)],
    dict(name="v2t times after an hour of silence blocks", prog="voc2tape", args=["H.VOC", "H"],
         files={"H.VOC": voc(signal(HEADER + THREE[0] + b"\xff") + b"\x80" * 11000)[:-1]
                + silence_blocks(7 * 604, 0xA5) + voc(signal(HEADER + THREE[1] + b"\xff"))[26:]},
         status=0, stdout=program_starts(2, 3.2 + 1.0 + 604 * 65536 / (1000000 / 91)),
         after={"H.CAS": THREE_CAS[0], "H-2.CAS": starts_with(THREE[1])}),
    # A plain WAV file of more than 4 GiB: its 32-bit size wrapped, or says
    # 0xFFFFFFFF; the program past 4 GiB is read all the same (16-bit
    # stereo zeros between the programs, made sparse; the file ends with the
    # last cell, whose bit is not read).
    *[dict(name=f"v2t WAV past 4 GiB whose size {what}", prog="voc2tape", args=["-f", "BIG.WAV", "G"],
           files={"BIG.WAV": big_wav(declared)}, status=0, stdout=lambda out: None,
           stderr=starts_with_text("Warning: BIG.WAV: its sound goes on for "),
           after={"G.CAS": starts_with(THREE[0]), "G-2.CAS": THREE[1] + b"\xfe"}, only="posix",
           large=True)
      for what, declared in (("wrapped", None), ("says 0xFFFFFFFF", 0xFFFFFFFF))],
    # A FLAC file that loses its tail while it is read (here while the
    # question for the first program waits) keeps the program lying wholly in
    # the part still there; the run says the file became shorter.
    dict(name="v2t FLAC that shrinks while read keeps what is still there", prog="voc2tape",
         args=["S.FLAC", "Q"], files={"S.FLAC": lambda made: made.sox(THREE_VOC, ".flac"),
                                     "Q.CAS": OLD},
         at_question=("S.FLAC", lambda size: size * 8 // 10), stdin=b"y\n", status=1,
         stdout=lambda out: None,
         stderr=lambda err: None if "S.FLAC became shorter while it was read" in err else err,
         after={"Q.CAS": THREE_CAS[0], "Q-2.CAS": THREE_CAS[1]}, needs=["sox"], only="posix"),
    # Write errors on standard output are errors.
    *[dict(name=f"{prog} with standard output on a full device", prog=prog, args=args,
           files={"SIDE.VOC": THREE_VOC}, stdout_to="/dev/full", status=1,
           stderr=lambda err: None if err.endswith(
               "Error: can't write standard output: No space left on device\n") else f"{err!r}",
           only="posix")
      for prog, args in (("tape2voc", ["--help"]), ("voc2tape", ["-f", "SIDE", "GAME"]))],
    # options
    *[dict(name=f"{prog} {arg}", prog=prog, args=[arg], status=0,
           stdout=matches(re.escape(banner) + r"\nOptions:\n(  .*\n)+\n[\s\S]*" + statuses
                          + r"[\s\S]*"))
      for prog, banner, statuses in (("tape2voc", T2V_BANNER, r"\n  1  a wrong command line"),
                                     ("voc2tape", V2T_BANNER, r"\n  2  a tape was written"))
      for arg in ("-h", "--help")],
    *[dict(name=f"{prog} --version", prog=prog, args=["--version"], status=0,
           stdout=matches(prog + r" \d+\.\d+\.\d+\n"))
      for prog in ("tape2voc", "voc2tape")],
    # An unknown option, long or short, is refused before any file is
    # looked at.
    *[dict(name=f"{prog} unknown option {arg}", prog=prog, args=[arg, "GAME"], status=1,
           files={"GAME.CAS": TAPE, "GAME.VOC": tape_voc(TAPE)},
           stderr=banner + f"Error: unknown option {arg}!\n",
           after={"GAME.CAS": TAPE, "GAME.VOC": tape_voc(TAPE)})
      for prog, banner in (("tape2voc", T2V_BANNER), ("voc2tape", V2T_BANNER))
      for arg in ("--verbose", "-z")],
    # (--rate is voc2tape's too: the rate of a raw input, tests/cli/run_raw_tests.py.)
    dict(name="v2t option of the other program", prog="voc2tape", args=["GAME", "--lead"], status=1,
         stderr=V2T_BANNER + "Error: unknown option --lead!\n"),
    dict(name="v2t tape2voc's --rate without -t raw", prog="voc2tape", args=["GAME", "--rate", "44100"],
         status=1,
         stderr="Error: -r describes a raw input: give -t raw with it!\n", after={"GAME.CAS": Missing}),
    dict(name="t2v -q", prog="tape2voc", args=["-q", "GAME"], files={"GAME.CAS": TAPE}, status=0,
         after={"GAME.VOC": TAPE_VOC}),
    # "--" ends the options: a file whose name begins with "-".
    dict(name="t2v -- before a name that begins with a dash", prog="tape2voc",
         args=["-f", "--", "-game", "-n"], files={"-game.cas": TAPE, "-n.voc": OLD}, status=0,
         after={"-n.voc": TAPE_VOC}),
    # -f replaces without asking, -n never replaces (the last one counts)
    *[dict(name=f"t2v {' '.join(opts)} on an existing output", prog="tape2voc",
           args=[*opts, "GAME"], stdin=b"y\n", files={"GAME.CAS": TAPE, "GAME.VOC": OLD},
           status=status, stderr="" if status == 0 else KEPT % "GAME.VOC",
           after={"GAME.VOC": after})
      for opts, status, after in ((["-f"], 0, TAPE_VOC), (["--force"], 0, TAPE_VOC),
                                  (["-n"], 1, OLD), (["--no-clobber"], 1, OLD),
                                  (["-n", "-f"], 0, TAPE_VOC), (["-fn"], 1, OLD))],
    *[dict(name=f"v2t {opt} on an existing output", prog="voc2tape", args=[opt, "SONG"],
           stdin=b"y\n", files={"SONG.VOC": tape_voc(TAPE), "SONG.CAS": OLD}, status=status,
           stdout=starts_with_text("Reading...\n"), stderr="" if status == 0 else KEPT % "SONG.CAS",
           after={"SONG.CAS": after})
      for opt, status, after in (("-f", 0, TAPE + b"\xfe"), ("-n", 1, OLD))],

    # Batches and habits. -f replaces outputs and nothing else: arguments
    # swapped, or two recordings given, lose nothing even with -f.
    dict(name="t2v -f with a recording as the tape and a tape as the output keeps both",
         prog="tape2voc", args=["-f", "rec.wav", "GAME.CAS"],
         files={"rec.wav": SOUND_FILES["a WAV"], "GAME.CAS": TAPE}, status=1,
         stderr="Error: rec.wav is a WAV file, not a virtual tape: nothing written (did you mean "
                "voc2tape? --sound-as-tape sends its bytes all the same)!\n",
         after={"rec.wav": SOUND_FILES["a WAV"], "GAME.CAS": TAPE}),
    dict(name="t2v -f writes no sound into a tape's name", prog="tape2voc",
         args=["-f", "GAME", "OTHER.CAS"], files={"GAME.CAS": TAPE, "OTHER.CAS": TAPE2}, status=1,
         stderr="Error: OTHER.CAS: a sound file is not written into a name that ends in .CAS, a "
                "tape's (did you mean tape2voc GAME.CAS OTHER.VOC?)!\n",
         after={"OTHER.CAS": TAPE2}),
    dict(name="t2v -f replaces no tape with a sound", prog="tape2voc", args=["-f", "GAME", "KEEP.VOC"],
         files={"GAME.CAS": TAPE, "KEEP.VOC": TAPE2}, status=1,
         stderr="Error: KEEP.VOC holds a virtual tape (it begins with the byte 0x66), not a sound: "
                "not replaced, even with -f!\n",
         after={"KEEP.VOC": TAPE2}),
    dict(name="v2t -f with two recordings keeps the second", prog="voc2tape",
         args=["-f", "sideA.wav", "sideB.wav"],
         files={"sideA.wav": SOUND_FILES["a WAV"], "sideB.wav": tape_voc(TAPE2)}, status=1,
         stderr="Error: sideB.wav: a tape is not written into a name that ends in .wav, a "
                "recording's (did you mean --take sideB.wav, or -o FOLDER for many recordings?)!\n",
         after={"sideA.wav": SOUND_FILES["a WAV"], "sideB.wav": tape_voc(TAPE2)}),
    dict(name="v2t -f replaces no recording with a tape", prog="voc2tape", args=["-f", "SIDE", "B"],
         files={"SIDE.VOC": tape_voc(TAPE), "B.CAS": SOUND_FILES["a WAV"]}, status=1,
         stdout=lambda out: None,
         stderr="Error: B.CAS holds a recording (a WAV file), not a tape: not replaced, even with -f!\n",
         after={"B.CAS": SOUND_FILES["a WAV"]}),
    # Many recordings into a folder: program 2 of tape.wav and program 1 of
    # tape-2.wav are both tape-2.cas; the second is renamed and told, none
    # is lost, even with -f.
    dict(name="v2t -o OUT over tape.wav of three programs and tape-2.wav", prog="voc2tape",
         args=["-f", "-o", "OUT", "tape.wav", "tape-2.wav"],
         files={"tape.wav": THREE_VOC, "tape-2.wav": tape_voc(TAPE), "OUT": None,
                "OUT/tape-3.cas": OLD},
         status=0, stdout=lambda out: None if out.startswith("tape.wav:\nReading...\n") else out,
         stderr="Warning: tape-2.wav: OUT{sep}tape-2.cas is written as OUT{sep}tape-2_2.cas instead: "
                "OUT{sep}tape-2.cas comes from tape.wav in this run\n",
         after={"OUT/tape.cas": THREE_CAS[0], "OUT/tape-2.cas": THREE_CAS[1],
                "OUT/tape-3.cas": THREE_CAS[2], "OUT/tape-2_2.cas": TAPE + b"\xfe"}),
    dict(name="v2t -o OUT --json tells every recording", prog="voc2tape",
         args=["--json", "-o", "OUT", "tape.wav", "none.wav", "tape-2.wav"],
         files={"tape.wav": THREE_VOC, "tape-2.wav": tape_voc(TAPE), "OUT": None}, status=1,
         stdout=json_report(lambda d: None if [(r["input"], r["status"], len(r["programs"]))
                                                for r in d["recordings"]] == [
             ("tape.wav", 0, 3), ("none.wav", 1, 0), ("tape-2.wav", 0, 1)] else f"{d}"),
         stderr=lambda err: None if "none.wav for reading: No such file" in err else err),
    dict(name="t2v -o OUT over two tapes of one name", prog="tape2voc",
         args=["-o", "OUT", "a/GAME.CAS", "b/GAME.CAS"],
         files={"a/GAME.CAS": TAPE, "b/GAME.CAS": TAPE2, "OUT": None}, status=0,
         stderr="Warning: b{sep}GAME.CAS: OUT{sep}GAME.VOC is written as OUT{sep}GAME_2.VOC instead: "
                "OUT{sep}GAME.VOC comes from a{sep}GAME.CAS in this run\n",
         after={"OUT/GAME.VOC": TAPE_VOC, "OUT/GAME_2.VOC": voc_sending(TAPE2 + b"\xff")}),
    *[dict(name=f"{prog} -o a folder that is missing is refused before anything is read",
           prog=prog, args=["-o", "NOPE", name], files={name: body}, status=1,
           stderr="Error: can't write into NOPE: No such file or directory\n",
           after={"NOPE": Missing})
      for prog, name, body in (("tape2voc", "GAME.CAS", TAPE), ("voc2tape", "tape.wav", tape_voc(TAPE)))],
    dict(name="v2t -o with --labels is refused", prog="voc2tape",
         args=["-o", "OUT", "--labels", "L.txt", "tape.wav"], files={"tape.wav": tape_voc(TAPE), "OUT": None},
         status=1, stderr="Error: --labels goes with one input, not with -o!\n", after={"L.txt": Missing}),
    # Standard output carries data or messages, never both.
    dict(name="v2t - with a compressed VOC leaves standard output empty", prog="voc2tape",
         args=["C.VOC", "-"], files={"C.VOC": voc(signal(HEADER), pack=1)}, status=1, stdout="",
         stderr="Reading...\nError: C.VOC: Data is compressed!\n"),
    # --json: one valid document on standard output, the warnings as fields.
    dict(name="v2t --json of a VOC with an unknown block", prog="voc2tape",
         args=["--json", "U.VOC", "U.CAS"], files={"U.VOC": UNKNOWN_BLOCK_VOC}, status=1,
         stdout=json_report(json_failure("Unknown VOC-block 10")),
         stderr="Error: U.VOC: Unknown VOC-block 10!\n", after={"U.CAS": Missing}),
    dict(name="v2t --json of a program cut before its trailing byte", prog="voc2tape",
         args=["--json", "CUT.VOC", "CUT.CAS"], files={"CUT.VOC": CUT_VOC}, status=2,
         stdout=json_report(json_cut_program), stderr=lambda err: None),
    dict(name="v2t --json of tape signal without a header", prog="voc2tape",
         args=["--json", "NH.VOC", "NH.CAS"], files={"NH.VOC": NO_HEADER_VOC}, status=2,
         stdout=json_report(json_without_header),
         stderr="Warning: NH.VOC: a tape signal without a tape header at 0:02.5: a program may be "
                "missing there\nWarning: NH.VOC: a tape was written, but parts of it may be wrong or "
                "missing\n"),
    dict(name="v2t --json of a recording without a header", prog="voc2tape",
         args=["--json", "S.VOC", "S.CAS"], files={"S.VOC": voc(b"\x80" * 20000)}, status=1,
         stdout=json_report(json_failure("can't find header")),
         stderr="S.VOC: Error while reading data: can't find header!\n"),
    dict(name="v2t --json of a missing input", prog="voc2tape", args=["--json", "NONE.WAV"],
         status=1, stdout=json_report(json_failure("NONE.WAV for reading: No such file")),
         stderr="Error: can't open NONE.WAV for reading: No such file or directory\n"),
    dict(name="v2t --json of a --take run", prog="voc2tape",
         args=["--json", "--take", "T2.WAV", "--take", "T3.WAV", "T1.WAV", "F.CAS"],
         files=dict(THREE_TAKES), status=0, stdout=json_report(json_takes), stderr=lambda err: None,
         after={"F.CAS": starts_with(FUSED)}),
    dict(name="v2t --json of takes whose sound was added", prog="voc2tape",
         args=["--json", "--take", "N2.WAV", "N1.WAV", "F.CAS"],
         files=TWO_TAKES, status=2, stdout=json_report(json_summed), stderr=lambda err: None,
         after={"F.CAS": starts_with(FUSED)}),
    dict(name="v2t --json tells a program that could not be written", prog="voc2tape",
         args=["--json", "-f", "B", "OUT"], files={"B.VOC": tape_voc(BIG), "OUT.CAS": OLD},
         fsize_limit=20000, status=1, stdout=json_report(json_not_written),
         stderr="Error: can't write OUT.CAS: File too large\n", after={"OUT.CAS": OLD}, only="posix"),
    # Names: every byte of a name escaped so that each form stays valid.
    dict(name="v2t --json escapes a name that is not UTF-8", prog="voc2tape",
         args=["--json", "S.VOC", "\udcff.CAS"], files={"S.VOC": tape_voc(TAPE)}, status=0,
         stdout=json_report(json_name_not_utf8), only="posix"),
    dict(name="v2t --labels keeps a name with a newline on one line", prog="voc2tape",
         args=["--labels", "L.txt", "S.VOC", "A\nB.CAS"], files={"S.VOC": tape_voc(TAPE)}, status=0,
         stdout=lambda out: None, after={"L.txt": one_label_line("A\\x0aB.CAS: 6 bytes"),
                                          "A\nB.CAS": TAPE + b"\xfe"}, only="posix"),
    dict(name="v2t --labels /dev/stdout with --json and standard output a file", prog="voc2tape",
         args=["--json", "--labels", "/dev/stdout", "SIDE", "GAME"], files={"SIDE.VOC": THREE_VOC},
         stdout_to="LOG.txt", status=1,
         stderr="Error: standard output can carry one of the tape, the labels and the JSON report, "
                "not two!\n", after={"LOG.txt": b"", "GAME.CAS": Missing}, only="posix"),
    dict(name="v2t /dev/stdout as the output with standard output a file", prog="voc2tape",
         args=["S.VOC", "/dev/stdout."], files={"S.VOC": tape_voc(TAPE)}, stdout_to="OUT.bin",
         status=0, stderr=starts_with_text("Reading...\n"), after={"OUT.bin": TAPE + b"\xfe"},
         only="posix"),
    # The report lines reach a log file as each program ends: a run stopped
    # while it writes program 2 has told program 1.
    dict(name="v2t report lines in a log file as each program ends", prog="voc2tape",
         args=["-", "GAME"], stdin=THREE_VOC[:30 + 64 * (255 + 302) + 11000 + 64 * 400],
         stdout_to="LOG.txt", signal=SIGINT, signal_when="GAME-2.CAS", status=2,
         stderr=lambda err: None if "standard input: stopped by SIGINT" in err else f"{err!r}",
         after={"GAME.CAS": THREE_CAS[0],
                "GAME-2.CAS": lambda tape: None if 0 < len(tape) < len(THREE_CAS[1]) and
                THREE_CAS[1].startswith(tape[:-1]) else f"{len(tape)} bytes",
                "LOG.txt": lambda log: None if b"Program 1: 302 bytes in GAME.CAS" in log else f"log {log!r}"},
         only="posix"),
    # tape2voc warns of an input that is not a tape as the emulator writes one.
    *[dict(name=f"t2v {what} as the tape is warned of", prog="tape2voc", args=[name, "OUT"],
           files={name: body}, status=0, stderr=f"Warning: {name} {warning}\n",
           after={"OUT.VOC": voc_sending(b"\x66" + body[1:] + b"\xff")})
      for what, name, body, warning in (
          ("a text", "list.txt", b"shopping\n", "is a text, not a virtual tape: its bytes are sent all "
                                                "the same, the first as the sync byte 0x66"),
          ("a JPEG", "photo.jpg", b"\xff\xd8\xff\xe0" + bytes(60), "is a JPEG image, not a virtual "
           "tape: its bytes are sent all the same, the first as the sync byte 0x66"),
          ("a first byte other than the sync byte", "T.CAS", b"\x01\x02\x03",
           "begins with the byte 0x01, not the sync byte 0x66 of a virtual tape: it is sent as 0x66"))],
    # The texts mended.
    dict(name="v2t a name without its extension tells the recordings of that name", prog="voc2tape",
         args=["side A"], files={"side A.wav": tape_voc(TAPE), "side A.flac": b"x"}, status=1,
         stderr="Error: can't open side A.VOC for reading: No such file or directory (there is "
                "side A.flac, side A.wav: give the name with its extension)\n"),
    dict(name="v2t the same take twice is used once", prog="voc2tape",
         args=["--take", "S.VOC", "S.VOC", "F.CAS"], files={"S.VOC": tape_voc(TAPE)}, status=0,
         stdout=lambda out: None,
         stderr="Warning: S.VOC is the recording once more: it is used once\n",
         after={"F.CAS": TAPE + b"\xfe"}),
    dict(name="v2t figures that round to nought are 0.0", prog="voc2tape", args=["S.VOC", "S.CAS"],
         files={"S.VOC": tape_voc(TAPE)}, status=0, stdout=no_negative_nought),
]
