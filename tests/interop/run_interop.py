#!/usr/bin/env python3
"""Interoperation with programs that no one here wrote: sox and ffmpeg.

- sox and ffmpeg read a VOC file from tape2voc as 10989 Hz 8-bit unsigned
  mono, with exactly its samples;
- voc2tape decodes the VOC files that sox and ffmpeg write from those samples;
- a user's route: a 44.1 kHz 16-bit WAV recording (mono and stereo), made
  into a VOC file by the sox command of the README, decodes to the tape.

    run_interop.py --tape2voc build/tape2voc --voc2tape build/voc2tape
"""
import os
import random
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from voclib import programs_parser, read_file, voc_samples  # noqa: E402

RAW = ["-t", "raw", "-e", "unsigned", "-b", "8", "-c", "1"]


def run(cmd):
    return subprocess.run(cmd, check=True, capture_output=True).stdout


def main():
    parser = programs_parser(__doc__)
    args = parser.parse_args()
    t2v, v2t = os.path.abspath(args.tape2voc), os.path.abspath(args.voc2tape)

    rnd = random.Random(7)
    tape = bytes([0x66]) + bytes(rnd.randrange(256) for _ in range(3000))
    results = []

    def check(name, ok, detail=""):
        results.append(ok)
        print(f"{'ok  ' if ok else 'FAIL'} {name}{'' if ok else ': ' + detail}")

    with tempfile.TemporaryDirectory(prefix="interop_") as work:
        f = lambda name: os.path.join(work, name)
        with open(f("t.cas"), "wb") as out:
            out.write(tape)
        run([t2v, f("t.cas"), f("t.voc")])
        samples = voc_samples(read_file(f("t.voc")))
        with open(f("s.raw"), "wb") as out:
            out.write(samples)

        def decodes(name, voc):
            cas = f("back.cas")
            if os.path.exists(cas):
                os.remove(cas)
            proc = subprocess.run([v2t, voc, cas], capture_output=True)
            got = read_file(cas) if os.path.exists(cas) else b""
            check(name, proc.returncode == 0 and got[:len(tape)] == tape,
                  f"status {proc.returncode}, {len(got)} bytes, {proc.stderr!r}")

        # sox reads the VOC file
        info = {k: run(["soxi", flag, f("t.voc")]).decode().strip()
                for k, flag in (("rate", "-r"), ("channels", "-c"), ("bits", "-b"),
                                ("encoding", "-e"))}
        check("sox sees 10989 Hz, 1 channel, 8-bit unsigned",
              info == {"rate": "10989", "channels": "1", "bits": "8",
                       "encoding": "Unsigned Integer PCM"}, str(info))
        run(["sox", f("t.voc")] + RAW + [f("sox.raw")])
        check("sox reads exactly the samples", read_file(f("sox.raw")) == samples)

        # ffmpeg reads the VOC file
        probe = run(["ffprobe", "-v", "error", "-show_entries",
                     "stream=codec_name,sample_rate,channels", "-of", "default=nw=1",
                     f("t.voc")]).decode().split()
        check("ffmpeg sees pcm_u8 at 10989 Hz, 1 channel",
              sorted(probe) == ["channels=1", "codec_name=pcm_u8", "sample_rate=10989"],
              str(probe))
        run(["ffmpeg", "-v", "error", "-y", "-i", f("t.voc"), "-f", "u8", "-c:a", "pcm_u8",
             f("ff.raw")])
        check("ffmpeg reads exactly the samples", read_file(f("ff.raw")) == samples)

        # voc2tape reads their VOC files
        run(["sox"] + RAW + ["-r", "10989", f("s.raw"), f("sox.voc")])
        decodes("voc2tape decodes the VOC file that sox writes", f("sox.voc"))
        run(["ffmpeg", "-v", "error", "-y", "-f", "u8", "-ar", "10989", "-ac", "1",
             "-i", f("s.raw"), "-c:a", "pcm_u8", f("ff.voc")])
        decodes("voc2tape decodes the VOC file that ffmpeg writes", f("ff.voc"))
        # Left to itself ffmpeg writes 16-bit samples in a block of the newer
        # kind (type 9), which voc2tape names and refuses.
        run(["ffmpeg", "-v", "error", "-y", "-f", "u8", "-ar", "10989", "-ac", "1",
             "-i", f("s.raw"), f("ff16.voc")])
        proc = subprocess.run([v2t, f("ff16.voc"), f("ff16.cas")], capture_output=True)
        check("voc2tape refuses ffmpeg's 16-bit VOC file by its block type",
              proc.returncode == 1 and proc.stdout == b"Reading...\nUnknown VOC-block 9!\n",
              f"status {proc.returncode}, {proc.stdout!r}")

        # The recording route of the README.
        for channels in ("1", "2"):
            wav = f(f"rec{channels}.wav")
            run(["sox", f("t.voc"), "-r", "44100", "-b", "16", "-e", "signed", "-c", channels,
                 wav, "vol", "0.4"])
            voc = f(f"rec{channels}.voc")
            run(["sox", wav, "-r", "10989", "-c", "1", "-b", "8", "-e", "unsigned", voc,
                 "gain", "-n", "-3"])
            decodes(f"a 44.1 kHz 16-bit WAV recording, {channels} channel(s), through sox",
                    voc)

    failed = results.count(False)
    print(f"{len(results) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
