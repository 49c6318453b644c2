#!/usr/bin/env python3
"""Speed and memory of tape2voc and voc2tape beside cp and sox.

Makes a 256 KiB tape, then times, as medians of several runs taken in turns:
tape2voc writing its VOC file (about 16 MiB), cp of that file, voc2tape
reading it back, and sox converting the same samples to VOC and back. Then a
recording as users have them, 10 minutes of 44.1 kHz 16-bit stereo WAV:
voc2tape reading it straight, against the route through sox (sox to an 8-bit
VOC file with `gain -n -3`, then voc2tape), and the same recording as a 128
kbit/s MP3 against FFmpeg decoding it alone. It checks every output, prints
the times with their ratios, and the peak memory of both programs for a
large and a small file.

Every command runs pinned to one core (taskset, where the machine has it),
and the old output is removed before the clock starts.

    bench/speed.py --tape2voc build/tape2voc --voc2tape build/voc2tape [--runs 21] [--markdown]
                   [--limit build/wav_limit] [--work DIR]

The limit program is looked for beside voc2tape unless --limit names it,
the write floor (wav_write_floor, libsndfile writing as many samples into a
WAV file as tape2voc writes at 44.1 kHz, and nothing else) beside the limit.
"""
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import wave

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
from voclib import programs_parser, read_file, voc_samples  # noqa: E402


def pin():
    """The command prefix that pins to one core, or nothing."""
    if shutil.which("taskset") and hasattr(os, "sched_getaffinity"):
        return ["taskset", "-c", str(max(os.sched_getaffinity(0)))]
    return []


PIN = pin()


def remove_outputs(remove):
    for path in [remove] if isinstance(remove, str) else remove or []:
        if os.path.exists(path):
            os.remove(path)


def run_once(cmd, remove=None, env=None):
    remove_outputs(remove)
    start = time.perf_counter()
    subprocess.run(PIN + cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   stdin=subprocess.DEVNULL, check=True, env=env)
    return time.perf_counter() - start


def median_times(commands, runs):
    """The median wall time in seconds of each of `commands` (name: (command,
    files to remove first)), run in turns so that all see the same machine."""
    times = {name: [] for name in commands}
    for _ in range(runs):
        for name, (cmd, remove) in commands.items():
            times[name].append(run_once(cmd, remove))
    return {name: statistics.median(t) for name, t in times.items()}


def peak_memory(cmd, remove=None, env=None):
    """Peak resident memory of `cmd` in KiB, by GNU time (the child of a small
    process, so nothing of this script counts)."""
    with tempfile.NamedTemporaryFile("r") as report:
        run_once(["/usr/bin/time", "-o", report.name, "-f", "%M"] + cmd, remove, env)
        return int(report.read().split()[-1])


def make_tape(path, size, seed):
    rnd = random.Random(seed)
    data = bytes([0x66]) + bytes(rnd.randrange(256) for _ in range(size - 1))
    with open(path, "wb") as f:
        f.write(data)
    return data


def main():
    parser = programs_parser(__doc__)
    parser.add_argument("--runs", type=int, default=21)
    parser.add_argument("--markdown", action="store_true")
    parser.add_argument("--limit", help="the limit program (default: wav_limit beside voc2tape)")
    parser.add_argument("--work", default=os.getcwd(),
                        help="the folder of the files made (default: the current one; "
                             "/dev/shm leaves the disk's writes out)")
    args = parser.parse_args()
    t2v, v2t = os.path.abspath(args.tape2voc), os.path.abspath(args.voc2tape)
    limit = os.path.abspath(args.limit or os.path.join(os.path.dirname(v2t), "wav_limit"))
    if not os.path.exists(limit):
        sys.exit(f"no limit program {limit} (build the target wav_limit, or give --limit)")
    floor = os.path.join(os.path.dirname(limit), "wav_write_floor")
    if not os.path.exists(floor):
        sys.exit(f"no write floor program {floor} (build the target wav_write_floor)")
    if not shutil.which("sox"):
        sys.exit("sox is needed")

    with tempfile.TemporaryDirectory(prefix="speed_", dir=args.work) as work:
        f = lambda name: os.path.join(work, name)
        tape = make_tape(f("big.cas"), 256 * 1024, 1)
        small = make_tape(f("small.cas"), 16 * 1024, 2)

        problems = []
        # tape2voc first once, for the VOC file that the others read.
        run_once([t2v, f("big.cas"), f("big.voc")], f("big.voc"))
        voc = read_file(f("big.voc"))
        samples = voc_samples(voc)
        with open(f("samples.raw"), "wb") as out:
            out.write(samples)
        raw = ["-t", "raw", "-e", "unsigned", "-b", "8", "-c", "1"]
        t = median_times({
            "t2v": ([t2v, f("big.cas"), f("t2v.voc")], f("t2v.voc")),
            "cp": (["cp", f("big.voc"), f("copy.voc")], f("copy.voc")),
            "v2t": ([v2t, f("big.voc"), f("back.cas")], f("back.cas")),
            "sox_to": (["sox"] + raw + ["-r", "10989", f("samples.raw"), f("sox.voc")],
                       f("sox.voc")),
            "sox_from": (["sox", f("big.voc")] + raw + [f("sox.raw")], f("sox.raw")),
        }, args.runs)
        t_t2v, t_cp, t_v2t, t_sox_to, t_sox_from = (
            t["t2v"], t["cp"], t["v2t"], t["sox_to"], t["sox_from"])

        # tape2voc to a 44.1 kHz WAV file against its floor: libsndfile
        # writing as many 16-bit samples into a WAV file, nothing else.
        run_once([t2v, f("big.cas"), f("big.wav")], f("big.wav"))
        with wave.open(f("big.wav")) as w:
            frames = w.getnframes()
        wv = median_times({
            "t2v_wav": ([t2v, f("big.cas"), f("t2v.wav")], f("t2v.wav")),
            "floor": ([floor, f("floor.wav"), str(frames)], f("floor.wav")),
        }, args.runs)
        if read_file(f("t2v.wav")) != read_file(f("big.wav")):
            problems.append("tape2voc wrote another WAV file the second time")
        if os.path.getsize(f("floor.wav")) != os.path.getsize(f("big.wav")):
            problems.append("the write floor wrote a file of another size")

        if read_file(f("t2v.voc")) != voc:
            problems.append("tape2voc wrote another file the second time")
        if len(voc) < 16 * 1024 * 1024:
            problems.append(f"VOC file of {len(voc)} bytes, expected about 16 MiB")
        if read_file(f("back.cas")) != tape + b"\xfe":
            problems.append("voc2tape did not give the tape back")
        if read_file(f("sox.raw")) != samples:
            problems.append("sox read other samples from the VOC file")
        # sox writes one sound data block; past 16 MiB its 24-bit length
        # field overflows, so the samples are compared by place.
        if read_file(f("sox.voc"))[32:-1] != samples:
            problems.append("sox wrote other samples to its VOC file")

        # Memory does not grow with the file.
        memory = {}
        if os.path.exists("/usr/bin/time"):
            small_voc = f("small.voc")
            run_once([t2v, f("small.cas"), small_voc], small_voc)
            memory = {
                "tape2voc": (peak_memory([t2v, f("big.cas"), f("m.voc")], f("m.voc")),
                             peak_memory([t2v, f("small.cas"), f("m.voc")], f("m.voc"))),
                "voc2tape": (peak_memory([v2t, f("big.voc"), f("m.cas")], f("m.cas")),
                             peak_memory([v2t, small_voc, f("m.cas")], f("m.cas"))),
            }
            if read_file(f("m.cas")) != small + b"\xfe":
                problems.append("voc2tape did not give the small tape back")
            for name, (big, little) in memory.items():
                if big - little >= 256:
                    problems.append(f"{name} needs {big - little} KiB more for the larger file")

        # A recording as users have it: 10 minutes of 44.1 kHz 16-bit stereo.
        # (and one of a minute, of a shorter tape, for the memory it takes)
        rec_tape = make_tape(f("rec.cas"), 100 * 1024, 3)
        make_tape(f("rec1.cas"), 8 * 1024, 4)
        for name, tape, seconds in (("rec10", "rec", 600), ("rec1", "rec1", 60)):
            run_once([t2v, f(tape + ".cas"), f(tape + ".voc")], f(tape + ".voc"))
            run_once(["sox", "-R", f(tape + ".voc"), "-r", "44100", "-c", "2", "-b", "16",
                      f(name + ".wav"), "vol", "0.5", "pad", "0", "700", "trim", "0", str(seconds)],
                     f(name + ".wav"))
        w = median_times({
            "wav": ([v2t, f("rec10.wav"), f("wav.cas")], f("wav.cas")),
            "limit": ([limit, f("rec10.wav")], None),
            "read": ([limit, "--read", f("rec10.wav")], None),
            "sox_route": (["sh", "-c", f'sox -R "{f("rec10.wav")}" -r 10989 -c 1 -b 8 '
                           f'-e unsigned "{f("route.voc")}" gain -n -3 && '
                           f'"{v2t}" "{f("route.voc")}" "{f("route.cas")}"'],
                          [f("route.voc"), f("route.cas")]),
        }, max(3, args.runs // 3))
        if read_file(f("wav.cas"))[:len(rec_tape)] != rec_tape:
            problems.append("voc2tape did not give the tape of the WAV file back")
        if read_file(f("route.cas"))[:len(rec_tape)] != rec_tape:
            problems.append("the sox route did not give the tape back")
        # The same recording as a phone would keep it: MP3 at 128 kbit/s.
        # Decoding it is most of the work, so the limit is FFmpeg's own
        # decoding of the file with nothing done with the sound.
        mp3 = {}
        if shutil.which("ffmpeg"):
            run_once(["ffmpeg", "-v", "error", "-y", "-i", f("rec10.wav"), "-c:a", "libmp3lame",
                      "-b:a", "128k", f("rec10.mp3")], f("rec10.mp3"))
            mp3 = median_times({
                "mp3": ([v2t, f("rec10.mp3"), f("mp3.cas")], f("mp3.cas")),
                "decode": (["ffmpeg", "-v", "error", "-i", f("rec10.mp3"), "-f", "null", "-"], None),
            }, max(3, args.runs // 3))
            if read_file(f("mp3.cas"))[:len(rec_tape)] != rec_tape:
                problems.append("voc2tape did not give the tape of the MP3 file back")
            if mp3["mp3"] > 2 * mp3["decode"]:
                problems.append("voc2tape takes more than twice FFmpeg's decoding of the MP3 file")
        if os.path.exists("/usr/bin/time"):
            # No temporary file: the program's temporary folder stays empty.
            scratch = f("tmp")
            os.mkdir(scratch)
            env = dict(os.environ, TMPDIR=scratch, TMP=scratch, TEMP=scratch)
            memory["voc2tape, WAV"] = (
                peak_memory([v2t, f("rec10.wav"), f("m.cas")], f("m.cas"), env),
                peak_memory([v2t, f("rec1.wav"), f("m.cas")], f("m.cas"), env))
            if os.listdir(scratch):
                problems.append("voc2tape left a temporary file")
            if memory["voc2tape, WAV"][0] > 8 * 1024:
                problems.append("voc2tape needs more than 8 MiB for the WAV recording")

    rows = [
        ("tape2voc, 256 KiB tape to VOC", t_t2v),
        ("cp of the VOC file", t_cp),
        ("voc2tape, VOC to tape", t_v2t),
        ("sox, the samples to VOC", t_sox_to),
        ("sox, VOC to the samples", t_sox_from),
    ]
    mib = len(voc) / 1024 / 1024
    if args.markdown:
        print(f"| {mib:.1f} MiB VOC, median of {args.runs} runs | seconds | times cp |")
        print("|---|---|---|")
        for name, t in rows:
            print(f"| {name} | {t:.4f} | {t / t_cp:.2f} |")
    else:
        print(f"{mib:.1f} MiB VOC, median of {args.runs} runs")
        for name, t in rows:
            print(f"  {name:32} {t:8.4f} s  {t / t_cp:6.2f} x cp")
    print(f"sox is {t_sox_to / t_t2v:.0f} times slower than tape2voc and "
          f"{t_sox_from / t_v2t:.0f} times slower than voc2tape")
    def table(title, rows, limits):
        """Times against each of `limits` ((name, seconds) pairs), a column each."""
        if args.markdown:
            print()
            print(f"| {title} | seconds |" + "".join(f" times {n} |" for n, _ in limits))
            print("|---|---|" + "---|" * len(limits))
            for name, t in rows:
                print(f"| {name} | {t:.4f} |" + "".join(f" {t / b:.2f} |" for _, b in limits))
        else:
            for name, t in rows:
                print(f"  {name:52} {t:8.4f} s" + "".join(f"  {t / b:6.2f} x {n}" for n, b in limits))

    table("256 KiB tape to a 44.1 kHz WAV file",
          [("tape2voc, 256 KiB tape to a 44.1 kHz WAV", wv["t2v_wav"]),
           ("libsndfile writing as many samples (the floor)", wv["floor"])],
          [("the floor", wv["floor"])])
    if wv["t2v_wav"] > 1.3 * wv["floor"]:
        problems.append("tape2voc takes more than 1.3 times the write floor for a WAV file")
    table("10-minute WAV recording",
          [("voc2tape, 10-minute 44.1 kHz stereo WAV", w["wav"]),
           ("libsndfile and libsoxr alone (the limit)", w["limit"]),
           ("libsndfile's read alone", w["read"]),
           ("sox (gain -n -3) to VOC, then voc2tape", w["sox_route"])],
          [("the sox route", w["sox_route"]), ("the limit", w["limit"]),
           ("the read", w["read"])])
    # Beyond these a change has made the decoding slower than it has been
    # (2.2 to 2.4 times cp and 2.0 to 2.6 times the limit; the frames' loop
    # of the frozen stretches once made them 14 and 4.8).
    if t_v2t > 4 * t_cp:
        problems.append("voc2tape takes more than 4 times cp for the VOC file")
    if w["wav"] > 3 * w["limit"]:
        problems.append("voc2tape takes more than 3 times the limit for the 10-minute WAV")
    if mp3:
        table("10-minute MP3 recording",
              [("voc2tape, 10-minute 44.1 kHz stereo MP3, 128 kbit/s", mp3["mp3"]),
               ("ffmpeg decoding it alone (-f null)", mp3["decode"])],
              [("decoding it", mp3["decode"])])
    for name, (big, little) in memory.items():
        sizes = ("10-minute", "1-minute") if "WAV" in name else ("16 MiB", "1 MiB")
        print(f"peak memory of {name}: {big} KiB with the {sizes[0]} file, "
              f"{little} KiB with the {sizes[1]} one")
    print("pinned to one core" if PIN else "not pinned (no taskset)")
    for p in problems:
        print("PROBLEM:", p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
