#!/usr/bin/env python3
"""A second run of vembra.exe under Wine while another program holds REPLY.tmp open for
writing: a command prompt whose output goes to REPLY.tmp, kept open by ping's pauses.
vembra opens its work file shared with no other writer, so the run waits: it goes on with
the file once the holder lets it go, and gives up after 10 seconds, touching nothing.

Usage: windows_second_run.py [--emulator CMD] EXE
Run with the Wine prefix that tests/windows_cases.sh makes (it runs this script). The last
line printed is "N passed, M failed".
"""

import os
import shlex
import subprocess
import sys
import tempfile
import time

import harness
from harness import SUCCESS, Failure

IN_USE = b"\r\nError: REPLY.tmp is in use by another run\r\n"
MESSAGE = harness.sample(b"\r\n")


def run(command, cwd):
    began = time.monotonic()
    proc = subprocess.run(command + ["MSG.TXT"], cwd=cwd, stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=60)
    return proc, time.monotonic() - began


def held_run(emulator, exe, seconds, d):
    """Runs vembra in d while a command prompt holds REPLY.tmp for about seconds."""
    holder = subprocess.Popen(
        emulator + ["cmd", "/c", f"ping -n {seconds + 1} 127.0.0.1 > REPLY.tmp"], cwd=d,
        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    work = os.path.join(d, "REPLY.tmp")
    deadline = time.monotonic() + 20
    # The command prompt creates the file and holds it until ping ends (ping writes its
    # text only then).
    while not os.path.exists(work):
        if time.monotonic() > deadline or holder.poll() is not None:
            holder.kill()
            raise Failure("the holder did not open REPLY.tmp")
        time.sleep(0.05)
    try:
        return run(emulator + [exe], d)
    finally:
        holder.wait(timeout=60)


def held_case(emulator, exe, seconds, new):
    """A held run in a directory of its own, checked; new is what an undisturbed run
    makes of the message. Before 10 seconds the run goes on once the holder lets go;
    after them it gives up, and the holder's file and the message are as they were."""
    with tempfile.TemporaryDirectory(prefix="vembra-second-") as d:
        msg = os.path.join(d, "MSG.TXT")
        with open(msg, "wb") as fh:
            fh.write(MESSAGE)
        proc, took = held_run(emulator, exe, seconds, d)
        harness.check_emulator(emulator, proc.returncode, proc.stdout, proc.stderr)
        with open(msg, "rb") as fh:
            got = fh.read()
        names = sorted(os.listdir(d))
        if seconds < 10:
            if proc.returncode != 0 or proc.stdout != SUCCESS or proc.stderr:
                raise Failure(f"status {proc.returncode}, {proc.stderr!r}")
            if got != new or names != ["MSG.TXT"]:
                raise Failure(f"the message is not rewritten, or {names} are left")
            if took < 1:
                raise Failure(f"the run did not wait for the holder ({took:.1f} s)")
        else:
            if proc.returncode != 3 or proc.stderr != IN_USE:
                raise Failure(f"status {proc.returncode}, {proc.stderr!r}")
            if not 9.5 <= took <= 30:
                raise Failure(f"the run gave up after {took:.1f} s")
            with open(os.path.join(d, "REPLY.tmp"), "rb") as fh:
                held = fh.read()
            if got != MESSAGE:
                raise Failure("the message changed")
            if b"JD>" in held or b"John" in held or b"Pinging" not in held:
                raise Failure("the holder's file holds more than the holder's text")
        return proc, took


def main(argv):
    emulator = ["wine"]
    rest = argv[1:]
    if len(rest) >= 2 and rest[0] == "--emulator":
        emulator, rest = shlex.split(rest[1]), rest[2:]
    if len(rest) != 1:
        return harness.usage(__doc__)
    exe = os.path.abspath(rest[0])
    tally = harness.Tally()
    try:
        new = harness.rewrite(emulator + [exe], MESSAGE, emulator=emulator)
        if new == MESSAGE:
            raise Failure("the message is not changed by vembra")
    except (Failure, OSError, subprocess.SubprocessError) as exc:
        tally.fail("an undisturbed run", exc)
        return tally.status()
    for what, seconds in (("held for 2 seconds", 2), ("held for 13 seconds", 13)):
        try:
            proc, took = harness.once_more(
                what, lambda seconds=seconds: held_case(emulator, exe, seconds, new))
            tally.ok(f"{what}: status {proc.returncode} after {took:.1f} s")
        except (Failure, OSError, subprocess.SubprocessError) as exc:
            tally.fail(what, exc)
    return tally.status()


if __name__ == "__main__":
    sys.exit(main(sys.argv))
