#!/usr/bin/env python3
"""Hostile files and bad luck: what the programs open, and what becomes of
their output files when things go wrong around them.

Each row runs one of the built programs in a scratch folder and checks one
fault: files that would make a library open the network or other files
(under strace, which shows every socket and every file opened), a resource
fork beside the program, signals, the owner of a replaced file, long names,
links that never end, a standard output that fails, an endless input, a
reused inode, a folder renamed during a run, and data flushed to the disk
before a file is replaced.

    run_hostile_tests.py --tape2voc build/tape2voc --voc2tape build/voc2tape
"""
import os
import pwd
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "cli"))
from voclib import Tally, programs_parser, signal as tape_signal, temporaries, voc  # noqa: E402
from cases import HEADER, THREE, THREE_NAMES  # noqa: E402

STRACE = shutil.which("strace")

ID3 = b"ID3\x04\x00\x00\x00\x00\x00\x00"  # an empty ID3v2.4 tag
# Files that begin as MP3 files do and go on as something else that FFmpeg
# would read: each names an address or a file beside it, which must never be
# opened (SECRET.MP3 is there; the addresses are on this machine).
NAMED = {
    "DASH manifest": b'<?xml version="1.0"?>\n<MPD xmlns="urn:mpeg:dash:schema:mpd:2011" '
                     b'type="static" mediaPresentationDuration="PT10S" minBufferTime="PT1S" '
                     b'profiles="urn:mpeg:dash:profile:isoff-on-demand:2011"><Period>'
                     b'<AdaptationSet mimeType="audio/mpeg"><Representation id="1" '
                     b'bandwidth="128000"><BaseURL>http://127.0.0.1:8765/seg.mp3</BaseURL>'
                     b'</Representation></AdaptationSet></Period></MPD>\n',
    "SDP session": b"v=0\no=- 0 0 IN IP4 127.0.0.1\ns=x\nc=IN IP4 0.0.0.0\nt=0 0\n"
                   b"m=audio 5004 RTP/AVP 14\na=rtpmap:14 MPA/90000\n",
    "HLS playlist": b"#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\nSECRET.MP3\n"
                    b"#EXTINF:10,\nhttp://127.0.0.1:8765/seg.mp3\n#EXT-X-ENDLIST\n",
    "concat list": b"ffconcat version 1.0\nfile SECRET.MP3\n",
    "RTSP address": b"rtsp://127.0.0.1:8554/x\n",
}

tally = Tally()
check, skip = tally.check, tally.skip


def run(command, cwd, stdin=b"", timeout=60, env=None):
    p = subprocess.run(command, cwd=cwd, input=stdin, capture_output=True, timeout=timeout, env=env)
    return p.returncode, p.stdout, p.stderr.decode("utf-8", "replace")


def traced(command, cwd, what):
    """Runs under strace -f -e trace=`what`; (status, stderr, trace lines).
    (A sanitizer build's leak check stops the program with ptrace, which
    strace holds: it is left out there.)"""
    log = os.path.join(cwd, ".trace")
    env = dict(os.environ)
    env["ASAN_OPTIONS"] = "detect_leaks=0" + (":" + env["ASAN_OPTIONS"] if env.get("ASAN_OPTIONS") else "")
    status, _, err = run([STRACE, "-f", "-qq", "-e", "trace=" + what, "-o", log] + command, cwd, env=env)
    with open(log) as f:
        lines = f.read().splitlines()
    os.unlink(log)
    return status, err, lines


def scratch():
    return tempfile.mkdtemp(prefix="hostile-")


def make_recordings(t2v, folder):
    """Recordings of every kind the programs read, made by tape2voc, sox
    and ffmpeg where they are there: {name: bytes}."""
    with open(os.path.join(folder, "T.CAS"), "wb") as f:
        f.write(bytes([0x66]) + bytes(range(200)))
    made = {}
    for name in ("T.VOC", "T.WAV", "T.AIFF", "T.FLAC"):
        subprocess.run([t2v, "-f", "T.CAS", name], cwd=folder, check=True, capture_output=True)
    if shutil.which("ffmpeg"):
        for name in ("T.MP3", "T.M4A", "T.OGG", "T.MKA"):
            subprocess.run(["ffmpeg", "-v", "quiet", "-y", "-i", "T.WAV", name], cwd=folder,
                           capture_output=True)
    for name in os.listdir(folder):
        if name.startswith("T.") and name != "T.CAS":
            with open(os.path.join(folder, name), "rb") as f:
                made[name] = f.read()
    return made


def no_socket_and_no_other_file(args, t2v, v2t):
    """No file, hostile or not, makes voc2tape open a socket or a file beside it."""
    if not STRACE:
        skip("no socket for any file", "strace is not installed")
        return
    folder = scratch()
    files = {"HOSTILE " + what + ".MP3": ID3 + body for what, body in NAMED.items()}
    files.update({"bare " + what + ".TXT": body for what, body in NAMED.items()})
    files.update(make_recordings(t2v, folder))
    with open(os.path.join(folder, "SECRET.MP3"), "wb") as f:
        f.write(files.get("T.MP3", ID3))
    for name, data in sorted(files.items()):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
        status, err, trace = traced([v2t, "-f", name, "OUT"], folder, "network,openat,open")
        sockets = [line for line in trace if re.search(r"\b(socket|connect|bind|sendto|recvfrom)\(", line)]
        secret = [line for line in trace if "SECRET" in line]
        hostile = name.startswith(("HOSTILE", "bare"))
        check("no socket and no other file: " + name, not sockets and not secret and
              (status == 1 if hostile else status == 0), "status %d, %s %s %s" % (status, sockets, secret, err))
    shutil.rmtree(folder)


def no_resource_fork(args, t2v, v2t):
    """A "._" file (and a "..namedfork") in the current folder changes nothing."""
    folder = scratch()
    recordings = make_recordings(t2v, folder)
    inputs = {"ZEROS.BIN": bytes(300000), "T.WAV": recordings["T.WAV"],
              "T.VOC": recordings["T.VOC"]}
    for name, data in inputs.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
    before = {name: run([v2t, "-f", name, "OUT"], folder) for name in inputs}
    for fork in (b"", bytes(4096), bytes(range(256)) * 64):
        with open(os.path.join(folder, "._"), "wb") as f:
            f.write(fork)
        for name in inputs:
            got = run([v2t, "-f", name, "OUT"], folder)
            same = got[0] == before[name][0] and got[2] == before[name][2]
            opened = []
            if STRACE:
                _, _, trace = traced([v2t, "-f", name, "OUT"], folder, "openat,open,stat,newfstatat,access")
                opened = [line for line in trace if '"._"' in line or "namedfork" in line]
            check('"._" of %d bytes changes nothing: %s' % (len(fork), name), same and not opened,
                  "%r / %r, %s" % (got[:1] + got[2:], before[name][:1] + before[name][2:], opened))
    shutil.rmtree(folder)


def side_to_second_program(count=3):
    """A side of `count` programs, the second long, and how many of its
    bytes reach well into the second program's data: by then voc2tape has
    the first tape written and the second one's temporary open (the runs
    wait for both: a pipe is decoded as it comes)."""
    tapes = [THREE[0], bytes([0x66]) + bytes(range(256)) * 8, THREE[2]][:count]
    side = voc(b"".join(tape_signal(HEADER + t + b"\xff") + b"\x80" * 11000 for t in tapes))
    return side, 2 * 65536 + 100


def wait_for(predicate, seconds=10):
    end = time.time() + seconds
    while time.time() < end:
        if predicate():
            return True
        time.sleep(0.01)
    return False


def run_into_second_program(v2t, side, part):
    """voc2tape started on a pipe, over an old GAME-2.CAS, and given the side
    up to `part`: its folder, its process, and whether the first tape was
    written and the second's temporary opened."""
    folder = scratch()
    with open(os.path.join(folder, "GAME-2.CAS"), "wb") as f:
        f.write(b"old contents")
    p = subprocess.Popen([v2t, "-f", "-", "GAME"], cwd=folder, stdin=subprocess.PIPE,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    p.stdin.write(side[:part])
    p.stdin.flush()
    appeared = wait_for(lambda: os.path.exists(os.path.join(folder, "GAME.CAS")) and temporaries(folder))
    return folder, p, appeared


def signals_remove_temporaries(args, t2v, v2t):
    """Every signal that ends a run removes its temporary; the old file stays.
    SIGINT and SIGTERM while the recording is read end the reading instead:
    the program in progress is written as a cut tape (status 2), unless a
    second signal follows (both sent while the program is stopped, so that
    they arrive one after the other: SIGINT first, by its lower number),
    which ends the run at once."""
    side, part = side_to_second_program()
    for sig in (signal.SIGQUIT, signal.SIGPIPE, signal.SIGALRM, signal.SIGUSR1, signal.SIGUSR2,
                signal.SIGXCPU, signal.SIGVTALRM, signal.SIGPROF, signal.SIGHUP,
                (signal.SIGINT, signal.SIGTERM)):
        folder, p, appeared = run_into_second_program(v2t, side, part)
        name = (" then ".join(signal.Signals(each).name for each in sig) if isinstance(sig, tuple)
                else signal.Signals(sig).name)
        if isinstance(sig, tuple):
            p.send_signal(signal.SIGSTOP)
            for each in sig:
                p.send_signal(each)
            p.send_signal(signal.SIGCONT)
            sig = sig[1]
        else:
            p.send_signal(sig)
        status = p.wait(timeout=30)
        p.stdin.close()
        with open(os.path.join(folder, "GAME-2.CAS"), "rb") as f:
            old = f.read()
        check("%s removes the temporary" % name,
              appeared and status == -sig and not temporaries(folder) and old == b"old contents",
              "temporary seen %s, status %s, left %s" % (appeared, status, temporaries(folder)))
        shutil.rmtree(folder)
    for sig in (signal.SIGINT, signal.SIGTERM):
        folder, p, appeared = run_into_second_program(v2t, side, part)
        p.send_signal(sig)
        status = p.wait(timeout=30)
        p.stdin.close()
        with open(os.path.join(folder, "GAME-2.CAS"), "rb") as f:
            cut = f.read()
        check("%s ends the reading: the program in progress is a cut tape" % signal.Signals(sig).name,
              appeared and status == 2 and not temporaries(folder) and cut.startswith(b"\x66") and
              0 < len(cut) < 1 + 256 * 8 + 1,
              "temporary seen %s, status %s, left %s, %d bytes" % (appeared, status, temporaries(folder),
                                                                   len(cut)))
        shutil.rmtree(folder)


def owner_kept(args, t2v, v2t):
    """A replaced file keeps its owner, group and mode (as root)."""
    if os.geteuid() != 0:
        skip("owner and group kept", "not root")
        return
    folder = scratch()
    with open(os.path.join(folder, "T.CAS"), "wb") as f:
        f.write(bytes([0x66, 1, 2, 3]))
    nobody = pwd.getpwnam("nobody")
    for prog, args_, out in ((t2v, ["-f", "T.CAS", "USER.VOC"], "USER.VOC"),):
        path = os.path.join(folder, out)
        with open(path, "wb") as f:
            f.write(b"old")
        os.chown(path, nobody.pw_uid, nobody.pw_gid)
        os.chmod(path, 0o640)
        status, _, err = run([prog] + args_, folder)
        st = os.stat(path)
        check("owner, group and mode kept over " + out,
              status == 0 and (st.st_uid, st.st_gid, st.st_mode & 0o7777) ==
              (nobody.pw_uid, nobody.pw_gid, 0o640),
              "status %d, %d:%d %o %s" % (status, st.st_uid, st.st_gid, st.st_mode & 0o7777, err))
    shutil.rmtree(folder)


def long_names(args, t2v, v2t):
    """Any name the system accepts can be written (the temporary's is short)."""
    folder = scratch()
    with open(os.path.join(folder, "T.CAS"), "wb") as f:
        f.write(bytes([0x66, 1, 2, 3]))
    most = os.pathconf(folder, "PC_NAME_MAX")
    for length in (most, 243):
        for name in ("G" * (length - 4) + ".VOC", ("\u00e9" * ((length - 4) // 2)) + ".VOC"):
            status, _, err = run([t2v, "-f", "T.CAS", name], folder)
            check("a name of %d bytes is written" % len(name.encode()),
                  status == 0 and os.path.isfile(os.path.join(folder, name)) and not temporaries(folder),
                  "status %d %s" % (status, err))
            status, _, err = run([v2t, "-f", name, "P" * (length - 4)], folder)
            check("a tape name of %d bytes is written" % length,
                  status == 0 and os.path.isfile(os.path.join(folder, "P" * (length - 4) + ".CAS")),
                  "status %d %s" % (status, err))
    shutil.rmtree(folder)


def link_loops(args, t2v, v2t):
    """Links that never end are refused, never replaced by a file."""
    for loop in (["A.VOC"], ["A.VOC", "B.VOC", "C.VOC"]):
        folder = scratch()
        with open(os.path.join(folder, "T.CAS"), "wb") as f:
            f.write(bytes([0x66, 1, 2, 3]))
        for k, name in enumerate(loop):
            os.symlink(loop[(k + 1) % len(loop)], os.path.join(folder, name))
        status, out, err = run([t2v, "-f", "T.CAS", "A.VOC"], folder)
        links = all(os.path.islink(os.path.join(folder, n)) for n in loop)
        others = sorted(set(os.listdir(folder)) - set(loop) - {"T.CAS"})
        check("a loop of %d links is refused" % len(loop),
              status == 1 and links and not others and
              err == "Error: can't write A.VOC: Too many levels of symbolic links\n",
              "status %d, links %s, left %s, %r" % (status, links, others, err))
        shutil.rmtree(folder)


def one_error_line(args, t2v, v2t):
    """A standard output that cannot be written gives one error line."""
    folder = scratch()
    with open(os.path.join(folder, "T.CAS"), "wb") as f:
        f.write(bytes([0x66]) + bytes(range(256)) * 4)
    run([t2v, "-f", "T.CAS", "T.VOC"], folder)
    for prog, argv in ((t2v, ["T.CAS", "-"]), (v2t, ["T.VOC", "-"])):
        with open("/dev/full", "wb") as full:
            p = subprocess.run([prog] + argv, cwd=folder, stdout=full, stderr=subprocess.PIPE)
        err = p.stderr.decode()
        lines = [line for line in err.splitlines() if line.startswith("Error")]
        check("%s: a full standard output is one error line" % os.path.basename(prog),
              p.returncode == 1 and lines == ["Error: can't write standard output: No space left on device"],
              repr(err))
    shutil.rmtree(folder)


def endless_input(args, t2v, v2t):
    """An endless input to tape2voc ends at the largest tape, before any output."""
    folder = scratch()
    for out in ("Z.VOC", "Z.WAV"):
        try:
            with open("/dev/zero", "rb") as zero:
                p = subprocess.run([t2v, "-f", "-", out], cwd=folder, stdin=zero, capture_output=True,
                                   timeout=30)
            status, err = p.returncode, p.stderr.decode()
        except subprocess.TimeoutExpired:
            status, err = None, "still writing after 30 s"
        check("/dev/zero to %s is refused" % out,
              status == 1 and not os.listdir(folder) and
              err == "Error: standard input is larger than 16 MiB, more than any "
                     "machine loads; --any-size converts it all the same!\n",
              "%s %r %s" % (status, err, os.listdir(folder)))
        for name in os.listdir(folder):
            os.unlink(os.path.join(folder, name))
    with open(os.path.join(folder, "T.CAS"), "wb") as f:
        f.write(bytes([0x66, 1, 2, 3]))
    status, _, err = run([t2v, "--any-size", "-f", "T.CAS", "T.VOC"], folder)
    check("--any-size converts a small tape as ever", status == 0 and os.path.isfile(os.path.join(folder, "T.VOC")),
          err)
    shutil.rmtree(folder)


def reused_inode(args, t2v, v2t):
    """Another run that frees one of this run's files and gives its inode to
    the next name this run writes: no false "the same file" refusal."""
    folder = scratch()
    side, part = side_to_second_program()
    p = subprocess.Popen([v2t, "-f", "-", "GAME"], cwd=folder, stdin=subprocess.PIPE,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    p.stdin.write(side[:part])
    p.stdin.flush()
    game = os.path.join(folder, "GAME.CAS")
    wait_for(lambda: os.path.exists(game) and temporaries(folder))
    inode = os.stat(game).st_ino
    # The other run: its own GAME.CAS replaces this one's (the inode is
    # freed), and a new file that gets the inode becomes its GAME-3.CAS.
    other = os.path.join(folder, "other")
    with open(other, "wb") as f:
        f.write(b"the other run's first tape")
    os.rename(other, game)
    reused = False
    for k in range(2000):
        name = os.path.join(folder, "n%d" % k)
        with open(name, "wb") as f:
            f.write(b"the other run's third tape")
        if os.stat(name).st_ino == inode:
            os.rename(name, os.path.join(folder, "GAME-3.CAS"))
            reused = True
            break
        os.unlink(name)
    out, err = p.communicate(side[part:], timeout=60)
    if not reused:
        skip("a reused inode is no earlier output", "the file system gave the inode to no new file")
    else:
        err = err.decode()
        check("a reused inode is no earlier output", p.returncode == 0 and "same file" not in err,
              "status %d %r" % (p.returncode, err))
    shutil.rmtree(folder)


def renamed_folder(args, t2v, v2t):
    """The output's folder renamed during the run: the tape being written
    lands in it, with its report line."""
    folder = scratch()
    os.mkdir(os.path.join(folder, "OUT"))
    side, part = side_to_second_program(2)
    p = subprocess.Popen([v2t, "-f", "-", "OUT/GAME"], cwd=folder, stdin=subprocess.PIPE,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    p.stdin.write(side[:part])
    p.stdin.flush()
    appeared = wait_for(lambda: os.path.exists(os.path.join(folder, "OUT", "GAME.CAS")) and temporaries(folder))
    os.rename(os.path.join(folder, "OUT"), os.path.join(folder, "MOVED"))
    out, err = p.communicate(side[part:], timeout=60)
    names = sorted(os.listdir(os.path.join(folder, "MOVED")))
    check("a folder renamed during the run gets its tape",
          appeared and p.returncode == 0 and names == sorted(THREE_NAMES[:2]) and not temporaries(folder) and
          "Program 2: " in out.decode(),
          "status %d, %s, %r %r" % (p.returncode, names, out, err))
    shutil.rmtree(folder)


def synced_before_rename(args, t2v, v2t):
    """The data is flushed to the disk before the rename that replaces a file."""
    if not STRACE:
        skip("fsync before the rename", "strace is not installed")
        return
    folder = scratch()
    with open(os.path.join(folder, "T.CAS"), "wb") as f:
        f.write(bytes([0x66, 1, 2, 3]))
    with open(os.path.join(folder, "T.VOC"), "wb") as f:
        f.write(b"old")
    for prog, argv in ((t2v, ["-f", "T.CAS", "T.VOC"]), (v2t, ["-f", "T.VOC", "G"])):
        status, err, trace = traced([prog] + argv, folder, "fsync,fdatasync,rename,renameat,renameat2")
        calls = [re.sub(r"^\d+ +", "", line).split("(")[0] for line in trace]
        renames = [k for k, c in enumerate(calls) if c.startswith("rename")]
        check("%s flushes to the disk before it renames" % os.path.basename(prog),
              status == 0 and renames and "fsync" in calls[:renames[0]], "%d %s %s" % (status, calls, err))
    shutil.rmtree(folder)


ROWS = [no_socket_and_no_other_file, no_resource_fork, signals_remove_temporaries, owner_kept,
        long_names, link_loops, one_error_line, endless_input, reused_inode, renamed_folder,
        synced_before_rename]


def main():
    args = programs_parser(__doc__).parse_args()
    t2v, v2t = os.path.abspath(args.tape2voc), os.path.abspath(args.voc2tape)
    for row in ROWS:
        row(args, t2v, v2t)
    return tally.finish()


if __name__ == "__main__":
    sys.exit(main())
