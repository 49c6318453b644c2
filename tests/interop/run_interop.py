#!/usr/bin/env python3
"""Interoperation with programs that no one here wrote: sox and ffmpeg.

- sox and ffmpeg read a VOC file from tape2voc as 10989 Hz 8-bit unsigned
  mono, with exactly its samples;
- one table of sound files that sox and ffmpeg make of that signal (WAV in
  each sample format, AIFF, FLAC, Ogg, VOC files of every layout they write,
  other rates, stereo files whose channels differ, MP3 and AAC as phones
  record them, cut files, a VOC file of more than 16 MiB of sound): voc2tape
  decodes each to exactly the tape, or fails as the row says;
- a side with two programs as MP3 and as AAC in .m4a: both tapes exact.

    run_interop.py --tape2voc build/tape2voc --voc2tape build/voc2tape [pattern]
"""
import concurrent.futures
import os
import random
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from voclib import programs_parser, read_file, voc_samples  # noqa: E402

RAW = ["-t", "raw", "-e", "unsigned", "-b", "8", "-c", "1"]
FF = ["ffmpeg", "-v", "error", "-y"]


def rendered(samples, rate, lead=0):
    """The tape's samples at `rate` as 16-bit little-endian bytes: tape sample
    k, after `lead` silent ones, begins at output sample round((lead + k) *
    91 * rate / 1e6), halves up; high +29491, low -29491, silence 0."""
    def start(k):
        return (k * 91 * rate + 500000) // 1000000

    out = bytearray(b"\x00\x00" * start(lead))
    high, low = (29491).to_bytes(2, "little", signed=True), (-29491).to_bytes(2, "little",
                                                                            signed=True)
    k, n = 0, len(samples)
    while k < n:
        end = k
        while end < n and samples[end] == samples[k]:
            end += 1
        out += (high if samples[k] == 0xFF else low) * (start(lead + end) - start(lead + k))
        k = end
    return bytes(out)


def run(cmd):
    return subprocess.run(cmd, check=True, capture_output=True).stdout


def sox(*args):
    """sox with its noise and dither repeatable."""
    return run(["sox", "-R"] + list(args))


# Each row: name, how to make the file from the tape's VOC file (src) and
# its raw samples (raw) into `out`, and what voc2tape must do with it:
# "exact" (status 0, every byte of the tape, then the trailing byte), "lossy"
# (the same, or with status 2 and the doubts said), "honest" (exact with
# status 0, or status 2 with the doubts said, whatever the tape), or a
# status and a text that standard error or standard output must hold.
def wav(bits, rate, channels, encoding="signed"):
    return lambda src, raw, out: sox(src, "-r", str(rate), "-b", str(bits), "-e", encoding,
                                     "-c", str(channels), out + ".wav", "vol", "0.5")


def sox_to(ext, *opts):
    return lambda src, raw, out: sox(src, *opts, out + ext, "vol", "0.5")


def ff_to(ext, *opts):
    return lambda src, raw, out: run(FF + ["-f", "u8", "-ar", "10989", "-ac", "1", "-i", raw]
                                     + list(opts) + [out + ext])


def stereo(left, right):
    """A 44.1 kHz 16-bit stereo WAV whose channels are made by sox effects."""
    def make(src, raw, out):
        sox(src, "-r", "44100", "-b", "16", out + ".l.wav", "vol", "0.5", *left)
        sox(src, "-r", "44100", "-b", "16", out + ".r.wav", "vol", "0.5", *right)
        sox("-M", out + ".l.wav", out + ".r.wav", out + ".wav")
    return make


def truncated(src, raw, out):
    sox(src, "-r", "44100", "-b", "16", out + ".wav", "vol", "0.5")
    data = read_file(out + ".wav")
    with open(out + ".wav", "wb") as f:
        f.write(data[:len(data) // 2])


def cut(ext, *opts):
    """A 44.1 kHz file made by ffmpeg, of which the first half is kept."""
    def make(src, raw, out):
        run(FF + ["-f", "u8", "-ar", "10989", "-ac", "1", "-i", raw, "-ar", "44100", "-af",
                  "volume=0.5"] + list(opts) + [out + ext])
        data = read_file(out + ext)
        with open(out + ext, "wb") as f:
            f.write(data[:len(data) // 2])
    return make


ROWS = [
    ("WAV 8-bit unsigned, 44.1 kHz, mono", wav(8, 44100, 1, "unsigned"), "exact"),
    ("WAV 16-bit, 44.1 kHz, stereo", wav(16, 44100, 2), "exact"),
    ("WAV 16-bit, 48 kHz, mono", wav(16, 48000, 1), "exact"),
    ("WAV 24-bit, 48 kHz, stereo", wav(24, 48000, 2), "exact"),
    ("WAV 32-bit integer, 96 kHz, mono", wav(32, 96000, 1), "exact"),
    ("WAV 32-bit float, 44.1 kHz, stereo", wav(32, 44100, 2, "floating-point"), "exact"),
    ("WAV 16-bit, 22.05 kHz, mono", wav(16, 22050, 1), "exact"),
    ("WAV 16-bit, 8 kHz, mono", wav(16, 8000, 1), "exact"),
    ("WAVE_FORMAT_EXTENSIBLE, 24-bit, 4 channels, by ffmpeg",
     ff_to(".wav", "-ar", "48000", "-ac", "4", "-c:a", "pcm_s24le"), "exact"),
    ("AIFF 16-bit, 44.1 kHz, stereo", sox_to(".aiff", "-r", "44100", "-b", "16", "-c", "2"),
     "exact"),
    ("FLAC 16-bit, 48 kHz, stereo", sox_to(".flac", "-r", "48000", "-b", "16", "-c", "2"),
     "exact"),
    ("FLAC 24-bit, 44.1 kHz, mono, by ffmpeg",
     ff_to(".flac", "-ar", "44100", "-sample_fmt", "s32"), "exact"),
    ("Ogg Vorbis, 44.1 kHz, stereo", sox_to(".ogg", "-r", "44100", "-c", "2", "-C", "8"), "exact"),
    ("VOC 8-bit at 10989 Hz by sox", lambda src, raw, out: sox(*RAW, "-r", "10989", raw,
                                                               out + ".voc"), "exact"),
    ("VOC 16-bit (type 9, 8 bytes short) by sox",
     lambda src, raw, out: sox(src, "-b", "16", "-e", "signed", out + ".voc"), "exact"),
    ("VOC 8-bit at 22.05 kHz by sox",
     lambda src, raw, out: sox(src, "-r", "22050", "-b", "8", "-e", "unsigned", out + ".voc"),
     "exact"),
    ("VOC 16-bit at 44.1 kHz, stereo, by sox",
     lambda src, raw, out: sox(src, "-r", "44100", "-b", "16", "-e", "signed", "-c", "2",
                               out + ".voc"), "exact"),
    ("VOC 8-bit by ffmpeg", ff_to(".voc", "-c:a", "pcm_u8"), "exact"),
    ("VOC 16-bit (type 9) by ffmpeg", ff_to(".voc"), "exact"),
    ("VOC 8-bit stereo at 22.05 kHz (type 8) by ffmpeg",
     ff_to(".voc", "-c:a", "pcm_u8", "-ac", "2", "-ar", "22050"), "exact"),
    # channels that differ
    ("stereo, right channel dead", stereo([], ["vol", "0"]), "exact"),
    ("stereo, left channel dead", stereo(["vol", "0"], []), "exact"),
    ("stereo, right channel inverted", stereo([], ["vol", "-1"]), "exact"),
    ("stereo, right 0.36 ms late", stereo([], ["delay", "0.00036"]), "exact"),
    ("stereo, left 1 ms late", stereo(["delay", "0.001"], []), "exact"),
    ("stereo, right inverted and 1 ms late", stereo([], ["vol", "-1", "delay", "0.001"]),
     "exact"),
    ("stereo, right noisy, left clean",
     stereo([], ["synth", "whitenoise", "mix", "vol", "0.8"]), "exact"),
    # what phones record, through FFmpeg: MP3 and AAC at 128 kbit/s
    ("MP3 128 kbit/s, 44.1 kHz, stereo, by ffmpeg",
     ff_to(".mp3", "-ar", "44100", "-ac", "2", "-af", "volume=0.5", "-c:a", "libmp3lame",
           "-b:a", "128k"), "lossy"),
    ("MP3 128 kbit/s, 48 kHz, mono, without a Xing header, by ffmpeg",
     ff_to(".mp3", "-ar", "48000", "-af", "volume=0.5", "-c:a", "libmp3lame", "-b:a", "128k",
           "-write_xing", "0"), "lossy"),
    ("AAC 128 kbit/s in .m4a, 44.1 kHz, stereo, by ffmpeg",
     ff_to(".m4a", "-ar", "44100", "-ac", "2", "-af", "volume=0.5", "-c:a", "aac", "-b:a", "128k"),
     "lossy"),
    # (Here the decoder doubts three bits of a byte that the codec smeared,
    # and says so: the same as from the file that ffmpeg decodes to WAV.)
    ("AAC 128 kbit/s in .m4a, 48 kHz, mono, index first, by ffmpeg",
     ff_to(".m4a", "-ar", "48000", "-af", "volume=0.5", "-c:a", "aac", "-b:a", "128k",
           "-movflags", "+faststart"), "honest"),
    ("AAC 96 kbit/s in .3gp, 44.1 kHz, mono, by ffmpeg",
     ff_to(".3gp", "-ar", "44100", "-af", "volume=0.5", "-c:a", "aac", "-b:a", "96k"), "lossy"),
    ("AAC 128 kbit/s as .aac (ADTS), 44.1 kHz, stereo, by ffmpeg",
     ff_to(".aac", "-ar", "44100", "-ac", "2", "-af", "volume=0.5", "-c:a", "aac", "-b:a", "128k"),
     "lossy"),
    # 44.1 kHz sound declared as 48 kHz: read again from the start at the
    # speed measured (FFmpeg decodes the file anew).
    ("MP3 of 44.1 kHz sound labelled 48 kHz (+8.8 %), by ffmpeg",
     lambda src, raw, out: (run(FF + ["-f", "u8", "-ar", "10989", "-ac", "1", "-i", raw, "-ar",
                                      "44100", "-af", "volume=0.5", "-f", "s16le", out + ".s16"]),
                            run(FF + ["-f", "s16le", "-ar", "48000", "-ac", "1", "-i", out + ".s16",
                                      "-c:a", "libmp3lame", "-b:a", "128k", out + ".mp3"])),
     "lossy"),
    # faults
    ("WAV cut in the middle", truncated, (1, "is cut short")),
    ("MP3 cut in the middle", cut(".mp3", "-c:a", "libmp3lame", "-b:a", "128k"),
     (1, "is cut short")),
    ("AAC in .m4a, index first, cut in the middle",
     cut(".m4a", "-c:a", "aac", "-b:a", "128k", "-movflags", "+faststart"), (1, "is cut short")),
]


def decode(v2t, path, cas):
    proc = subprocess.run(v2t + [path, cas], capture_output=True)
    proc.stdout = proc.stdout.replace(b"\r\n", b"\n")
    proc.stderr = proc.stderr.replace(b"\r\n", b"\n")
    got = read_file(cas) if os.path.exists(cas) else b""
    return proc, got


def main():
    parser = programs_parser(__doc__)
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 1)
    parser.add_argument("--prefix", default="", help="command to run the programs with (wine)")
    parser.add_argument("--formats-only", action="store_true",
                        help="only the rows of WAV, AIFF and FLAC files")
    parser.add_argument("pattern", nargs="?", default="", help="run the rows whose name holds this")
    args = parser.parse_args()
    prefix = args.prefix.split()
    t2v = prefix + [os.path.abspath(args.tape2voc)]
    v2t = prefix + [os.path.abspath(args.voc2tape)]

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
        run(t2v + [f("t.cas"), f("t.voc")])
        samples = voc_samples(read_file(f("t.voc")))
        with open(f("s.raw"), "wb") as out:
            out.write(samples)

        if not args.pattern and not args.formats_only:
            # sox and ffmpeg read the VOC file that tape2voc writes
            info = {k: run(["soxi", flag, f("t.voc")]).decode().strip()
                    for k, flag in (("rate", "-r"), ("channels", "-c"), ("bits", "-b"),
                                    ("encoding", "-e"))}
            check("sox sees 10989 Hz, 1 channel, 8-bit unsigned",
                  info == {"rate": "10989", "channels": "1", "bits": "8",
                           "encoding": "Unsigned Integer PCM"}, str(info))
            sox(f("t.voc"), *RAW, f("sox.raw"))
            check("sox reads exactly the samples", read_file(f("sox.raw")) == samples)
            probe = run(["ffprobe", "-v", "error", "-show_entries",
                         "stream=codec_name,sample_rate,channels", "-of", "default=nw=1",
                         f("t.voc")]).decode().split()
            check("ffmpeg sees pcm_u8 at 10989 Hz, 1 channel",
                  sorted(probe) == ["channels=1", "codec_name=pcm_u8", "sample_rate=10989"],
                  str(probe))
            run(FF + ["-i", f("t.voc"), "-f", "u8", "-c:a", "pcm_u8", f("ff.raw")])
            check("ffmpeg reads exactly the samples", read_file(f("ff.raw")) == samples)

        if not args.pattern and not args.formats_only:
            # tape2voc's sound files at the tape's rate: the VOC file's
            # samples, as sox and ffmpeg read them, and voc2tape decodes each back.
            for ext in ("wav", "WAV", "aif", "aiff", "flac"):
                out = f(f"t2v.{ext}")
                run(t2v + ["--rate", "10989", f("t.cas"), out])
                sox(out, *RAW, f(f"t2v_{ext}.sox.raw"))
                by_sox = read_file(f(f"t2v_{ext}.sox.raw"))
                run(FF + ["-i", out, "-f", "u8", "-c:a", "pcm_u8", f(f"t2v_{ext}.ff.raw")])
                by_ff = read_file(f(f"t2v_{ext}.ff.raw"))
                rate = run(["soxi", "-r", out]).decode().strip()
                proc, got = decode(v2t, out, f(f"t2v_{ext}.cas"))
                check(f"tape2voc --rate 10989 writes .{ext}: sox and ffmpeg read the VOC's "
                      "samples at 10989 Hz, voc2tape decodes it",
                      by_sox == samples and by_ff == samples and rate == "10989" and
                      proc.returncode == 0 and got == tape + b"\xfe",
                      f"sox {by_sox == samples}, ffmpeg {by_ff == samples}, rate {rate}, "
                      f"voc2tape {proc.returncode} {len(got)} bytes")

            # At other rates (44.1 kHz unless asked): 16-bit mono as sox and
            # ffprobe see it, every level change on the output sample nearest
            # its true time, a peak of 0.9 of full scale, and voc2tape
            # decodes it back; --lead puts silence first. Below the tape's
            # own rate the half-cells of 364 us come out as 2 or 3 samples of
            # 125 us: voc2tape may doubt bits there (status 2), but never
            # gives a wrong tape with status 0.
            for opts, ext, rate, lead in (([], "wav", 44100, 0), ([], "aiff", 44100, 0),
                                          ([], "flac", 44100, 0),
                                          (["--rate", "48000"], "flac", 48000, 0),
                                          (["-r", "48000"], "wav", 48000, 0),
                                          (["-r", "8000"], "wav", 8000, 0),
                                          (["-r", "96000"], "aif", 96000, 0),
                                          (["--lead", "1"], "wav", 44100, 1)):
                name = f"{'_'.join(opts) or 'default'}.{ext}"
                out = f(f"t2v{name}")
                run(t2v + opts + [f("t.cas"), out])
                sox_info = [run(["soxi", flag, out]).decode().strip() for flag in ("-r", "-c", "-b")]
                probe = sorted(run(["ffprobe", "-v", "error", "-show_entries",
                                    "stream=sample_rate,channels,sample_fmt", "-of",
                                    "default=nw=1", out]).decode().split())
                sox(out, "-t", "raw", "-e", "signed", "-b", "16", "-c", "1", f(name + ".raw"))
                by_sox = read_file(f(name + ".raw"))
                want = rendered(samples, rate, round(lead * 1000000 / 91))
                stat = subprocess.run(["sox", out, "-n", "stat"], capture_output=True,
                                      text=True).stderr
                peak = {line.split(":")[0].strip(): float(line.split(":")[1])
                        for line in stat.splitlines()
                        if line.startswith(("Maximum amplitude", "Minimum amplitude"))}
                proc, got = decode(v2t, out, f(name + ".cas"))
                ok_format = (sox_info == [str(rate), "1", "16"] and
                             probe == ["channels=1", "sample_fmt=s16", f"sample_rate={rate}"])
                ok_peak = (abs(peak.get("Maximum amplitude", 0) - 0.9) < 0.0001 and
                           abs(peak.get("Minimum amplitude", 0) + 0.9) < 0.0001)
                exact = proc.returncode == 0 and got == tape + b"\xfe"
                ok_decoded = exact or (rate < 10989 and proc.returncode == 2)
                check(f"tape2voc {' '.join(opts)} writes .{ext}: 16-bit mono at {rate} Hz, "
                      "each level change on the nearest sample, peak 0.9, voc2tape decodes it",
                      ok_format and by_sox == want and ok_peak and ok_decoded,
                      f"sox sees {sox_info}, ffprobe {probe}, samples "
                      f"{'as rendered' if by_sox == want else 'differ'}, peaks {peak}, "
                      f"voc2tape {proc.returncode} {len(got)} bytes")

        def one(row):
            index, (name, make, want) = row
            out = f(f"row{index}")
            make(f("t.voc"), f("s.raw"), out)
            path = next(out + ext for ext in (".wav", ".aiff", ".flac", ".ogg", ".voc", ".mp3",
                                               ".m4a", ".3gp", ".aac")
                        if os.path.exists(out + ext))
            proc, got = decode(v2t, path, out + ".cas")
            detail = (f"status {proc.returncode}, {len(got)} bytes, stdout {proc.stdout!r}, "
                      f"stderr {proc.stderr!r}")
            if want == "honest" and proc.returncode == 2:
                ok = b"may be wrong" in proc.stderr
            elif want in ("exact", "lossy", "honest"):
                # After the tape comes the trailing byte (0xFE); where silence
                # follows the signal, its last bit and one byte more are read
                # from the silence. A lossy codec may leave a bit in doubt,
                # which is said (status 2): the tape is exact all the same.
                statuses = (0,) if want == "exact" else (0, 2)
                ok = (proc.returncode in statuses and got[:len(tape)] == tape and
                      len(got) - len(tape) in (1, 2) and
                      (proc.stderr == b"" or proc.returncode == 2))
            else:
                status, text = want
                ok = (proc.returncode == status and
                      (text.encode() in proc.stderr or text.encode() in proc.stdout))
            return name, ok, detail

        rows = [r for r in enumerate(ROWS) if args.pattern in r[1][0] and
                not (args.without_ffmpeg and r[1][0].split()[0] in ("MP3", "AAC")) and
                (not args.formats_only or
                 r[1][0].split()[0] in ("WAV", "AIFF", "FLAC", "MP3", "AAC"))]
        with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
            for name, ok, detail in pool.map(one, rows):
                check(name, ok, detail)

        side_name = "a side with two programs, as a phone records it"
        if not args.without_ffmpeg and args.pattern in side_name:
            # A 44.1 kHz stereo side with two programs and a second of
            # silence between them, as MP3 and as AAC in .m4a at 128 kbit/s:
            # both tapes exact (a doubt said, status 2, is allowed).
            second = bytes([0x66]) + bytes(rnd.randrange(256) for _ in range(2000))
            with open(f("second.cas"), "wb") as out:
                out.write(second)
            run(t2v + ["-r", "10989", f("t.cas"), f("side1.wav")])
            run(t2v + ["-r", "10989", f("second.cas"), f("side2.wav")])
            run(FF + ["-i", f("side1.wav"), "-i", f("side2.wav"), "-filter_complex",
                      "[0]apad=pad_dur=1[a];[a][1]concat=n=2:v=0:a=1,volume=0.5,"
                      "aresample=44100,pan=stereo|c0=c0|c1=c0", f("side.wav")])
            for ext, codec in ((".mp3", ["-c:a", "libmp3lame"]), (".m4a", ["-c:a", "aac"])):
                run(FF + ["-i", f("side.wav")] + codec + ["-b:a", "128k", f("side" + ext)])
                proc, got = decode(v2t, f("side" + ext), f("side_back.cas"))
                got2 = read_file(f("side_back-2.cas")) if os.path.exists(f("side_back-2.cas")) else b""
                check(f"a side with two programs, as a phone records it: {ext[1:].upper()} "
                      "128 kbit/s, 44.1 kHz stereo, both tapes exact",
                      proc.returncode in (0, 2) and got[:len(tape)] == tape and
                      got2[:len(second)] == second,
                      f"status {proc.returncode}, {len(got)} and {len(got2)} bytes, "
                      f"stderr {proc.stderr!r}")
                for name in ("side_back.cas", "side_back-2.cas"):
                    if os.path.exists(f(name)):
                        os.remove(f(name))

        if not args.formats_only and args.pattern in "VOC of more than 16 MiB by sox":
            # sox writes one sound block whose 24-bit length wraps past 16 MiB.
            big = bytes([0x66]) + bytes(rnd.randrange(256) for _ in range(270000))
            with open(f("big.cas"), "wb") as out:
                out.write(big)
            run(t2v + [f("big.cas"), f("big.voc")])
            sox(f("big.voc"), f("sox_big.voc"))
            proc, got = decode(v2t, f("sox_big.voc"), f("big_back.cas"))
            check("VOC of more than 16 MiB of sound by sox (its length wrapped)",
                  proc.returncode == 0 and got == big + b"\xfe" and b"wrapped" in proc.stderr,
                  f"status {proc.returncode}, {len(got)} bytes, {proc.stderr!r}")

    failed = results.count(False)
    print(f"{len(results) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
