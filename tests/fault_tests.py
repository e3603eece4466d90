#!/usr/bin/env python3
"""Fault tests: vembra when the file system fails it.

Usage: fault_tests.py BINARY [NAME...]
       fault_tests.py --list

Each test sets up a failure that a case file cannot express (another user, a file size
limit, a message on another file system, a directory vembra may not write), runs vembra,
and checks the exact message, the exit status, and that the message file is byte for byte
as it was, or correctly replaced.

Tests that need another user run vembra as uid and gid 65534 when run as root; run as
anyone else they use the current user, and skip (exit status 77) where only root can set
them up. Every test runs a copy of BINARY in its own new directory, which everyone may
search, so that uid 65534 can start it wherever the build lies; a test is skipped, with
the reason, where that user still cannot reach it. With no names, every test runs; the
last line printed is "N passed, M failed, K skipped".
"""

import os
import resource
import shutil
import signal
import stat
import subprocess
import sys
import tempfile

SKIP = 77
NOBODY = 65534
SUCCESS = b" rep_vembra successful "

MESSAGE = (
    b"=" * 79 + b"\n"
    b"From: JOHN DOE                       Number: 12\n"
    b"  To: MARY SMITH                     Refer: 11\n"
    b"Subj: Lunch\n" + b"-" * 79 + b"\n"
    b"\n"
    b"JD> Shall we meet on Friday?\n"
    b"\n"
    b"See you there.\n"
)


class Skip(Exception):
    pass


class Failure(Exception):
    pass


def rewritten(binary, message):
    """What an undisturbed run makes of message."""
    with tempfile.TemporaryDirectory(prefix="vembra-fault-") as d:
        path = os.path.join(d, "MSG.TXT")
        with open(path, "wb") as fh:
            fh.write(message)
        proc = subprocess.run([binary, "MSG.TXT"], cwd=d, capture_output=True)
        if proc.returncode != 0:
            raise Failure(f"an undisturbed run failed with status {proc.returncode}")
        with open(path, "rb") as fh:
            return fh.read()


class Run:
    """One test's directories: top (searchable by everyone), the current directory cwd,
    and whatever the test makes inside; and binary, a copy of vembra in top.

    vembra runs from that copy so that another user can start it: the build directory
    may lie where only its owner may pass (a checkout under /root, a home of mode 0700).
    """

    def __init__(self, binary):
        self.top = tempfile.mkdtemp(prefix="vembra-fault-")
        os.chmod(self.top, 0o755)
        self.binary = self.copy_of(binary)
        self.cwd = self.mkdir("cwd")
        self.reach = {}

    def copy_of(self, binary):
        # A file system mounted noexec runs no copy; the build's own binary is then the
        # one to run, and another user may not reach it (see unreachable).
        if os.statvfs(self.top).f_flag & os.ST_NOEXEC:
            return binary
        d = os.path.join(self.top, "bin")
        os.mkdir(d)
        os.chmod(d, 0o755)
        path = os.path.join(d, os.path.basename(binary))
        with open(binary, "rb") as src, open(path, "xb") as dst:
            shutil.copyfileobj(src, dst)
        os.chmod(path, 0o755)
        return path

    def unreachable(self, user):
        """Why user cannot start the binary in a directory of top, or None; found out
        as that user, so that every directory above counts."""
        if user not in self.reach:
            pid = os.fork()
            if pid == 0:
                try:
                    os.setgroups([])
                    os.setgid(user)
                    os.setuid(user)
                    ok = os.access(self.binary, os.X_OK) and os.access(self.top, os.X_OK)
                    os._exit(0 if ok else 1)
                except BaseException:
                    os._exit(2)
            _, status = os.waitpid(pid, 0)
            if status == 0:
                self.reach[user] = None
            elif self.binary.startswith(self.top + os.sep):
                self.reach[user] = (f"uid {user} cannot pass through the directories above "
                                    f"{self.top}: set TMPDIR to a directory everyone may "
                                    f"search")
            else:
                self.reach[user] = (f"uid {user} cannot start {self.binary}, and no copy "
                                    f"of it can run from {self.top} (mounted noexec)")
        return self.reach[user]

    def mkdir(self, name, mode=0o777):
        path = os.path.join(self.top, name)
        os.mkdir(path)
        os.chmod(path, mode)
        return path

    def write(self, path, data, mode=0o644, owner=None):
        with open(path, "wb") as fh:
            fh.write(data)
        os.chmod(path, mode)
        if owner is not None:
            os.chown(path, owner, owner)
        return path

    def vembra(self, *args, user=None, before=None):
        """Runs vembra in cwd; user: run as that uid (and gid), which needs root, and
        which skips the test when that user cannot reach vembra."""
        if user is not None and self.unreachable(user):
            raise Skip(self.unreachable(user))

        def child():
            if before:
                before()
            if user is not None:
                os.setgroups([])
                os.setgid(user)
                os.setuid(user)

        return subprocess.run([self.binary] + list(args), cwd=self.cwd, preexec_fn=child,
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=60)

    def cleanup(self):
        for root, dirs, _ in os.walk(self.top):
            for d in dirs:
                os.chmod(os.path.join(root, d), 0o777)
        shutil.rmtree(self.top, ignore_errors=True)


def other_user():
    """The uid to run as for a permission to be refused: another user when we are root
    (root is refused nothing), else ourselves."""
    return NOBODY if os.geteuid() == 0 else None


def expect(proc, status, stderr, stdout=b""):
    if proc.returncode != status:
        raise Failure(f"exit status {proc.returncode}, expected {status}; stderr "
                      f"{proc.stderr!r}")
    if proc.stderr != stderr:
        raise Failure(f"stderr {proc.stderr!r}, expected {stderr!r}")
    if proc.stdout != stdout:
        raise Failure(f"stdout {proc.stdout!r}, expected {stdout!r}")


def expect_file(path, data, what):
    try:
        with open(path, "rb") as fh:
            got = fh.read()
    except OSError as exc:
        raise Failure(f"{what}: cannot be read ({exc})")
    if got != data:
        raise Failure(f"{what}: {len(got)} bytes that differ from the {len(data)} expected")


def expect_names(directory, names, what):
    got = sorted(os.listdir(directory))
    if got != sorted(names):
        raise Failure(f"{what} holds {got}, expected {sorted(names)}")


def expect_mode(path, mode, what):
    got = stat.S_IMODE(os.stat(path).st_mode)
    if got != mode:
        raise Failure(f"{what}: mode {got:04o}, expected {mode:04o}")


# The tests. Each takes the Run and the rewritten text of MESSAGE.


def test_current_directory_not_writable(run, new):
    """The work file cannot be created: nothing else happens."""
    msg = run.write(os.path.join(run.cwd, "MSG.TXT"), MESSAGE)
    os.chmod(run.cwd, 0o555)
    proc = run.vembra("MSG.TXT", user=other_user())
    expect(proc, 3, b"\nError: opening output file\n")
    expect_file(msg, MESSAGE, "the message")
    expect_names(run.cwd, ["MSG.TXT"], "the current directory")


def test_file_size_limit(run, new):
    """A write error in the middle of the work file (a file size limit, with the signal
    it raises ignored): the message is untouched."""
    big = MESSAGE * 4000  # over 64 KiB of output, so the limit strikes between writes
    msg = run.write(os.path.join(run.cwd, "MSG.TXT"), big)
    limit = 100000

    def limited():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

    proc = run.vembra("MSG.TXT", before=limited)
    expect(proc, 3, b"\nError: writing output file\n")
    expect_file(msg, big, "the message")
    if os.path.getsize(os.path.join(run.cwd, "REPLY.tmp")) > limit:
        raise Failure("the work file grew past the limit")


def test_message_directory_not_writable(run, new):
    """The replacement fails in every way (the message's directory may not be written):
    the message as it was, the new text in the work file, which can be written again."""
    d = run.mkdir("mail", 0o755)
    msg = run.write(os.path.join(d, "MSG.TXT"), MESSAGE, mode=0o444)
    os.chmod(d, 0o555)
    arg = os.path.join(d, "MSG.TXT")
    proc = run.vembra(arg, user=other_user())
    expect(proc, 3, f"\nError: cannot replace {arg}; the new text is in REPLY.tmp\n".encode())
    expect_file(msg, MESSAGE, "the message")
    expect_mode(msg, 0o444, "the message")
    expect_names(d, ["MSG.TXT"], "the message's directory")
    work = os.path.join(run.cwd, "REPLY.tmp")
    expect_file(work, new, "the work file")
    if not os.stat(work).st_mode & stat.S_IWUSR:
        raise Failure("the work file left behind cannot be written")
    # The next run can write the work file again.
    proc = run.vembra(arg, user=other_user())
    expect(proc, 3, f"\nError: cannot replace {arg}; the new text is in REPLY.tmp\n".encode())


def test_message_in_sticky_directory(run, new):
    """The replacement fails at its last step: a copy can be made beside the message (a
    sticky directory that everyone may write) but not renamed over another user's file.
    Nothing is left beside the message."""
    if os.geteuid() != 0:
        raise Skip("only root can give the message to another user")
    d = run.mkdir("shared", 0o1777)
    msg = run.write(os.path.join(d, "MSG.TXT"), MESSAGE, mode=0o644)  # root's file
    arg = os.path.join(d, "MSG.TXT")
    proc = run.vembra(arg, user=NOBODY)
    expect(proc, 3, f"\nError: cannot replace {arg}; the new text is in REPLY.tmp\n".encode())
    expect_file(msg, MESSAGE, "the message")
    expect_names(d, ["MSG.TXT"], "the message's directory")
    expect_file(os.path.join(run.cwd, "REPLY.tmp"), new, "the work file")


def test_message_under_proc(run, new):
    """The replacement fails in every way for anyone, root too: a file of the kernel's
    own file system can be neither renamed over nor written beside."""
    arg = "/proc/version"
    if not os.path.isfile(arg):
        raise Skip("no /proc/version here")
    with open(arg, "rb") as fh:
        before = fh.read()
    proc = run.vembra(arg)
    expect(proc, 3, f"\nError: cannot replace {arg}; the new text is in REPLY.tmp\n".encode())
    expect_file(arg, before, "the message")
    expect_file(os.path.join(run.cwd, "REPLY.tmp"), rewritten(run.binary, before),
                "the work file")


def test_other_file_system(run, new):
    """The message on another file system than the current directory: the text is copied
    across, the message replaced with its permission bits, and no work file remains."""
    shm = "/dev/shm"
    if not os.path.isdir(shm) or os.stat(shm).st_dev == os.stat(run.cwd).st_dev:
        raise Skip("/dev/shm is missing or not another file system here")
    d = tempfile.mkdtemp(prefix="vembra-fault-", dir=shm)
    try:
        msg = run.write(os.path.join(d, "MSG.TXT"), MESSAGE, mode=0o640)
        proc = run.vembra(msg)
        expect(proc, 0, b"", SUCCESS)
        expect_file(msg, new, "the message")
        expect_mode(msg, 0o640, "the message")
        expect_names(d, ["MSG.TXT"], "the message's directory")
        expect_names(run.cwd, [], "the current directory")
    finally:
        shutil.rmtree(d, ignore_errors=True)


def test_permission_bits_survive(run, new):
    """The replaced message keeps its permission bits, whatever the umask."""
    old = os.umask(0o077)
    try:
        for mode in (0o600, 0o640, 0o604, 0o444, 0o755, 0o666):
            msg = os.path.join(run.cwd, "MSG.TXT")
            if os.path.exists(msg):
                os.unlink(msg)
            run.write(msg, MESSAGE, mode=mode)
            proc = run.vembra("MSG.TXT")
            expect(proc, 0, b"", SUCCESS)
            expect_file(msg, new, f"the message of mode {mode:04o}")
            expect_mode(msg, mode, f"the message of mode {mode:04o}")
            expect_names(run.cwd, ["MSG.TXT"], "the current directory")
    finally:
        os.umask(old)


def test_work_file_of_another_owner(run, new):
    """A work file left by another user, which this user may write but not chmod: the
    message still keeps its own permission bits and owner."""
    if os.geteuid() != 0:
        raise Skip("only root can leave a work file of another user")
    run.write(os.path.join(run.cwd, "REPLY.tmp"), b"an old work file\n", mode=0o666)  # root's
    msg = run.write(os.path.join(run.cwd, "MSG.TXT"), MESSAGE, mode=0o640, owner=NOBODY)
    proc = run.vembra("MSG.TXT", user=NOBODY)
    expect(proc, 0, b"", SUCCESS)
    expect_file(msg, new, "the message")
    expect_mode(msg, 0o640, "the message")
    if os.stat(msg).st_uid != NOBODY:
        raise Failure("the message changed owner")
    expect_names(run.cwd, ["MSG.TXT"], "the current directory")


TESTS = {
    name[len("test_"):].replace("_", "-"): fn
    for name, fn in sorted(globals().items())
    if name.startswith("test_")
}


def main(argv):
    if argv[1:] == ["--list"]:
        print(";".join(TESTS))
        return 0
    if len(argv) < 2:
        sys.stderr.write(__doc__)
        return 2
    binary = os.path.abspath(argv[1])
    names = argv[2:] or list(TESTS)
    new = rewritten(binary, MESSAGE)
    passed = failed = skipped = 0
    for name in names:
        run = Run(binary)
        try:
            TESTS[name](run, new)
            passed += 1
            print(f"ok   {name}")
        except Skip as exc:
            skipped += 1
            print(f"skip {name}: {exc}")
        except (Failure, OSError, subprocess.SubprocessError) as exc:
            failed += 1
            print(f"FAIL {name}: {exc}")
        finally:
            run.cleanup()
    print(f"{passed} passed, {failed} failed, {skipped} skipped")
    if failed:
        return 1
    return SKIP if skipped and not passed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
