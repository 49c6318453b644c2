"""The table of command-line cases; run_cli_tests.py runs them.

A case: name, prog, args, optional stdin, files set up (None for a folder),
hard links, expected status, stdout, stderr ("{sep}" is the system's folder
separator) and files afterwards (bytes, Missing, or a check that returns a
complaint or None). "only" limits a case to "posix" or "windows".
"""


class Missing:
    """The file must not exist."""


T2V_BANNER = ("\nThis tools reads a virtual tape for the Kestrin Emulator and converts it "
              "to a VOC file \nUSAGE: TAPE2VOC casfile[.CAS] [vocfile[.VOC]]\n")
V2T_BANNER = ("\nThis tools reads a VOC file and converts it to a virtual tape for the "
              "Kestrin Emulator\nUSAGE: VOC2TAPE vocfile[.VOC] [casfile[.CAS]]\n")

TAPE = bytes([0x66, 0x12, 0x34, 0xAA, 0x00])
OLD = b"old contents"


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


def sent_bytes(samples):
    """The bytes a signal carries: a 1 bit changes level in mid-cell."""
    out = bytearray()
    for byte in range(0, len(samples) - 63, 64):
        value = 0
        for cell in range(byte, byte + 64, 8):
            value = value << 1 | (samples[cell + 3] != samples[cell + 4])
        out.append(value)
    return bytes(out)


def voc_sending(data):
    """A check: the file is a VOC whose signal carries the tape header and `data`."""
    want = bytes([0xAA] * 255) + data

    def check(voc):
        try:
            got = sent_bytes(voc_samples(voc))
        except (AssertionError, IndexError) as e:
            return f"not a VOC file as written: {e}"
        if got != want:
            return f"carries {got[255:]!r} after the header, expected {data!r}"
        return None
    return check


TAPE_VOC = voc_sending(bytes([0x66, 0x12, 0x34, 0xAA, 0x00, 0xFF]))
EMPTY_VOC = voc_sending(bytes([0x66]))

CASES = [
    # command line
    dict(name="t2v no argument", prog="tape2voc", args=[], status=1, stdout=T2V_BANNER),
    dict(name="t2v three arguments", prog="tape2voc", args=["A", "B", "C"],
         files={"A.CAS": TAPE}, status=1, stdout=T2V_BANNER,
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
    dict(name="t2v given extension kept", prog="tape2voc", args=["GAME", "OUT.WAV"],
         files={"GAME.CAS": TAPE}, status=0,
         after={"OUT.WAV": TAPE_VOC, "OUT.VOC": Missing}),
    dict(name="t2v long names cut", prog="tape2voc", args=["LONGFILENAME.CASSETTE"],
         files={"LONGFILE.CAS": TAPE}, status=0, after={"LONGFILE.VOC": TAPE_VOC}),
    dict(name="t2v lone dot means no extension", prog="tape2voc", args=["GAME."],
         files={"GAME": TAPE}, status=0, after={"GAME.VOC": TAPE_VOC}),
    dict(name="t2v lone dot on the output", prog="tape2voc", args=["GAME", "OUT."],
         files={"GAME.CAS": TAPE}, status=0, after={"OUT": TAPE_VOC}),
    dict(name="t2v empty tape", prog="tape2voc", args=["E"], files={"E.CAS": b""},
         status=0, after={"E.VOC": EMPTY_VOC}),
    # failures of the frame
    dict(name="t2v missing input", prog="tape2voc", args=["NOTHERE"], status=1,
         stderr="Error: can't open NOTHERE.CAS for reading!\n",
         after={"NOTHERE.VOC": Missing}),
    dict(name="t2v output cannot be created", prog="tape2voc", args=["GAME", "nodir/OUT"],
         files={"GAME.CAS": TAPE}, status=1,
         stderr="Error: can't open nodir{sep}OUT.VOC for writing!\n"),
    # the overwrite question
    *[dict(name=f"t2v overwrite answered {answer!r}", prog="tape2voc", args=["GAME"],
           stdin=answer, files={"GAME.CAS": TAPE, "GAME.VOC": OLD}, status=0,
           stdout="File GAME.VOC already exists! Overwrite ? (y/n) \n",
           after={"GAME.VOC": TAPE_VOC})
      for answer in (b"y\n", b"Y", b"yes, please\n")],
    *[dict(name=f"t2v overwrite declined by {answer!r}", prog="tape2voc", args=["GAME"],
           stdin=answer, files={"GAME.CAS": TAPE, "GAME.VOC": OLD}, status=1,
           stdout="File GAME.VOC already exists! Overwrite ? (y/n) \n",
           after={"GAME.VOC": OLD})
      for answer in (b"n\n", b"\n", b"", b"x", b" y\n")],
    # write failures and the same file
    dict(name="t2v full device", prog="tape2voc", args=["GAME", "/dev/full."],
         files={"GAME.CAS": TAPE}, stdin=b"y\n", status=1,
         stdout="File /dev/full already exists! Overwrite ? (y/n) \n",
         stderr="Error: can't write /dev/full: No space left on device\n", only="posix"),
    dict(name="t2v output is the input", prog="tape2voc", args=["GAME", "GAME.CAS"],
         files={"GAME.CAS": TAPE}, status=1,
         stderr="Error: GAME.CAS is the input file itself, not overwritten!\n",
         after={"GAME.CAS": TAPE}),
    dict(name="t2v output is the input by another name", prog="tape2voc",
         args=["GAME", "LINK.VOC"], files={"GAME.CAS": TAPE}, links={"LINK.VOC": "GAME.CAS"},
         status=1, stderr="Error: LINK.VOC is the input file itself, not overwritten!\n",
         after={"GAME.CAS": TAPE, "LINK.VOC": TAPE}),
    dict(name="t2v input is a folder", prog="tape2voc", args=["DIR"],
         files={"DIR.CAS": None}, status=1,
         stderr="Error: can't read DIR.CAS: Is a directory\n",
         after={"DIR.VOC": EMPTY_VOC}, only="posix"),
    dict(name="t2v input is a folder", prog="tape2voc", args=["DIR"],
         files={"DIR.CAS": None}, status=1,
         stderr="Error: can't open DIR.CAS for reading!\n",
         after={"DIR.VOC": Missing}, only="windows"),
]
