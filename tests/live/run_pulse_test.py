#!/usr/bin/env python3
"""voc2tape reading a sound server as a cassette plays into it.

A PulseAudio server of its own (a private runtime folder, a null sink named
"tape") is started; paplay plays a side of two programs made by tape2voc
into the sink, in real time, while parec records the sink's monitor and
sox gives it a WAV header on its way into voc2tape:

    parec -d tape.monitor | sox -t raw ... - -t wav - | voc2tape - GAME

Once both tapes are renamed into place, parec is stopped, voc2tape sees the
end of its input, and the tapes must be those of the side read from its
file. Every wait is for what the programs do, with a limit against a hang.
Where no server can be started here (not installed, no permission), the
test is skipped: exit status 77.

    run_pulse_test.py --tape2voc build/tape2voc --voc2tape build/voc2tape
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from run_live_tests import LIMIT, Side, file_route, tapes_in, temporaries, wait_for  # noqa: E402
from voclib import programs_parser  # noqa: E402

SKIP = 77


def skip(why):
    print("skip the sound server (%s)" % why)
    return SKIP


def main():
    args = programs_parser(__doc__).parse_args()
    t2v, v2t = os.path.abspath(args.tape2voc), os.path.abspath(args.voc2tape)
    for tool in ("pulseaudio", "pactl", "parec", "paplay", "sox"):
        if not shutil.which(tool):
            return skip(tool + " is not installed")
    scratch = tempfile.mkdtemp(prefix="pulse_")
    env = dict(os.environ, XDG_RUNTIME_DIR=os.path.join(scratch, "run"), HOME=os.path.join(scratch, "home"),
               PULSE_SERVER="unix:" + os.path.join(scratch, "run", "pulse", "native"))
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
    os.makedirs(env["HOME"])
    log_path = os.path.join(scratch, "server.log")
    log = open(log_path, "wb")
    server = subprocess.Popen(["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
                               "--use-pid-file=no", "--load=module-native-protocol-unix",
                               "--load=module-null-sink sink_name=tape", "--log-target=stderr"],
                              env=env, stdout=subprocess.DEVNULL, stderr=log)
    log.close()
    chain = []
    try:
        up = wait_for(lambda: subprocess.run(["pactl", "info"], env=env, capture_output=True).returncode == 0,
                      server)
        if not up:
            with open(log_path, "rb") as f:
                err = f.read().decode(errors="replace")
            return skip("the server does not start: " + (err.strip().splitlines() or ["no answer"])[-1])
        side = Side(scratch, t2v, (300, 200), gap_seconds=3, lead_seconds=1)
        status, want = file_route(v2t, side.path, os.path.join(scratch, "file"))
        out = os.path.join(scratch, "live")
        os.makedirs(out)
        parec = subprocess.Popen(["parec", "-d", "tape.monitor", "--format=s16le", "--rate=44100",
                                  "--channels=2"], env=env, stdout=subprocess.PIPE)
        to_wav = subprocess.Popen(["sox", "-t", "raw", "-r", "44100", "-e", "signed", "-b", "16", "-c", "2", "-",
                                   "-t", "wav", "-"], stdin=parec.stdout, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL)
        parec.stdout.close()
        v2t_run = subprocess.Popen([v2t, "-q", "-f", "-", os.path.join(out, "GAME")], stdin=to_wav.stdout,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        to_wav.stdout.close()
        chain = [parec, to_wav, v2t_run]
        # The side is played once parec records the monitor.
        recording = wait_for(lambda: b"parec" in subprocess.run(
            ["pactl", "list", "source-outputs"], env=env, capture_output=True).stdout, parec)
        played = subprocess.run(["paplay", "-d", "tape", side.path], env=env, capture_output=True,
                                timeout=LIMIT)
        both = wait_for(lambda: all(os.path.exists(os.path.join(out, n)) for n in want), v2t_run)
        parec.send_signal(signal.SIGTERM)
        v2t_out, v2t_err = v2t_run.communicate(timeout=LIMIT)
        to_wav.wait(timeout=LIMIT)
        parec.wait(timeout=LIMIT)
        tapes = tapes_in(out)
        ok = (recording and status == 0 and played.returncode == 0 and both and v2t_run.returncode == 0 and tapes == want
              and len(want) == 2 and not temporaries(out))
        print(("ok   " if ok else "FAIL ") + "paplay into a null sink, parec of its monitor into voc2tape: "
              "the tapes of the file" +
              ("" if ok else ": recording %s, file %d, paplay %d %r, both %s, voc2tape %s %r, %s against %s" %
               (recording, status, played.returncode, played.stderr[-200:], both, v2t_run.returncode, v2t_err[-300:],
                sorted(tapes), sorted(want))))
        return 0 if ok else 1
    finally:
        for p in chain:
            if p.poll() is None:
                p.kill()
                p.wait()
        if server.poll() is None:
            server.terminate()
            try:
                server.wait(timeout=30)
            except subprocess.TimeoutExpired:
                server.kill()
                server.wait()
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
