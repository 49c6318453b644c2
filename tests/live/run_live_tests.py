#!/usr/bin/env python3
"""voc2tape reading a recording as it comes, from a pipe or a FIFO.

A feeder writes the recording into voc2tape's standard input (or a FIFO)
while it runs. Nothing here waits for a time: each step waits for what the
program does (a tape renamed into place, a temporary opened), with a
generous limit only against a hang, so the cases hold on a machine of any
speed.

  - Each program's tape is renamed into place while the recording still
    goes on: the feeder stops after program 1 and a few seconds of blank
    tape and goes on only once GAME.CAS exists.
  - SIGINT in the middle of program 2: program 1 whole, program 2 a cut
    tape, status 2, no temporary left.
  - Blocks of 1, 7 and 4097 frames; the stream headers of arecord, sox and
    ffmpeg (no length known); FLAC and AIFF streams; an M4A file (held in a
    temporary file, since it is read by seeking); a stereo recording
    running 5 % fast, whose channels and speed are chosen on its first
    seconds and which is then read again from its start, as a file is: the
    tapes are those of the same recording read from its file.
  - A progress line on a terminal (pty), none with -q or off a terminal.

    run_live_tests.py --tape2voc build/tape2voc --voc2tape build/voc2tape
"""
import os
import pty
import random
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
import wave

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from voclib import Tally, programs_parser, read_file, temporaries  # noqa: E402

RATE = 44100
# Against a hang only: no case comes near it.
LIMIT = 120

tally = Tally()
check = tally.check


def wait_for(predicate, proc=None):
    """True once `predicate` holds; False if the program ended first or
    the limit passed."""
    end = time.monotonic() + LIMIT
    while time.monotonic() < end:
        if predicate():
            return True
        if proc is not None and proc.poll() is not None:
            return predicate()
        time.sleep(0.01)
    return False


class Side:
    """A recording of programs (16-bit mono at RATE) made by tape2voc, with
    blank tape between them; where each program's sound ends, in frames."""

    def __init__(self, folder, t2v, sizes, gap_seconds=4, seed=32, lead_seconds=0):
        rng = random.Random(seed)
        self.tapes, self.ends, frames = [], [], bytearray(2 * lead_seconds * RATE)
        for k, size in enumerate(sizes):
            tape = bytes([0x66]) + bytes(rng.randrange(256) for _ in range(size))
            cas, wav = os.path.join(folder, "t%d.CAS" % k), os.path.join(folder, "t%d.wav" % k)
            with open(cas, "wb") as f:
                f.write(tape)
            subprocess.run([t2v, "-q", "-f", cas, wav], check=True)
            with wave.open(wav, "rb") as w:
                frames += w.readframes(w.getnframes())
            self.ends.append(len(frames) // 2)
            frames += bytes(2 * gap_seconds * RATE)
            self.tapes.append(tape)
        self.samples = bytes(frames)
        self.path = os.path.join(folder, "side.wav")
        with wave.open(self.path, "wb") as w:
            w.setnchannels(1)
            w.setsampwidth(2)
            w.setframerate(RATE)
            w.writeframes(self.samples)

    def stream(self, header="arecord"):
        """The recording as a program writes it to a pipe."""
        return stream_header(len(self.samples), header, 1, RATE) + self.samples


def stream_header(n, kind, channels, rate):
    """A WAV header as arecord or sox writes it to a pipe (their sizes of a
    length not known), or with the true sizes."""
    data = {"arecord": 0x7FFFFFFF, "sox": 0x7FFFF000, "true": n}[kind]
    return (b"RIFF" + struct.pack("<I", (data + 36) & 0xFFFFFFFF) + b"WAVEfmt " +
            struct.pack("<IHHIIHH", 16, 1, channels, rate, rate * 2 * channels, 2 * channels, 16) +
            b"data" + struct.pack("<I", data))


def file_route(v2t, recording, folder):
    """The tapes of the recording read from its file."""
    os.makedirs(folder, exist_ok=True)
    proc = subprocess.run([v2t, "-q", "-f", recording, os.path.join(folder, "GAME")],
                          capture_output=True)
    return proc.returncode, tapes_in(folder)


def tapes_in(folder):
    return {n: read_file(os.path.join(folder, n)) for n in sorted(os.listdir(folder)) if n.endswith(".CAS")}


def start(v2t, folder, args=(), source="-", stderr=subprocess.PIPE):
    os.makedirs(folder, exist_ok=True)
    return subprocess.Popen([v2t, "-f", *args, source, os.path.join(folder, "GAME")],
                            stdin=subprocess.PIPE if source == "-" else subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=stderr)


def collect(proc):
    """Reads the program's output streams in the background."""
    got = {"out": bytearray(), "err": bytearray()}
    threads = []
    for name, stream in (("out", proc.stdout), ("err", proc.stderr)):
        if stream is None:
            continue

        def take(stream=stream, name=name):
            for chunk in iter(lambda: os.read(stream.fileno(), 65536), b""):
                got[name] += chunk
        threads.append(threading.Thread(target=take, daemon=True))
        threads[-1].start()
    return got, threads


def write(pipe, data, block):
    for at in range(0, len(data), block):
        pipe.write(data[at:at + block])
    pipe.flush()


def tape_before_the_end(args, t2v, v2t, scratch):
    """The first tape is renamed into place, and its report line printed,
    while the recording goes on; the rest follows; all as from the file."""
    side = Side(scratch, t2v, (700, 500, 400))
    _, want = file_route(v2t, side.path, os.path.join(scratch, "file"))
    out = os.path.join(scratch, "live")
    proc = start(v2t, out)
    got, threads = collect(proc)
    stream = side.stream()
    # Program 1 and 3 seconds of blank tape after it.
    first = 44 + 2 * (side.ends[0] + 3 * RATE)
    write(proc.stdin, stream[:first], 4096)
    renamed = wait_for(lambda: os.path.exists(os.path.join(out, "GAME.CAS")), proc)
    line = wait_for(lambda: b"Program 1:" in got["out"], proc)
    only_one = not os.path.exists(os.path.join(out, "GAME-2.CAS")) and proc.poll() is None
    write(proc.stdin, stream[first:], 4096)
    proc.stdin.close()
    status = proc.wait(timeout=LIMIT)
    for t in threads:
        t.join()
    check("the first tape is renamed into place before the recording ends",
          renamed and line and only_one, "renamed %s, line %s, alone %s" % (renamed, line, only_one))
    check("the tapes of the stream are those of the file",
          status == 0 and tapes_in(out) == want and len(want) == 3 and not temporaries(out),
          "status %d, %s against %s" % (status, sorted(tapes_in(out)), sorted(want)))
    check("no progress line off a terminal", b"\r" not in got["err"], repr(bytes(got["err"][:80])))


def stopped_in_program_2(args, t2v, v2t, scratch):
    """SIGINT in the middle of program 2: program 1 whole, program 2 cut,
    status 2, no temporary; a second signal ends the run at once."""
    side = Side(scratch, t2v, (500, 1500, 300))
    _, want = file_route(v2t, side.path, os.path.join(scratch, "file"))
    stream = side.stream()
    # Three quarters into program 2's sound: its data well begun (the
    # decoder reads some seconds ahead of the bytes it gives out).
    middle = 44 + 2 * (side.ends[0] + (side.ends[1] - side.ends[0]) * 3 // 4)
    for signals in ((signal.SIGINT,), (signal.SIGTERM,), (signal.SIGINT, signal.SIGTERM)):
        name = " then ".join(signal.Signals(s).name for s in signals)
        out = os.path.join(scratch, "live-" + name.replace(" ", "-"))
        os.makedirs(out)
        with open(os.path.join(out, "GAME-2.CAS"), "wb") as f:
            f.write(b"old contents")
        proc = start(v2t, out)
        got, threads = collect(proc)
        write(proc.stdin, stream[:middle], 4096)
        ready = wait_for(lambda: os.path.exists(os.path.join(out, "GAME.CAS")) and
                         any("GAME-2" in t for t in temporaries(out)), proc)
        if len(signals) > 1:
            # Both arrive in turn once the program goes on.
            proc.send_signal(signal.SIGSTOP)
            for s in signals:
                proc.send_signal(s)
            proc.send_signal(signal.SIGCONT)
        else:
            proc.send_signal(signals[0])
        status = proc.wait(timeout=LIMIT)
        proc.stdin.close()
        for t in threads:
            t.join()
        tapes = tapes_in(out)
        cut = tapes.get("GAME-2.CAS", b"")
        if len(signals) > 1:
            check(name + " ends the run at once, the old file kept",
                  ready and status == -signals[-1] and cut == b"old contents" and not temporaries(out) and
                  tapes.get("GAME.CAS") == want["GAME.CAS"],
                  "ready %s, status %s, %d bytes, left %s" % (ready, status, len(cut), temporaries(out)))
            continue
        check(name + " in program 2: program 1 whole, program 2 cut, status 2, no debris",
              ready and status == 2 and tapes.get("GAME.CAS") == want["GAME.CAS"] and
              0 < len(cut) < len(want["GAME-2.CAS"]) and want["GAME-2.CAS"].startswith(cut[:-1]) and
              "GAME-3.CAS" not in tapes and not temporaries(out) and
              b"standard input: stopped by " + name.encode() in got["err"] and
              b"Program 2:" in got["out"],
              "ready %s, status %s, %s, cut %d of %d, left %s, %r" %
              (ready, status, sorted(tapes), len(cut), len(want["GAME-2.CAS"]), temporaries(out),
               bytes(got["err"][-300:])))


def fed(v2t, data, folder, block, args=(), fifo=False):
    """Runs voc2tape on `data` written in blocks of `block` bytes; its
    status, tapes and standard error."""
    os.makedirs(folder, exist_ok=True)
    if fifo:
        path = os.path.join(folder, "in.fifo")
        os.mkfifo(path)
        proc = start(v2t, folder, args, source=path)
        got, threads = collect(proc)
        with open(path, "wb") as f:
            write(f, data, block)
    else:
        proc = start(v2t, folder, args)
        got, threads = collect(proc)
        try:
            write(proc.stdin, data, block)
        except BrokenPipeError:
            pass
        proc.stdin.close()
    status = proc.wait(timeout=LIMIT)
    for t in threads:
        t.join()
    if fifo:
        os.unlink(path)
    return status, tapes_in(folder), bytes(got["err"])


def sox(*args, stdin=None):
    return subprocess.run(["sox", "-R", *map(str, args)], input=stdin, capture_output=True, check=True).stdout


def streams_as_files(args, t2v, v2t, scratch):
    """Blocks of any size, the headers of the programs that write to a pipe,
    FLAC, AIFF, a FIFO, a stereo recording 5 % fast: the tapes of the file."""
    side = Side(scratch, t2v, (300, 200), gap_seconds=3)
    status, want = file_route(v2t, side.path, os.path.join(scratch, "file"))
    check("the file route reads the side", status == 0 and len(want) == 2, "status %d" % status)
    rows = [("blocks of 1 frame", side.stream(), 2, False),
            ("blocks of 7 frames", side.stream(), 14, False),
            ("blocks of 4097 frames", side.stream(), 8194, False),
            ("arecord's header through a FIFO", side.stream(), 4096, True),
            ("sox's header of a stream", side.stream("sox"), 4096, False),
            ("the true sizes", side.stream("true"), 4096, False)]
    have_tools = shutil.which("sox") and shutil.which("ffmpeg")
    if have_tools:
        raw = ["-t", "raw", "-r", RATE, "-e", "signed", "-b", 16, "-c", 1, "-"]
        # sox and ffmpeg reading a pipe, whose length they do not know.
        rows += [("sox -t wav - (its own header)", sox(*raw, "-t", "wav", "-", stdin=side.samples), 4096, False),
                 ("sox -t flac -", sox(*raw, "-t", "flac", "-", stdin=side.samples), 4096, False),
                 ("sox -t aiff -", sox(*raw, "-t", "aiff", "-", stdin=side.samples), 4096, False),
                 ("ffmpeg -f wav -", subprocess.run(
                     ["ffmpeg", "-loglevel", "error", "-f", "s16le", "-ar", str(RATE), "-ac", "1", "-i", "pipe:0",
                      "-f", "wav", "pipe:1"], input=side.samples, capture_output=True, check=True).stdout,
                  4096, False)]
    for k, (what, data, block, fifo) in enumerate(rows):
        status, tapes, err = fed(v2t, data, os.path.join(scratch, "row%d" % k), block, fifo=fifo)
        check("a stream of " + what + " gives the tapes of the file", status == 0 and tapes == want,
              "status %d, %s, %r" % (status, sorted(tapes), err[-300:]))
    if not have_tools:
        tally.skip("the streams that sox and ffmpeg write", "not installed")
        return
    # An MP4 file keeps the index of its sound at its end: from a pipe it is
    # held in a temporary file (gone at the end), then read as its file is.
    m4a = os.path.join(scratch, "side.m4a")
    subprocess.run(["ffmpeg", "-loglevel", "error", "-i", side.path, "-c:a", "aac", "-b:a", "192k", m4a],
                   check=True)
    f_status, want_m4a = file_route(v2t, m4a, os.path.join(scratch, "m4a-file"))
    p_status, tapes, err = fed(v2t, read_file(m4a), os.path.join(scratch, "m4a-live"), 4096)
    check("an M4A file through a pipe gives the tapes of its file",
          p_status == f_status and tapes == want_m4a and len(want_m4a) == 2,
          "status %d/%d, %s against %s, %r" % (f_status, p_status, sorted(tapes), sorted(want_m4a), err[-300:]))
    # Stereo at 48 kHz, 5 % fast, the tape on the right and nothing on the left:
    # the choice of the channel and the speed reads the first seconds, then
    # the sound from its start again, from the seconds kept.
    stereo = os.path.join(scratch, "stereo.wav")
    sox(side.path, "-r", 48000, "-c", 2, stereo, "remix", "0", "1", "speed", 1.05, "rate", 48000)
    status, want = file_route(v2t, stereo, os.path.join(scratch, "stereo-file"))
    with open(stereo, "rb") as f:
        body = f.read()
    data_at = body.index(b"data") + 8
    stream = stream_header(0, "arecord", 2, 48000) + body[data_at:]
    s_status, tapes, err = fed(v2t, stream, os.path.join(scratch, "stereo-live"), 4096 * 3)
    check("a stereo stream 5 % fast gives the tapes of its file (read again from the seconds kept)",
          status == 0 and s_status == 0 and tapes == want and len(want) == 2 and b"Note:" not in err,
          "status %d/%d, %s against %s, %r" % (status, s_status, sorted(tapes), sorted(want), err[-300:]))


def progress_on_a_terminal(args, t2v, v2t, scratch):
    """On a terminal the progress line shows the time, the level and the
    program being read; -q shows none."""
    side = Side(scratch, t2v, (1500,), gap_seconds=2)
    stream = side.stream()
    for quiet in (False, True):
        out = os.path.join(scratch, "quiet" if quiet else "shown")
        os.makedirs(out)
        master, slave = pty.openpty()
        proc = subprocess.Popen([v2t, "-f"] + (["-q"] if quiet else []) + ["-", os.path.join(out, "GAME")],
                                stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=slave)
        os.close(slave)
        shown = bytearray()

        def take():
            while True:
                try:
                    chunk = os.read(master, 4096)
                except OSError:
                    return
                if not chunk:
                    return
                shown.extend(chunk)
        reader = threading.Thread(target=take, daemon=True)
        reader.start()
        # The line is drawn at most a few times a second of the clock: the
        # feeder goes on, a little at a time, until it shows the program
        # (or the recording runs out).
        block = 2 * RATE // 10
        at = 0
        while at < len(stream):
            proc.stdin.write(stream[at:at + block])
            proc.stdin.flush()
            at += block
            if re.search(rb"\d+:\d\d\.\d  level +-?\d+\.\d dBFS  program 1, \d+ bytes", shown):
                break
            time.sleep(0.02)
        proc.stdin.write(stream[at:])
        proc.stdin.close()
        status = proc.wait(timeout=LIMIT)
        reader.join(timeout=LIMIT)
        os.close(master)
        line = re.search(rb"\r\d+:\d\d\.\d  level +-?\d+\.\d dBFS  program 1, \d+ bytes \(\S*GAME.CAS\)", shown)
        if quiet:
            check("-q: no progress line on a terminal", status == 0 and b"\r" not in shown, repr(bytes(shown[:200])))
        else:
            check("a progress line on a terminal: time, level, the program being read", status == 0 and line,
                  repr(bytes(shown[-300:])))


ROWS = [tape_before_the_end, stopped_in_program_2, streams_as_files, progress_on_a_terminal]


def main():
    parser = programs_parser(__doc__)
    parser.add_argument("rows", nargs="*", help="run only these rows (tape_before_the_end, ...)")
    args = parser.parse_args()
    t2v, v2t = os.path.abspath(args.tape2voc), os.path.abspath(args.voc2tape)
    for row in ROWS:
        if args.rows and row.__name__ not in args.rows:
            continue
        scratch = tempfile.mkdtemp(prefix="live_")
        try:
            row(args, t2v, v2t, scratch)
        finally:
            shutil.rmtree(scratch)
    return tally.finish()


if __name__ == "__main__":
    sys.exit(main())
