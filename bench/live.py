#!/usr/bin/env python3
"""voc2tape reading a side as it plays: a 10-minute side of three programs,
piped in real time (a feeder paces the bytes at the recording's own rate),
against the same side read from its file.

Shows, and prints as a table:
  - when each tape is renamed into place, against the moment its program
    ends in the stream (the file route's report gives that moment);
  - that the tapes are those of the file route, byte for byte;
  - the peak resident memory of the live run (/usr/bin/time -v);
  - what the live route writes and renames (strace): nothing but the tapes;
  - the CPU time (user + system) of the pipe against the file, several runs
    each, in turns, pinned to one processor (taskset).

    bench/live.py --voc2tape build/voc2tape --tape2voc build/tape2voc
    bench/live.py ... --minutes 2 --runs 3      (a shorter side)

The side: three random tapes, each written by tape2voc, in a WAV file of
48 kHz stereo with the tape on the left and a quieter copy with hiss on
the right, a few seconds of blank tape between them; its header is the one
arecord writes to a pipe (the sizes 0x7FFFFFFF, no length known).
"""
import argparse
import array
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time
import wave

RATE = 48000
GAP_SECONDS = 6
BYTES_PER_SECOND_OF_TAPE = 161  # about what tape2voc's signal carries


def make_side(args, folder, minutes):
    """The side as a WAV file of arecord's stream header; returns its path
    and the tapes."""
    rng = random.Random(32)
    tapes = []
    per_program = minutes * 60 / 3 - GAP_SECONDS
    for k in range(3):
        n = int(per_program * BYTES_PER_SECOND_OF_TAPE)
        tapes.append(bytes([0x66]) + bytes(rng.randrange(256) for _ in range(n)))
    hiss = [rng.randint(-300, 300) for _ in range(65521)]
    data = bytearray()
    for k, tape in enumerate(tapes):
        cas, wav = os.path.join(folder, f"T{k}.CAS"), os.path.join(folder, f"T{k}.wav")
        with open(cas, "wb") as f:
            f.write(tape)
        subprocess.run([args.tape2voc, "-q", "-f", "--rate", str(RATE), cas, wav], check=True)
        with wave.open(wav, "rb") as w:
            left = array.array("h", w.readframes(w.getnframes()))
        left.extend(bytes(2 * GAP_SECONDS * RATE))
        n = len(left)
        right = array.array("h", (s // 3 + hiss[i % 65521] for i, s in enumerate(left)))
        both = array.array("h", bytes(4 * n))
        both[0::2] = left
        both[1::2] = right
        data += both.tobytes()
    data = bytes(data)
    fmt = b"fmt " + struct.pack("<IHHIIHH", 16, 1, 2, RATE, RATE * 4, 4, 16)
    path, stream = os.path.join(folder, "side.wav"), os.path.join(folder, "stream.wav")
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", len(data) + 36) + b"WAVE" + fmt +
                b"data" + struct.pack("<I", len(data)))
        f.write(data)
    with open(stream, "wb") as f:
        # arecord's header on a pipe: the sizes of a 2 GB file.
        f.write(b"RIFF" + struct.pack("<I", 0x7FFFFFFF + 36) + b"WAVE" + fmt +
                b"data" + struct.pack("<I", 0x7FFFFFFF))
        f.write(data)
    return path, stream, tapes, len(data) / (RATE * 4)


def file_route(args, side, folder):
    """The tapes and report of the side read from its file, and where each
    program ends (seconds into the recording)."""
    out = os.path.join(folder, "file")
    os.makedirs(out, exist_ok=True)
    proc = subprocess.run([args.voc2tape, "-f", side, os.path.join(out, "GAME")],
                          capture_output=True, text=True)
    ends = [int(m) * 60 + float(s) for m, s in
            re.findall(r"^Program \d+: .* to (\d+):(\d\d\.\d) ", proc.stdout, re.M)]
    return proc.returncode, ends, read_tapes(out)


def read_tapes(folder):
    tapes = {}
    for name in sorted(os.listdir(folder)):
        if name.endswith(".CAS"):
            with open(os.path.join(folder, name), "rb") as f:
                tapes[name] = f.read()
    return tapes


def feed(pipe, side, paced, started):
    """Writes the side into the pipe, at its own rate when `paced`."""
    block = RATE * 4 // 50  # 20 ms of sound
    with open(side, "rb") as f:
        header = f.read(44)
        data = f.read()
    try:
        started.append(time.monotonic())
        pipe.write(header)
        for at in range(0, len(data), block):
            if paced:
                due = started[0] + at / (RATE * 4)
                delay = due - time.monotonic()
                if delay > 0:
                    time.sleep(delay)
            pipe.write(data[at:at + block])
            pipe.flush()
    except BrokenPipeError:
        pass
    finally:
        try:
            pipe.close()
        except BrokenPipeError:
            pass


def live_route(args, side, folder, ends):
    """The side piped in real time; returns the status, the tapes, each
    tape's lateness after its program's end, and the peak memory."""
    out = os.path.join(folder, "live")
    os.makedirs(out, exist_ok=True)
    timing = os.path.join(folder, "time.txt")
    proc = subprocess.Popen(["/usr/bin/time", "-v", "-o", timing, args.voc2tape, "-f", "-",
                             os.path.join(out, "GAME")], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    lines = []
    reader = threading.Thread(target=lambda: lines.extend(
        (time.monotonic(), line) for line in iter(proc.stdout.readline, b"")), daemon=True)
    reader.start()
    started = []
    feeder = threading.Thread(target=feed, args=(proc.stdin, side, True, started), daemon=True)
    feeder.start()
    names = ["GAME.CAS", "GAME-2.CAS", "GAME-3.CAS"]
    seen = {}
    while proc.poll() is None:
        for name in names:
            if name not in seen and os.path.exists(os.path.join(out, name)):
                seen[name] = time.monotonic()
        time.sleep(0.005)
    for name in names:
        if name not in seen and os.path.exists(os.path.join(out, name)):
            seen[name] = time.monotonic()
    feeder.join()
    reader.join()
    late = []
    for k, name in enumerate(names):
        tape_at = seen.get(name)
        line_at = next((t for t, line in lines if line.startswith(b"Program %d:" % (k + 1))), None)
        due = started[0] + ends[k] if k < len(ends) else None
        late.append((name, None if tape_at is None or due is None else tape_at - due,
                     None if line_at is None or due is None else line_at - due))
    with open(timing) as f:
        rss = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", f.read()).group(1))
    return proc.returncode, read_tapes(out), late, rss


def strace_route(args, side, folder):
    """What the pipe route opens for writing, writes and renames, unpaced."""
    out = os.path.join(folder, "traced")
    os.makedirs(out, exist_ok=True)
    log = os.path.join(folder, "strace.txt")
    cat = subprocess.Popen(["cat", side], stdout=subprocess.PIPE)
    subprocess.run(["strace", "-f", "-qq", "-e", "trace=openat,open,creat,write,rename,renameat,renameat2,"
                    "unlink,unlinkat,memfd_create", "-o", log, args.voc2tape, "-q", "-f", "-",
                    os.path.join(out, "GAME")], stdin=cat.stdout, check=False)
    cat.stdout.close()
    cat.wait()
    opened, renamed, written = set(), [], {}
    fds = {}
    with open(log) as f:
        for line in f:
            m = re.search(r'openat\(.*?"([^"]+)", ([A-Z_|]+).*\) = (\d+)', line)
            if m and ("O_WRONLY" in m.group(2) or "O_RDWR" in m.group(2)):
                opened.add(m.group(1))
                fds[m.group(3)] = m.group(1)
            m = re.search(r'rename(?:at2?)?\(.*?"([^"]+)".*?"([^"]+)"', line)
            if m:
                renamed.append((os.path.basename(m.group(1)), os.path.basename(m.group(2))))
            m = re.search(r'write\((\d+),.*\) = (\d+)', line)
            if m:
                target = fds.get(m.group(1), "fd %s" % m.group(1))
                written[target] = written.get(target, 0) + int(m.group(2))
            if "memfd_create" in line:
                opened.add("memfd")
    return opened, renamed, written


def cpu_of(command, stdin_path, pipe):
    """User + system seconds of voc2tape alone (not of the feeder)."""
    start = time.monotonic()
    if pipe:
        cat = subprocess.Popen(["cat", stdin_path], stdout=subprocess.PIPE)
        proc = subprocess.Popen(command + ["-"], stdin=cat.stdout, stdout=subprocess.DEVNULL)
        cat.stdout.close()
    else:
        proc = subprocess.Popen(command + [stdin_path], stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    if pipe:
        cat.wait()
    return usage.ru_utime + usage.ru_stime, time.monotonic() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--voc2tape", required=True)
    parser.add_argument("--tape2voc", required=True)
    parser.add_argument("--minutes", type=float, default=10)
    parser.add_argument("--runs", type=int, default=5, help="CPU runs of each route")
    parser.add_argument("--cpu", default="2", help="the processor that the CPU runs are pinned to")
    parser.add_argument("--keep", help="keep the side and the tapes in this folder")
    args = parser.parse_args()
    args.voc2tape, args.tape2voc = os.path.abspath(args.voc2tape), os.path.abspath(args.tape2voc)
    folder = tempfile.mkdtemp(prefix="live_bench_")
    try:
        side, stream, tapes, seconds = make_side(args, folder, args.minutes)
        print(f"side: {seconds / 60:.1f} minutes, 48 kHz stereo, {os.path.getsize(side) >> 20} MiB, "
              f"tapes of {', '.join(str(len(t)) for t in tapes)} bytes")
        status, ends, file_tapes = file_route(args, side, folder)
        print(f"file route: status {status}, programs end at "
              f"{', '.join('%.1f s' % e for e in ends)}")
        live_status, live_tapes, late, rss = live_route(args, stream, folder, ends)
        print(f"live route (paced in real time): status {live_status}, peak RSS {rss / 1024:.1f} MiB")
        for name, tape_late, line_late in late:
            print(f"  {name}: renamed into place {tape_late:+.2f} s, report line {line_late:+.2f} s "
                  f"after its program's end in the stream" if tape_late is not None else f"  {name}: missing")
        same = live_tapes == file_tapes and len(file_tapes) == 3
        print(f"  tapes identical to the file route's: {same} ({', '.join(sorted(live_tapes))})")
        opened, renamed, written = strace_route(args, stream, folder)
        print(f"strace of the pipe route: opened for writing {sorted(os.path.basename(o) for o in opened)}")
        print(f"  renamed {renamed}")
        print(f"  bytes written: {dict((os.path.basename(k), v) for k, v in written.items())}")
        command = ["taskset", "-c", args.cpu, args.voc2tape, "-q", "--list"]
        cpu = {"file": [], "pipe": []}
        for run in range(args.runs):
            for route in ("file", "pipe") if run % 2 == 0 else ("pipe", "file"):
                cpu[route].append(cpu_of(command, stream if route == "pipe" else side, route == "pipe")[0])
        for route in ("file", "pipe"):
            times = sorted(cpu[route])
            print(f"CPU {route}: {' '.join('%.3f' % t for t in cpu[route])} s "
                  f"(least {times[0]:.3f}, median {times[len(times) // 2]:.3f})")
        ratio = sorted(cpu["pipe"])[args.runs // 2] / sorted(cpu["file"])[args.runs // 2]
        least = min(cpu["pipe"]) / min(cpu["file"])
        # (The least of each is the run that other work on the machine
        # disturbed least.)
        print(f"CPU pipe / file: {ratio:.3f} (medians), {least:.3f} (least of each)")
        verdicts = [("tapes identical, status 0", same and live_status == 0),
                    ("RSS under 16 MiB", rss < 16 * 1024),
                    ("CPU pipe / file at most 1.1", ratio <= 1.1),
                    ("each tape within 1 s of its program's end",
                     all(t is not None and t < 1 for _, t, _ in late))]
        for what, met in verdicts:
            print(f"{'met    ' if met else 'NOT met'} {what}")
        ok = all(met for _, met in verdicts)
        if args.keep:
            shutil.copytree(folder, args.keep, dirs_exist_ok=True)
        return 0 if ok else 1
    finally:
        shutil.rmtree(folder)


if __name__ == "__main__":
    sys.exit(main())
