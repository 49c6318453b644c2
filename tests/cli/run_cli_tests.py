#!/usr/bin/env python3
"""Command-line tests of tape2voc and voc2tape.

Each case runs one of the built programs in a fresh scratch folder, with the
files it sets up there, and compares the exit status, standard output,
standard error and the files left behind with what is expected.

    run_cli_tests.py --tape2voc build/tape2voc --voc2tape build/voc2tape
    run_cli_tests.py --prefix wine --windows --tape2voc x.exe --voc2tape y.exe
"""
import concurrent.futures
import os
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from voclib import programs_parser  # noqa: E402
from cases import CASES, Missing  # noqa: E402


def run_case(case, args):
    with tempfile.TemporaryDirectory(prefix="cli_") as scratch:
        for name, content in case.get("files", {}).items():
            path = os.path.join(scratch, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            if content is None:
                os.makedirs(path, exist_ok=True)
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
        proc = subprocess.run(command, cwd=scratch, input=case.get("stdin", b""),
                              capture_output=True, timeout=120)
        for reader in readers:
            reader.join(timeout=30)
        out, err = proc.stdout, proc.stderr
        if args.windows:
            out, err = out.replace(b"\r\n", b"\n"), err.replace(b"\r\n", b"\n")
        sep = "\\" if args.windows else "/"
        problems = []
        want_status = case["status"]
        if proc.returncode != want_status:
            problems.append(f"status {proc.returncode}, expected {want_status}")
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

    chosen = [c for c in CASES if args.pattern in c["name"]]
    runnable = [c for c in chosen if c.get("only", platform) == platform]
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
