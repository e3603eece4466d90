#!/usr/bin/env python3
"""Work files planted or left behind, against vembra.exe under Wine, run as a user who is
not root: a REPLY.tmp that is a symbolic link leading nowhere, one leading to another file
of the user's, a read-only REPLY.tmp of the user's own, and (where this runs as root) files
of another user as REPLY.tmp. Every run must end within LIMIT seconds, leave every file
but the message as it was, and the message either as it was or rewritten, as each row
says. A run in a directory reached through a symbolic link must still rewrite its message.

Usage: windows_work_file.py EXE

Wine's server does the opens with the rights of the user who runs it: as root a read-only
file stops nothing, so the runs are never made as root. Run as root, this script makes the
runs as the user vembra-wine (created with useradd when there is none, and removed again
at the end), in a Wine prefix of that user's that it makes; root's own files stand for
another user's. Run as anyone else, the runs are that user's, in the Wine prefix of the
environment (WINEPREFIX, as tests/wine_prefix.sh makes it), and the rows that need
another user's file are skipped. The last line printed is "N passed, M failed" (",
K skipped" follows when rows were skipped).
"""

import functools
import os
import pwd
import shutil
import subprocess
import sys
import tempfile
import time

import harness
from harness import SUCCESS, Failure, Skip

USER = "vembra-wine"
NOT_YOURS = b"\r\nError: REPLY.tmp is not a plain file of yours\r\n"
MESSAGE = harness.sample(b"\r\n")
OUTSIDE = b"a file of the user's own, outside the message's directory\r\n"
LEFTOVER = b"the text an earlier run left behind\r\n"
# A run waits 10 seconds at most for a work file; Wine's start takes a second or two more.
LIMIT = 20
TIMEOUT = 60
# A run still going by then is stopped (it would otherwise go on for ever).
RUN_TIMEOUT = 30


class Runner:
    """Runs vembra.exe under Wine as the user who is not root, in a directory."""

    def __init__(self, exe, top):
        self.top = top
        self.exe = os.path.join(top, "vembra.exe")
        shutil.copy(exe, self.exe)
        os.chmod(self.exe, 0o755)
        self.as_root = os.geteuid() == 0
        self.created_user = False
        self.env = dict(os.environ)
        for name in ("DISPLAY", "WAYLAND_DISPLAY"):
            self.env.pop(name, None)
        if not self.as_root:
            self.uid, self.gid = os.getuid(), os.getgid()
            return
        try:
            entry = pwd.getpwnam(USER)
        except KeyError:
            subprocess.run(["useradd", "--system", "--no-create-home", "--home-dir", "/nonexistent",
                            "--shell", "/usr/sbin/nologin", USER], check=True)
            self.created_user = True
            entry = pwd.getpwnam(USER)
        self.uid, self.gid = entry.pw_uid, entry.pw_gid
        # Wine takes only a prefix that its user owns, and keeps its settings in the home.
        home = os.path.join(top, "home")
        os.mkdir(home)
        os.chown(home, self.uid, self.gid)
        self.env.update(HOME=home, USER=USER, LOGNAME=USER, WINEDEBUG="-all",
                        WINEPREFIX=os.path.join(home, "prefix"),
                        WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d")
        self.own(self.env["WINEPREFIX"], directory=True)
        self.command(["wineserver", "-p"], capture=False)
        self.command(["wineboot", "-i"], capture=False)

    def own(self, path, directory=False, data=None, mode=None):
        """Makes path (a directory, or a file holding data) as the user running vembra."""
        if directory:
            os.mkdir(path)
        else:
            with open(path, "wb") as fh:
                fh.write(data)
        if self.as_root:
            os.chown(path, self.uid, self.gid)
        if mode is not None:
            os.chmod(path, mode)

    def command(self, argv, cwd=None, capture=True, timeout=TIMEOUT):
        """Runs argv as the user; a command whose output is not captured (the Wine server,
        which stays, would hold the pipes open) must end with status 0."""
        extra = {"user": self.uid, "group": self.gid, "extra_groups": []} if self.as_root else {}
        if capture:
            return subprocess.run(argv, cwd=cwd or self.top, env=self.env,
                                  stdin=subprocess.DEVNULL, capture_output=True,
                                  timeout=timeout, **extra)
        return subprocess.run(argv, cwd=self.top, env=self.env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              timeout=TIMEOUT, check=True, **extra)

    def vembra(self, cwd):
        """Status, standard output, standard error and the seconds the run took."""
        began = time.monotonic()
        try:
            proc = self.command(["wine", self.exe, "MSG.TXT"], cwd=cwd, timeout=RUN_TIMEOUT)
        except subprocess.TimeoutExpired:
            raise Failure(f"the run did not end in {RUN_TIMEOUT} s")
        harness.check_emulator(["wine"], proc.returncode, proc.stdout, proc.stderr)
        return proc.returncode, proc.stdout, proc.stderr, time.monotonic() - began

    def close(self):
        if self.as_root:
            # The server and the prefix's services end before the user is removed.
            for argv in (["wineserver", "-k"], ["wineserver", "-w"]):
                subprocess.run(argv, env=self.env, user=self.uid, group=self.gid,
                               extra_groups=[], check=False, timeout=TIMEOUT)
            if self.created_user:
                subprocess.run(["userdel", USER], check=False)


# The rows: what is put in the message's directory d (outside: another directory of the
# user's), and what the run must do. A setup returns the files it made, with their
# bytes (None for a link); each must be there as it was afterwards.
def dangling_link(runner, d, outside):
    os.symlink(os.path.join(outside, "nowhere.txt"), os.path.join(d, "REPLY.tmp"))
    return {"REPLY.tmp": None}


def link_to_file(runner, d, outside):
    runner.own(os.path.join(outside, "profile"), data=OUTSIDE)
    os.symlink(os.path.join(outside, "profile"), os.path.join(d, "REPLY.tmp"))
    return {"REPLY.tmp": None}


def read_only_leftover(runner, d, outside):
    runner.own(os.path.join(d, "REPLY.tmp"), data=LEFTOVER, mode=0o444)
    return {}


def others_file(mode):
    def setup(runner, d, outside):
        if not runner.as_root:
            raise Skip("only root can make another user's file")
        with open(os.path.join(d, "REPLY.tmp"), "wb") as fh:
            fh.write(LEFTOVER)
        os.chmod(os.path.join(d, "REPLY.tmp"), mode)
        return {"REPLY.tmp": LEFTOVER}
    return setup


ROWS = [
    # name, setup, status, standard error, whether the message is rewritten
    ("a link that leads nowhere", dangling_link, 3, NOT_YOURS, False),
    ("a link to another file of the user's", link_to_file, 3, NOT_YOURS, False),
    ("a read-only leftover of the user's own", read_only_leftover, 0, b"", True),
    ("a read-only leftover of another user's", others_file(0o444), 3, NOT_YOURS, False),
    ("another user's file that anyone may write", others_file(0o666), 3, NOT_YOURS, False),
]


def listing(path):
    """Every name in path, with the bytes of the plain files (None for anything else)."""
    found = {}
    for name in os.listdir(path):
        full = os.path.join(path, name)
        if os.path.isfile(full) and not os.path.islink(full):
            with open(full, "rb") as fh:
                found[name] = fh.read()
        else:
            found[name] = None
    return found


def new_base(top, name):
    """A new directory in top for one check: name, or name and a number where a try of the
    check before (one that Wine ended) left that one."""
    path, n = os.path.join(top, name), 1
    while os.path.lexists(path):
        n += 1
        path = os.path.join(top, f"{name}.{n}")
    os.mkdir(path)
    return path


def one_row(runner, new, number, setup, status, stderr, rewritten):
    base = new_base(runner.top, f"row{number}")
    d, outside = os.path.join(base, "board"), os.path.join(base, "home")
    runner.own(d, directory=True)
    runner.own(outside, directory=True)
    runner.own(os.path.join(d, "MSG.TXT"), data=MESSAGE)
    kept = setup(runner, d, outside)
    outside_before = listing(outside)
    got_status, out, err, took = runner.vembra(d)
    problems = []
    if got_status != status or err != stderr:
        problems.append(f"status {got_status}, stderr {err!r}")
    if out != (SUCCESS if status == 0 else b""):
        problems.append(f"stdout {out!r}")
    if took > LIMIT:
        problems.append(f"the run took {took:.1f} s")
    if listing(outside) != outside_before:
        problems.append(f"the other directory changed: {sorted(listing(outside))}")
    expected = dict(kept, **{"MSG.TXT": new if rewritten else MESSAGE})
    after = listing(d)
    if after != expected:
        wrong = sorted(n for n in set(after) | set(expected) if after.get(n, 0) != expected.get(n, 0))
        problems.append(f"in the message's directory, {', '.join(wrong)} not as expected")
    if problems:
        raise Failure("; ".join(problems))
    return f"status {got_status} after {took:.1f} s"


def through_link(runner, new):
    """A directory reached through a symbolic link is no planted work file."""
    base = new_base(runner.top, "link")
    real = os.path.join(base, "real")
    runner.own(real, directory=True)
    runner.own(os.path.join(real, "MSG.TXT"), data=MESSAGE)
    os.symlink(real, os.path.join(base, "via"))
    status, out, err, took = runner.vembra(os.path.join(base, "via"))
    if status != 0 or out != SUCCESS or err:
        raise Failure(f"status {status}, stderr {err!r}")
    if listing(real) != {"MSG.TXT": new}:
        raise Failure(f"{sorted(listing(real))} in the directory, or the message not rewritten")
    return f"status 0 after {took:.1f} s"


def undisturbed(runner):
    """What a run makes of the message with no work file in its way."""
    plain = os.path.join(new_base(runner.top, "plain"), "board")
    runner.own(plain, directory=True)
    runner.own(os.path.join(plain, "MSG.TXT"), data=MESSAGE)
    status, out, err, _ = runner.vembra(plain)
    with open(os.path.join(plain, "MSG.TXT"), "rb") as fh:
        new = fh.read()
    if status != 0 or out != SUCCESS or err or new == MESSAGE:
        raise Failure(f"an undisturbed run: status {status}, stderr {err!r}")
    return new


def main(argv):
    if len(argv) != 2:
        return harness.usage(__doc__)
    tally = harness.Tally()
    top = tempfile.mkdtemp(prefix="vembra-wine-work-")
    os.chmod(top, 0o755)
    runner = None
    try:
        runner = Runner(os.path.abspath(argv[1]), top)
        new = harness.once_more("an undisturbed run", functools.partial(undisturbed, runner))
        for number, (name, *row) in enumerate(ROWS):
            tally.run(name, harness.once_more, name,
                      functools.partial(one_row, runner, new, number, *row))
        what = "a directory reached through a link"
        tally.run(what, harness.once_more, what, functools.partial(through_link, runner, new))
    except (Failure, OSError, subprocess.SubprocessError) as exc:
        tally.fail("setting up", exc)
    finally:
        if runner is not None:
            runner.close()
        shutil.rmtree(top, ignore_errors=True)
    return tally.status()


if __name__ == "__main__":
    sys.exit(main(sys.argv))
