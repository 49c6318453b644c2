#!/usr/bin/env python3
"""Speed and memory of tape2voc and voc2tape beside cp and sox.

Makes a 256 KiB tape, then times, as medians of several runs taken in turns:
tape2voc writing its VOC file (about 16 MiB), cp of that file, voc2tape
reading it back, and sox converting the same samples to VOC and back. It
checks every output, prints the times with their ratios to cp, and the peak
memory of both programs for a 16 MiB and a 1 MiB VOC file.

    bench/speed.py --tape2voc build/tape2voc --voc2tape build/voc2tape [--runs 21] [--markdown]
"""
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
from voclib import programs_parser, read_file, voc_samples  # noqa: E402


def run_once(cmd, remove):
    if remove and os.path.exists(remove):
        os.remove(remove)
    subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   stdin=subprocess.DEVNULL, check=True)


def median_times(commands, runs):
    """The median wall time in seconds of each of `commands` (name: (command,
    file to remove first)), run in turns so that all see the same machine."""
    times = {name: [] for name in commands}
    for _ in range(runs):
        for name, (cmd, remove) in commands.items():
            start = time.perf_counter()
            run_once(cmd, remove)
            times[name].append(time.perf_counter() - start)
    return {name: statistics.median(t) for name, t in times.items()}


def peak_memory(cmd, remove=None):
    """Peak resident memory of `cmd` in KiB, by GNU time (the child of a small
    process, so nothing of this script counts)."""
    with tempfile.NamedTemporaryFile("r") as report:
        run_once(["/usr/bin/time", "-o", report.name, "-f", "%M"] + cmd, remove)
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
    args = parser.parse_args()
    t2v, v2t = os.path.abspath(args.tape2voc), os.path.abspath(args.voc2tape)
    if not shutil.which("sox"):
        sys.exit("sox is needed")

    with tempfile.TemporaryDirectory(prefix="speed_", dir=os.getcwd()) as work:
        f = lambda name: os.path.join(work, name)
        tape = make_tape(f("big.cas"), 256 * 1024, 1)
        small = make_tape(f("small.cas"), 16 * 1024, 2)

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

        problems = []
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
    for name, (big, little) in memory.items():
        print(f"peak memory of {name}: {big} KiB with the 16 MiB VOC, {little} KiB with the 1 MiB one")
    for p in problems:
        print("PROBLEM:", p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
