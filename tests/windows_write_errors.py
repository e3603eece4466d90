#!/usr/bin/env python3
"""vembra.exe under Wine when a write fails once the output is big (past its first
2 MiB, where a second thread writes it): the output fails after 4 MiB, by a file size
limit on the Wine process (its signal ignored) for the work file and for standard output
in filter mode, or by a pipe whose reader closes it after 4 MiB; or at its first write,
with standard output on /dev/full. Each run gives the message and status of a failed
write, ends within seconds, and leaves the message as it was.

Usage: windows_write_errors.py [--emulator CMD] EXE
Run with the Wine prefix that tests/windows_cases.sh makes (it runs this script). The last
line printed is "N passed, M failed".
"""

import os
import resource
import shlex
import signal
import subprocess
import sys
import tempfile
import threading
import time

import harness
from harness import Failure

LIMIT = 4 * 1024 * 1024
FILE_ERROR = b"\r\nError: writing output file\r\n"
STDOUT_ERROR = b"\r\nError: writing standard output\r\n"
# Some 19 MB, written as some 27 MB: far past the first 2 MiB and the limit.
BIG = harness.sample(b"\r\n") * 60000


def size_limit():
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (LIMIT, LIMIT))


def pipe_read_for(wanted):
    """A pipe whose reader takes wanted bytes and closes it: (write end, reader)."""
    r, w = os.pipe()

    def reader():
        got = 0
        while got < wanted:
            chunk = os.read(r, 65536)
            if not chunk:
                break
            got += len(chunk)
        os.close(r)

    t = threading.Thread(target=reader)
    t.start()
    return w, t


def one_run(command, emulator, d, what):
    """Runs one row in d: (what, filter mode, standard output: "pipe", "file", "full" or
    None, the setup before the run, the error text, the most bytes the output may hold)."""
    _, filter_mode, output, setup, error, most = what
    msg = os.path.join(d, "MSG.TXT")
    out_file = os.path.join(d, "OUT.TXT")
    write_end = reader = None
    stdout = subprocess.PIPE
    if output == "pipe":
        write_end, reader = pipe_read_for(LIMIT)
        stdout = write_end
    elif output == "file":
        stdout = open(out_file, "wb")
    elif output == "full":
        stdout = open("/dev/full", "wb")
    began = time.monotonic()
    try:
        with open(msg, "rb") as stdin:
            proc = subprocess.run(command + ["-" if filter_mode else "MSG.TXT"], cwd=d,
                                  stdin=stdin if filter_mode else subprocess.DEVNULL,
                                  stdout=stdout, stderr=subprocess.PIPE, preexec_fn=setup,
                                  timeout=60)
    finally:
        if write_end is not None:
            os.close(write_end)
            reader.join()
        elif output in ("file", "full"):
            stdout.close()
    took = time.monotonic() - began
    # Standard output, where it goes to the test's own file or pipe, is not looked at here:
    # status 1 with nothing on standard error is no end of vembra's either.
    harness.check_emulator(emulator, proc.returncode, proc.stdout or b"", proc.stderr)
    if proc.returncode != 3 or proc.stderr != error:
        raise Failure(f"status {proc.returncode}, {proc.stderr!r}; expected 3, {error!r}")
    if took > 20:
        raise Failure(f"the run went on for {took:.1f} s after the write error")
    written = out_file if filter_mode else os.path.join(d, "REPLY.tmp")
    if most is not None and not 2 * 1024 * 1024 < os.path.getsize(written) <= most:
        raise Failure(f"{os.path.getsize(written)} bytes written: not past the first 2 MiB, "
                      f"or past the limit")
    with open(msg, "rb") as fh:
        if fh.read() != BIG:
            raise Failure("the message changed")
    return took


def main(argv):
    emulator = ["wine"]
    rest = argv[1:]
    if len(rest) >= 2 and rest[0] == "--emulator":
        emulator, rest = shlex.split(rest[1]), rest[2:]
    if len(rest) != 1:
        return harness.usage(__doc__)
    command = emulator + [os.path.abspath(rest[0])]
    rows = [
        ("in place, a file size limit", False, None, size_limit, FILE_ERROR, LIMIT),
        ("filter, a file size limit", True, "file", size_limit, STDOUT_ERROR, LIMIT),
        ("filter, a pipe closed after 4 MiB", True, "pipe", None, STDOUT_ERROR, None),
        ("filter, on /dev/full", True, "full", None, STDOUT_ERROR, None),
    ]
    tally = harness.Tally()
    for row in rows:

        def attempt(row=row):
            with tempfile.TemporaryDirectory(prefix="vembra-write-") as d:
                with open(os.path.join(d, "MSG.TXT"), "wb") as fh:
                    fh.write(BIG)
                return one_run(command, emulator, d, row)

        try:
            took = harness.once_more(row[0], attempt)
            tally.ok(f"{row[0]}: status 3 after {took:.1f} s")
        except (Failure, OSError, subprocess.SubprocessError) as exc:
            tally.fail(row[0], exc)
    return tally.status()


if __name__ == "__main__":
    sys.exit(main(sys.argv))
