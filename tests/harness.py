"""What the test scripts share: the sample message, the success text, an undisturbed run of
vembra in a fresh directory, a run that the emulator ended and its second try, the
other-file-system probe, the skip status, and the tally
that ends every script with one line "N passed, M failed[, K skipped]".

Portable: the case runner and the concurrency test import it on Windows and under Wine.
"""

import contextlib
import os
import shutil
import subprocess
import sys
import tempfile

SUCCESS = b" rep_vembra successful "
# ctest's SKIP_RETURN_CODE for every script.
SKIP = 77
TIMEOUT = 60
OTHER_FILE_SYSTEM = "/dev/shm"
NO_OTHER_FILE_SYSTEM = "/dev/shm is missing or not another file system here"


class Skip(Exception):
    pass


class Failure(Exception):
    pass


class EmulatorEnded(Failure):
    """A run that the emulator, not vembra, ended (check_emulator)."""


def check_emulator(emulator, status, out, err):
    """Raises EmulatorEnded for a run under an emulator that ended with status 1 and wrote
    nothing at all. vembra's status 1 always comes with a message on standard error (the
    usage, or -p given standard input); yet now and then, about once in two thousand runs
    and at any point of a series, Wine ends vembra.exe with status 1 and no output, whether
    or not it had rewritten the file (seen in CI on the first case, and here in the middle
    of the cases; never in 4,000 runs of one case in a loop, nor on POSIX)."""
    if emulator and status == 1 and out == b"" and err == b"":
        raise EmulatorEnded(f"{' '.join(emulator)} ended a run with status 1 and no output")


def once_more(what, attempt):
    """What attempt() returns; where the emulator ended a run in it, attempt() once more,
    from its start, with a note. A second such end is raised."""
    try:
        return attempt()
    except EmulatorEnded as exc:
        print(f"note {what}: {exc}; it runs once more")
    try:
        return attempt()
    except EmulatorEnded as exc:
        raise EmulatorEnded(f"{exc}, twice") from None


def header(subject="Lunch", eol=b"\n", board=False):
    """The header block the reader writes above a quoted message from John Doe to Mary
    Smith; board: with the board's name and the date as well."""
    lines = ["=" * 79]
    if board:
        lines += [" BBS: THE BOARD", "Date: 12-22-93  14:02"]
    lines += [
        "From: JOHN DOE" + " " * 23 + "Number: 12",
        "  To: MARY SMITH" + " " * 21 + "Refer: 11",
        "Subj: " + subject,
        "-" * 79,
        "",
    ]
    return "".join(line + eol.decode() for line in lines).encode("ascii")


def sample(eol=b"\n"):
    """A short reply with one quoted line: one frame, and text of its own."""
    return header(eol=eol) + eol.join([b"JD> Shall we meet on Friday?", b"", b"See you there.", b""])


def expect_success(proc, what="an undisturbed run"):
    """A finished run must have rewritten its message: status 0, the success text and
    nothing on standard error."""
    if proc.returncode != 0 or proc.stdout != SUCCESS or proc.stderr:
        raise Failure(f"{what} failed: status {proc.returncode}, stdout {proc.stdout!r}, "
                      f"stderr {proc.stderr.decode(errors='replace')!r}")


def rewrite(command, data, name="MSG.TXT", args=(), env=None, timeout=TIMEOUT, emulator=()):
    """What an undisturbed run of command (vembra, or emulator's command and vembra) with
    args makes of data as the file name, in a fresh directory of its own; a run that the
    emulator ended runs once more."""
    what = "an undisturbed run of vembra " + " ".join([*args, name])

    def attempt():
        with tempfile.TemporaryDirectory(prefix="vembra-") as d:
            path = os.path.join(d, name)
            with open(path, "wb") as fh:
                fh.write(data)
            proc = subprocess.run(list(command) + list(args) + [name], cwd=d, env=env,
                                  stdin=subprocess.DEVNULL, capture_output=True,
                                  timeout=timeout)
            check_emulator(emulator, proc.returncode, proc.stdout, proc.stderr)
            expect_success(proc, what)
            with open(path, "rb") as fh:
                return fh.read()

    return once_more(what, attempt)


@contextlib.contextmanager
def other_file_system(near):
    """A new directory on another file system than near's (a tmpfs, where the text must be
    copied across), removed afterwards; None where there is none."""
    top = OTHER_FILE_SYSTEM
    if (not os.path.isdir(top) or not os.access(top, os.W_OK)
            or os.stat(top).st_dev == os.stat(near).st_dev):
        yield None
        return
    d = tempfile.mkdtemp(prefix="vembra-", dir=top)
    try:
        yield d
    finally:
        shutil.rmtree(d, ignore_errors=True)


def usage(doc):
    """The script's usage text on standard error, and the exit status of a wrong call."""
    sys.stderr.write(doc)
    return 2


class Tally:
    """Counts and prints what passed, failed and was skipped; status() prints the last line
    and gives the exit status: 1 when anything failed, SKIP when nothing ran but skipped
    items, 1 when nothing ran at all."""

    def __init__(self):
        self.passed = self.failed = self.skipped = 0

    def ok(self, name):
        self.passed += 1
        print(f"ok   {name}")

    def fail(self, name, why=None):
        self.failed += 1
        print(f"FAIL {name}" + (f": {why}" if why else ""))

    def skip(self, name, why):
        self.skipped += 1
        print(f"skip {name}: {why}")

    def run(self, name, check, *args):
        """Runs check(*args): passed when it returns (what it returns, if anything, is
        printed after the name), skipped on Skip, failed on Failure or on an error of the
        system or of a child process."""
        try:
            said = check(*args)
        except Skip as exc:
            self.skip(name, exc)
        except (Failure, OSError, subprocess.SubprocessError) as exc:
            self.fail(name, exc)
        else:
            self.ok(f"{name}: {said}" if said else name)

    def status(self):
        print(f"{self.passed} passed, {self.failed} failed"
              + (f", {self.skipped} skipped" if self.skipped else ""))
        sys.stdout.flush()
        if self.failed:
            return 1
        if not self.passed:
            return SKIP if self.skipped else 1
        return 0
