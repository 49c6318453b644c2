#!/usr/bin/env python3
"""Everything both programs say and write on a fixed corpus of recordings.

For checking that a change of the code's structure leaves the behaviour as it
was: the corpus is made afresh (tape2voc's own tapes, noise and takes made
here from fixed seeds, sox with -R and ffmpeg with -bitexact for the rest, the
VOC files of fuzz/corpus/voc2tape), then every case is run in a folder of its
own and its standard output, standard error, status and every file it leaves
are kept under OUT/runs/CASE/. Two such folders made by two builds are alike
byte for byte when the builds behave alike:

    bench/corpus_check.py --tape2voc old/tape2voc --voc2tape old/voc2tape --out /tmp/a
    bench/corpus_check.py --tape2voc new/tape2voc --voc2tape new/voc2tape --out /tmp/b --against /tmp/a

The corpus: clean tapes as VOC, 44.1 kHz WAV and FLAC; noisy ones (white noise
at several ratios, hum, a high-pass, a deck 4 % fast); sides of several
programs (with silence and hiss between them, one without its header); stereo
(the tape on one channel, on both, inverted on one); MP3; the odd VOC files of
the fuzzers' corpus; fused takes (clean, noisy, with dropouts, of different
programs); --json, --labels, --list, -q and standard output; and failures
(no file, not a recording, empty, silence, an existing file kept, a bad take).
With --against, exits 1 and names the differences unless the two are alike.
"""
import argparse
import filecmp
import os
import random
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests"))
from voclib import noisy_take, signal, voc  # noqa: E402

REPO = os.path.join(HERE, "..")


def sox(*args):
    subprocess.run(["sox", "-R"] + [str(a) for a in args], check=True, capture_output=True)


def tape_bytes(size, seed):
    rnd = random.Random(seed)
    return bytes([0x66]) + bytes(rnd.randrange(256) for _ in range(size)) + b"\xff"


def header_and(tape):
    return b"\xaa" * 255 + tape


def make_inputs(t2v, d):
    """The recordings of the corpus, in folder d."""
    p = lambda name: os.path.join(d, name)

    def write(name, data):
        with open(p(name), "wb") as f:
            f.write(data)

    tapes = {"a": tape_bytes(300, 1), "b": tape_bytes(1000, 2), "c": tape_bytes(150, 3)}
    for k, t in tapes.items():
        write(f"{k}.cas", t)
    shutil.copy(os.path.join(REPO, "examples", "DEMO.CAS"), p("demo.cas"))
    for k in ("a", "b", "c", "demo"):
        subprocess.run([t2v, "-q", "-f", p(f"{k}.cas"), p(f"{k}.voc")], check=True)
        subprocess.run([t2v, "-q", "-f", p(f"{k}.cas"), p(f"{k}.wav")], check=True)
    subprocess.run([t2v, "-q", "-f", "--lead", "1", p("a.cas"), p("a.flac")], check=True)
    subprocess.run([t2v, "-q", "-f", "-r", "22050", p("b.cas"), p("b22.wav")], check=True)
    # Noise, hum, a high-pass (AC coupling), a fast deck, a quiet one.
    sox(p("b.wav"), p("b_hum.wav"), "synth", "sine", "mix", 50, "vol", 0.5)
    sox(p("b.wav"), p("b_hp.wav"), "highpass", "-1", 200, "vol", 0.5)
    sox(p("b.wav"), p("b_fast.wav"), "speed", 1.04)
    sox(p("b.wav"), p("b_quiet.wav"), "vol", 0.01)
    for snr in (12, 3, 0, -3):
        write(f"b_snr{snr}.wav", noisy_take(header_and(tapes["b"]), snr, seed=snr + 100, rate=44100))
    # Sides of several programs; one whose header is cut away.
    sox("-n", "-r", 44100, "-b", 16, "-c", 1, p("sil.wav"), "trim", 0, 0.5)
    sox("-n", "-r", 44100, "-b", 16, "-c", 1, p("hiss.wav"), "synth", 2, "whitenoise", "vol", 0.02)
    sox(p("a.wav"), p("sil.wav"), p("b.wav"), p("hiss.wav"), p("c.wav"), p("side3.wav"))
    sox(p("b.wav"), p("b_cut.wav"), "trim", 0.3)
    sox(p("a.wav"), p("sil.wav"), p("b_cut.wav"), p("side_headless.wav"))
    sox(p("b.wav"), p("b_end.wav"), "trim", 0, 0.9)
    # Stereo: the tape on the left and hiss on the right; on both; inverted
    # on the right; a stereo VOC file.
    sox("-n", "-r", 44100, "-b", 16, "-c", 1, p("hiss_b.wav"), "synth", 2.0, "whitenoise", "vol", 0.3)
    sox("-M", p("b.wav"), p("hiss_b.wav"), p("st_left.wav"))
    sox("-M", p("hiss_b.wav"), p("b_snr3.wav"), p("st_right.wav"))
    sox("-M", p("b_snr3.wav"), p("b_snr3.wav"), p("st_both.wav"))
    sox(p("b_snr3.wav"), p("b_inv.wav"), "vol", -1)
    sox("-M", p("b_snr3.wav"), p("b_inv.wav"), p("st_inverted.wav"))
    # MP3 (lossy).
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", p("b.wav"), "-b:a", "64k", "-bitexact",
                    "-map_metadata", "-1", p("b.mp3")], check=True)
    # The fuzzers' VOC files.
    fz = os.path.join(REPO, "fuzz", "corpus", "voc2tape")
    for name in sorted(os.listdir(fz)):
        shutil.copy(os.path.join(fz, name), p("fz_" + name))
    # Takes of one side, of the same tape and noise of their own.
    for snr in (-2, -4):
        for i, (speed, drops) in enumerate([(1.01, ((1.0, 0.1),)), (0.99, ((2.0, 0.1),)), (1.0, ())]):
            write(f"take{snr}_{i}.wav", noisy_take(header_and(tapes["b"]), snr, speed=speed,
                                                   dropouts=drops, seed=10 * i - snr, rate=44100))
    # A raw tape signal in a VOC file made here (not by tape2voc), cut early.
    write("raw_cut.voc", voc(signal(header_and(tapes["c"]))[:-2000], terminator=False))
    # Not recordings.
    write("text.wav", b"this is not a recording\n")
    write("empty.voc", b"")
    sox("-n", "-r", 44100, "-b", 16, "-c", 1, p("silence.wav"), "trim", 0, 3)


def cases():
    """(name, arguments of voc2tape or tape2voc, standard input, files before)."""
    c = []
    v = lambda name, *args, stdin=b"", before=None: c.append((name, ["voc2tape", *args], stdin, before or {}))
    t = lambda name, *args, stdin=b"", before=None: c.append((name, ["tape2voc", *args], stdin, before or {}))
    for k in ("a", "b", "c", "demo"):
        v(f"clean_{k}_voc", f"IN/{k}.voc", "OUT.CAS")
        v(f"clean_{k}_wav", f"IN/{k}.wav", "OUT.CAS")
    v("clean_flac_json", "--json", "IN/a.flac", "OUT.CAS")
    v("clean_22k", "IN/b22.wav", "OUT.CAS")
    for k in ("hum", "hp", "fast", "quiet", "snr12", "snr3", "snr0", "snr-3", "end"):
        v(f"b_{k}", f"IN/b_{k}.wav", "OUT.CAS")
    v("b_snr0_json", "--json", "IN/b_snr0.wav", "OUT.CAS")
    v("b_snr-3_labels", "--labels", "L.txt", "IN/b_snr-3.wav", "OUT.CAS")
    v("side3", "IN/side3.wav", "GAME.CAS")
    v("side3_json_labels", "--json", "--labels", "L.txt", "IN/side3.wav", "GAME.CAS")
    v("side3_list", "--list", "IN/side3.wav")
    v("side3_quiet", "-q", "IN/side3.wav", "GAME.CAS")
    v("side3_stdout", "IN/side3.wav", "-")
    v("side3_exists_n", "IN/side3.wav", "GAME.CAS", stdin=b"n\ny\n", before={"GAME-2.CAS": b"old"})
    v("side3_exists_noclobber", "-n", "IN/side3.wav", "GAME.CAS", before={"GAME.CAS": b"old"})
    v("side3_exists_force", "-f", "IN/side3.wav", "GAME.CAS", before={"GAME.CAS": b"old"})
    v("side_headless", "IN/side_headless.wav", "GAME.CAS")
    v("side_headless_json", "--json", "IN/side_headless.wav", "GAME.CAS")
    for k in ("left", "right", "both", "inverted"):
        v(f"stereo_{k}", f"IN/st_{k}.wav", "OUT.CAS")
    v("mp3", "IN/b.mp3", "OUT.CAS")
    v("mp3_stdin", "-", "OUT.CAS", stdin="IN/b.mp3")
    for name in sorted(os.listdir(os.path.join(REPO, "fuzz", "corpus", "voc2tape"))):
        v(f"fz_{name}", f"IN/fz_{name}", "OUT.CAS")
        v(f"fz_{name}_json", "--json", f"IN/fz_{name}", "OUT.CAS")
    v("raw_cut", "IN/raw_cut.voc", "OUT.CAS")
    for snr in (-2, -4):
        v(f"take{snr}_alone", f"IN/take{snr}_0.wav", "OUT.CAS")
        v(f"take{snr}_two", f"IN/take{snr}_0.wav", "--take", f"IN/take{snr}_1.wav", "OUT.CAS")
        v(f"take{snr}_three", f"IN/take{snr}_0.wav", "--take", f"IN/take{snr}_1.wav",
          "--take", f"IN/take{snr}_2.wav", "OUT.CAS")
        v(f"take{snr}_three_json", "--json", "--labels", "L.txt", f"IN/take{snr}_0.wav", "--take",
          f"IN/take{snr}_1.wav", "--take", f"IN/take{snr}_2.wav", "OUT.CAS")
    v("take_clean", "IN/b.wav", "--take", "IN/b_snr3.wav", "OUT.CAS")
    v("take_other_program", "IN/a.wav", "--take", "IN/b.wav", "OUT.CAS")
    v("take_side", "IN/side3.wav", "--take", "IN/side_headless.wav", "GAME.CAS")
    v("take_bad", "IN/b.wav", "--take", "IN/text.wav", "OUT.CAS")
    v("take_missing", "IN/b.wav", "--take", "IN/nothing.wav", "OUT.CAS")
    v("fail_missing", "IN/nothing.wav", "OUT.CAS")
    v("fail_text", "IN/text.wav", "OUT.CAS")
    v("fail_empty", "IN/empty.voc", "OUT.CAS")
    v("fail_silence", "IN/silence.wav", "OUT.CAS")
    v("fail_silence_json", "--json", "IN/silence.wav", "OUT.CAS")
    v("fail_option", "--bogus", "IN/b.wav")
    v("help", "--help")
    t("t2v_voc", "IN/demo.cas", "D.VOC")
    t("t2v_wav", "-r", "48000", "--lead", "2", "IN/b.cas", "D.wav")
    t("t2v_flac", "IN/a.cas", "D.flac")
    t("t2v_stdout", "IN/c.cas", "-")
    t("t2v_sound_refused", "IN/a.wav", "D.VOC")
    t("t2v_missing", "IN/nothing.cas", "D.VOC")
    return c


def run_case(progs, root, name, argv, stdin, before):
    d = os.path.join(root, "runs", name)
    os.makedirs(d)
    for fname, data in before.items():
        with open(os.path.join(d, fname), "wb") as f:
            f.write(data)
    inp = os.path.join(root, "in")
    args = [a.replace("IN/", inp + "/") for a in argv[1:]]
    if isinstance(stdin, str):
        with open(stdin.replace("IN/", inp + "/"), "rb") as f:
            stdin = f.read()
    r = subprocess.run([progs[argv[0]]] + args, cwd=d, input=stdin, capture_output=True, timeout=300)
    for suffix, data in (("stdout", r.stdout), ("stderr", r.stderr),
                         ("status", f"{r.returncode}\n".encode())):
        # The folder of the corpus is named the same in every run.
        with open(os.path.join(d, "_" + suffix), "wb") as f:
            f.write(data.replace(inp.encode(), b"IN"))


def compare(a, b):
    """The paths that differ between folders a and b, or are in one alone."""
    out = []
    cmp = filecmp.dircmp(a, b)

    def walk(c, rel):
        out.extend(os.path.join(rel, n) for n in c.left_only + c.right_only + c.funny_files)
        for n in c.common_files:
            if not filecmp.cmp(os.path.join(c.left, n), os.path.join(c.right, n), shallow=False):
                out.append(os.path.join(rel, n))
        for n, sub in c.subdirs.items():
            walk(sub, os.path.join(rel, n))
    walk(cmp, "")
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--tape2voc", required=True)
    parser.add_argument("--voc2tape", required=True)
    parser.add_argument("--out", required=True, help="a folder to make (it must not exist)")
    parser.add_argument("--against", help="a folder made before, to compare with")
    args = parser.parse_args()
    progs = {"tape2voc": os.path.abspath(args.tape2voc), "voc2tape": os.path.abspath(args.voc2tape)}
    root = os.path.abspath(args.out)
    os.makedirs(os.path.join(root, "in"))
    make_inputs(progs["tape2voc"], os.path.join(root, "in"))
    all_cases = cases()
    for name, argv, stdin, before in all_cases:
        run_case(progs, root, name, argv, stdin, before)
    print(f"{len(all_cases)} runs in {root}")
    if args.against:
        diff = compare(os.path.abspath(args.against), root)
        for path in diff:
            print("differs:", path)
        if diff:
            return 1
        print("alike byte for byte:", args.against)
    return 0


if __name__ == "__main__":
    sys.exit(main())
