#!/usr/bin/env python3
"""Command-line tests of tape2voc and voc2tape.

Each case runs one of the built programs in a fresh scratch folder, with the
files it sets up there, and compares the exit status, standard output,
standard error and the files left behind with what is expected. No case may
leave a temporary file (a name that begins with a dot and ends in .tmp).

A case may also run the program with a terminal (a pty) as its standard
input or as its controlling terminal, with standard streams closed, under a
file-size limit, or stop it by a signal (or two in a row) once its temporary
file exists.

    run_cli_tests.py --tape2voc build/tape2voc --voc2tape build/voc2tape
    run_cli_tests.py --prefix wine --windows --tape2voc x.exe --voc2tape y.exe
"""
import concurrent.futures
import fcntl
import functools
import os
import pty
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import termios
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from voclib import programs_parser, temporaries  # noqa: E402
from cases import CASES, Missing, Sparse  # noqa: E402


def child_setup(case, tty_slave):
    """What the child does before it runs the program (POSIX only)."""
    def setup():
        if "fsize_limit" in case:
            resource.setrlimit(resource.RLIMIT_FSIZE, (case["fsize_limit"],) * 2)
        if case.get("tty") == "controlling":
            os.setsid()
            fcntl.ioctl(tty_slave, termios.TIOCSCTTY, 0)
        for fd in case.get("closed_fds", ()):
            os.close(fd)
    return setup


def run_process(case, command, scratch):
    """Runs the program as the case asks; returns (status, stdout, stderr)."""
    special = any(k in case for k in ("tty", "closed_fds", "fsize_limit", "signal", "stdout_to",
                                      "at_question"))
    if not special:
        proc = subprocess.run(command, cwd=scratch, input=case.get("stdin", b""),
                              capture_output=True, timeout=120)
        return proc.returncode, proc.stdout, proc.stderr
    master = slave = None
    stdin = subprocess.PIPE
    if "tty" in case:
        master, slave = pty.openpty()
        if case["tty"] == "stdin":
            stdin = slave
    stdout = (open(os.path.join(scratch, case["stdout_to"]), "wb") if "stdout_to" in case
              else subprocess.PIPE)
    proc = subprocess.Popen(command, cwd=scratch, stdin=stdin, stdout=stdout,
                            stderr=subprocess.PIPE, preexec_fn=child_setup(case, slave),
                            pass_fds=[slave] if slave is not None else [])
    if stdout is not subprocess.PIPE:
        stdout.close()
    if slave is not None:
        os.close(slave)
    outputs = {"out": bytearray(), "err": bytearray()}

    def take(name, stream):
        for chunk in iter(lambda: os.read(stream.fileno(), 65536), b""):
            outputs[name] += chunk
    readers = [threading.Thread(target=take, args=(n, f), daemon=True)
               for n, f in (("out", proc.stdout), ("err", proc.stderr)) if f is not None]
    for r in readers:
        r.start()
    if "at_question" in case:
        # The file shrinks while the program waits for the answer.
        name, size = case["at_question"]
        deadline = time.monotonic() + 60
        while (b"Overwrite ? (y/n)" not in outputs["err"] and proc.poll() is None
               and time.monotonic() < deadline):
            time.sleep(0.01)
        os.truncate(os.path.join(scratch, name), size(os.path.getsize(os.path.join(scratch, name))))
    if master is not None:
        os.write(master, case.get("typed", b""))
    if proc.stdin is not None:
        try:
            proc.stdin.write(case.get("stdin", b""))
            proc.stdin.flush()
            if "signal" not in case:
                proc.stdin.close()
        except BrokenPipeError:
            pass
    if "signal" in case:
        # Stopped once its temporary exists (so that it is shown to go).
        deadline = time.monotonic() + case.get("signal_after", 30)
        wanted = case.get("signal_when", "")
        while (not any(wanted in t for t in temporaries(scratch)) and proc.poll() is None
               and time.monotonic() < deadline):
            time.sleep(0.01)
        if isinstance(case["signal"], tuple):
            # Signals that arrive one after the other: sent while the program
            # is stopped, each then taken in turn (the lowest number first).
            proc.send_signal(signal.SIGSTOP)
            for sig in case["signal"]:
                proc.send_signal(sig)
            proc.send_signal(signal.SIGCONT)
        else:
            proc.send_signal(case["signal"])
    try:
        proc.wait(timeout=120)
    finally:
        if proc.poll() is None:
            proc.kill()
        if proc.stdin is not None and not proc.stdin.closed:
            try:
                proc.stdin.close()
            except BrokenPipeError:
                pass
        if master is not None:
            os.close(master)
    for r in readers:
        r.join(timeout=30)
    return proc.returncode, bytes(outputs["out"]), bytes(outputs["err"])


def made_by_tape2voc(args, tape, ext, options=()):
    """The sound file that tape2voc writes of `tape`, its extension `ext`."""
    with tempfile.TemporaryDirectory(prefix="cli_fixture_") as folder:
        with open(os.path.join(folder, "T.CAS"), "wb") as f:
            f.write(tape)
        subprocess.run(args.prefix + [os.path.abspath(args.tape2voc), *options, "T.CAS",
                                      "OUT" + ext], cwd=folder, check=True, capture_output=True,
                       timeout=120)
        with open(os.path.join(folder, "OUT" + ext), "rb") as f:
            return f.read()


def converted_by_sox(data, ext):
    """`data` (a sound file) converted by sox to the format of `ext`."""
    with tempfile.TemporaryDirectory(prefix="cli_fixture_") as folder:
        source, target = os.path.join(folder, "in.voc"), os.path.join(folder, "out" + ext)
        with open(source, "wb") as f:
            f.write(data)
        subprocess.run(["sox", "-R", source, target], check=True, capture_output=True, timeout=120)
        with open(target, "rb") as f:
            return f.read()


def run_case(case, args):
    with tempfile.TemporaryDirectory(prefix="cli_") as scratch:
        for name, content in case.get("files", {}).items():
            path = os.path.join(scratch, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            if callable(content):
                made = functools.partial(made_by_tape2voc, args)
                made.sox = converted_by_sox
                content = content(made)
            if content is None:
                os.makedirs(path, exist_ok=True)
            elif isinstance(content, Sparse):
                # Only the parts take room on disk.
                with open(path, "wb") as f:
                    f.truncate(content.size)
                    for at, part in content.parts.items():
                        f.seek(at)
                        f.write(part)
            else:
                with open(path, "wb") as f:
                    f.write(content)
        for link, target in case.get("links", {}).items():
            os.link(os.path.join(scratch, target), os.path.join(scratch, link))
        for link, target in case.get("symlinks", {}).items():
            os.symlink(target, os.path.join(scratch, link))
        # A FIFO with a reader that takes all that is written to it.
        fifo_data, readers = {}, []
        for name in case.get("fifos", ()):
            path = os.path.join(scratch, name)
            os.mkfifo(path)

            def take(path=path, name=name):
                with open(path, "rb") as f:
                    fifo_data[name] = f.read()
            readers.append(threading.Thread(target=take, daemon=True))
            readers[-1].start()
        program = getattr(args, case["prog"])
        command = args.prefix + [os.path.abspath(program)] + case["args"]
        returncode, out, err = run_process(case, command, scratch)
        for reader in readers:
            reader.join(timeout=30)
        if args.windows:
            out, err = out.replace(b"\r\n", b"\n"), err.replace(b"\r\n", b"\n")
        sep = "\\" if args.windows else "/"
        problems = []
        want_status = case["status"]
        if returncode != want_status:
            problems.append(f"status {returncode}, expected {want_status}")
        left = temporaries(scratch)
        if left:
            problems.append(f"temporary files left: {left}")
        for stream, got in (("stdout", out), ("stderr", err)):
            want = case.get(stream, "")
            if callable(want):
                message = want(got.decode("latin-1"))
                if message:
                    problems.append(f"{stream}: {message}")
            else:
                want = want.replace("{sep}", sep).encode("latin-1")
                if got != want:
                    problems.append(f"{stream} {got!r}, expected {want!r}")
        if "check" in case:
            message = case["check"](scratch, out)
            if message:
                problems.append(message)
        for name, want in case.get("fifo_after", {}).items():
            got = fifo_data.get(name)
            message = "nothing was read" if got is None else want(got) if callable(want) else (
                None if got == want else f"{len(got)} bytes, expected {len(want)}")
            if message:
                problems.append(f"FIFO {name}: {message}")
        for name, want in case.get("after", {}).items():
            path = os.path.join(scratch, name)
            exists = os.path.isfile(path)
            if want is Missing:
                if os.path.exists(path):
                    problems.append(f"{name} exists, expected none")
                continue
            if not exists:
                problems.append(f"{name} missing")
                continue
            with open(path, "rb") as f:
                got = f.read()
            if callable(want):
                message = want(got)
                if message:
                    problems.append(f"{name}: {message}")
            elif got != want:
                problems.append(f"{name} holds {len(got)} bytes {got[:40]!r}..., "
                                f"expected {len(want)} bytes {want[:40]!r}...")
        return problems


def main():
    parser = programs_parser(__doc__)
    parser.add_argument("--prefix", default="", help="command to run the programs with")
    parser.add_argument("--windows", action="store_true",
                        help="the programs are Windows builds")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 1,
                        help="cases run at the same time")
    parser.add_argument("--large", action="store_true",
                        help="run the cases that read files of gigabytes (and only those)")
    parser.add_argument("pattern", nargs="?", default="", help="run the cases whose name holds this")
    args = parser.parse_args()
    args.prefix = args.prefix.split()
    platform = "windows" if args.windows else "posix"

    if args.prefix:
        # Wine's own notes would mix with the programs' standard error; its
        # first start sets up its folder, which must not happen in parallel.
        os.environ.setdefault("WINEDEBUG", "-all")
        subprocess.run(args.prefix + [os.path.abspath(args.tape2voc)], capture_output=True,
                       timeout=300)

    chosen = [c for c in CASES if args.pattern in c["name"] and c.get("large", False) == args.large]
    runnable = [c for c in chosen if c.get("only", platform) == platform
                and all(shutil.which(tool) for tool in c.get("needs", ()))
                and not (args.without_ffmpeg and c.get("ffmpeg"))]
    skipped = len(chosen) - len(runnable)
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        results = list(pool.map(lambda c: run_case(c, args), runnable))

    passed = failed = 0
    for case, problems in zip(runnable, results):
        if problems:
            failed += 1
            print(f"FAIL {case['name']}")
            for p in problems:
                print(f"     {p}")
        else:
            passed += 1
            print(f"ok   {case['name']}")
    print(f"{passed} passed, {failed} failed, {skipped} skipped")
    return 1 if failed or not passed else 0


if __name__ == "__main__":
    sys.exit(main())
