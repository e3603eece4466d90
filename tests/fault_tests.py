#!/usr/bin/env python3
"""Fault tests: vembra when the file system fails it, or another hand interferes.

Usage: fault_tests.py BINARY [NAME...]
       fault_tests.py --list

Each test sets up a failure that a case file cannot express (another user, a file size
limit, a message on another file system, a directory vembra may not write, a FIFO, a
socket or a device, another run's lock, a signal, a failing standard output), runs
vembra, and checks the exact message, the exit status, and that the message file is byte
for byte as it was, or correctly replaced.

Tests that need another user run vembra as uid and gid 65534 when run as root; run as
anyone else they use the current user, and skip (exit status 77) where only root can set
them up. Every test runs a copy of BINARY in its own new directory, which everyone may
search, so that uid 65534 can start it wherever the build lies; a test is skipped, with
the reason, where that user still cannot reach it. Rows with a device node are left out
where no node can be made, and the full file system is a file size limit where no tmpfs
can be mounted. With no names, every test runs; the last line printed is "N passed, M
failed" (", K skipped" follows when tests were skipped).
"""

import ctypes
import fcntl
import os
import resource
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import threading
import time

import harness
from harness import SUCCESS, Failure, Skip

NOBODY = 65534
NOT_YOURS = b"\nError: REPLY.tmp is not a plain file of yours\n"
IN_USE = b"\nError: REPLY.tmp is in use by another run\n"

MESSAGE = harness.sample()


def rewritten(binary, message):
    """What an undisturbed run makes of message."""
    return harness.rewrite([binary], message)


def counts_coverage(binary):
    """Whether binary is built with gcov's counters: it holds the names of their files."""
    with open(binary, "rb") as fh:
        return b".gcda" in fh.read()


# Where the coverage counters of the runs as another user are kept for tools/coverage,
# which adds them to the build's own: such a run may not write those in the build tree.
OTHER_USERS_COUNTERS = os.environ.get("VEMBRA_OTHER_USERS_COUNTERS")


def become(user):
    """Turns this process into uid and gid user, with no other groups (needs root)."""
    os.setgroups([])
    os.setgid(user)
    os.setuid(user)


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
        self.counters = None
        if OTHER_USERS_COUNTERS and counts_coverage(self.binary):
            # Beside top, not in it: the tests compare what is in top before and after.
            self.counters = tempfile.mkdtemp(prefix="vembra-counters-")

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
        if user not in self.reach and self.counters is None and counts_coverage(self.binary):
            # Such a run writes its counters into the build tree as it ends, which another
            # user may not do: it would say so on standard error, and its counts are lost.
            self.reach[user] = (f"{self.binary} is built for coverage: run as uid {user} "
                                f"it cannot write its counters (VEMBRA_OTHER_USERS_COUNTERS "
                                f"names where they may go)")
        if user not in self.reach:
            pid = os.fork()
            if pid == 0:
                try:
                    become(user)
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

    def clear(self):
        """Empties the current directory."""
        for name in os.listdir(self.cwd):
            os.unlink(os.path.join(self.cwd, name))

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

    def become(self, user):
        """become(user), and a coverage build's counters then go to the run's own place."""
        if self.counters is not None:
            os.chown(self.counters, user, user)
            os.environ["GCOV_PREFIX"] = self.counters
        become(user)

    def vembra(self, *args, user=None, before=None):
        """Runs vembra in cwd; user: run as that uid (and gid), which needs root, and
        which skips the test when that user cannot reach vembra."""
        if user is not None and self.unreachable(user):
            raise Skip(self.unreachable(user))

        def child():
            if before:
                before()
            if user is not None:
                self.become(user)

        return subprocess.run([self.binary] + list(args), cwd=self.cwd, preexec_fn=child,
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=60)

    def cleanup(self):
        if self.counters is not None:
            if os.listdir(self.counters):
                os.makedirs(OTHER_USERS_COUNTERS, exist_ok=True)
                shutil.move(self.counters,
                            os.path.join(tempfile.mkdtemp(dir=OTHER_USERS_COUNTERS), "counters"))
            else:
                os.rmdir(self.counters)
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
    """The work file cannot be created, or not even looked for (a current directory the
    run may not search; only root can start a run as another user there): nothing else
    happens."""
    msg = run.write(os.path.join(run.cwd, "MSG.TXT"), MESSAGE)
    os.chmod(run.cwd, 0o555)
    proc = run.vembra("MSG.TXT", user=other_user())
    expect(proc, 3, b"\nError: opening output file\n")
    expect_file(msg, MESSAGE, "the message")
    expect_names(run.cwd, ["MSG.TXT"], "the current directory")
    if os.geteuid() != 0:
        return
    mail = run.mkdir("mail", 0o777)
    msg = run.write(os.path.join(mail, "MSG.TXT"), MESSAGE, owner=NOBODY)
    os.unlink(os.path.join(run.cwd, "MSG.TXT"))
    os.chmod(run.cwd, 0o666)
    proc = run.vembra(msg, user=NOBODY)
    expect(proc, 3, b"\nError: opening output file\n")
    expect_file(msg, MESSAGE, "a directory not searchable: the message")
    os.chmod(run.cwd, 0o755)
    expect_names(run.cwd, [], "a directory not searchable: the current directory")
    expect_names(mail, ["MSG.TXT"], "a directory not searchable: the message's directory")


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
    with harness.other_file_system(run.cwd) as d:
        if d is None:
            raise Skip(harness.NO_OTHER_FILE_SYSTEM)
        msg = run.write(os.path.join(d, "MSG.TXT"), MESSAGE, mode=0o640)
        proc = run.vembra(msg)
        expect(proc, 0, b"", SUCCESS)
        expect_file(msg, new, "the message")
        expect_mode(msg, 0o640, "the message")
        expect_names(d, ["MSG.TXT"], "the message's directory")
        expect_names(run.cwd, [], "the current directory")


def test_copy_name_too_long(run, new):
    """The message on another file system, in a directory whose name is so long that the
    copy beside the message would have a name longer than a path may be: no copy is made,
    the message is as it was, and the new text is in REPLY.tmp, as the run says."""
    with harness.other_file_system(run.cwd) as d:
        if d is None:
            raise Skip(harness.NO_OTHER_FILE_SYSTEM)
        name = "MSG.TXT"
        limit = os.pathconf(d, "PC_PATH_MAX")
        # The longest directory that still leaves room for "/MSG.TXT" and the terminator.
        deep = d
        while len(deep) < limit - 1 - len("/" + name) - 1:
            room = limit - 1 - len("/" + name) - len(deep) - 1
            deep = os.path.join(deep, "d" * min(200, room))
            os.mkdir(deep)
        msg = os.path.join(deep, name)
        if len(msg) + len("/.vembra.XXXXXX") - len("/" + name) < limit:
            raise Skip(f"no directory name long enough under {d}")
        run.write(msg, MESSAGE)
        proc = run.vembra(msg)
        expect(proc, 3, f"\nError: cannot replace {msg}; the new text is in REPLY.tmp\n".encode())
        expect_file(msg, MESSAGE, "the message")
        expect_names(deep, [name], "the message's directory")
        expect_file(os.path.join(run.cwd, "REPLY.tmp"), new, "the work file")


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
    """A work file left by another user, which this user may write and that user may read:
    it is refused, neither emptied nor written, and the message is as it was."""
    if os.geteuid() != 0:
        raise Skip("only root can leave a work file of another user")
    work = run.write(os.path.join(run.cwd, "REPLY.tmp"), b"an old work file\n", mode=0o666)
    msg = run.write(os.path.join(run.cwd, "MSG.TXT"), MESSAGE, mode=0o600, owner=NOBODY)
    proc = run.vembra("MSG.TXT", user=NOBODY)
    expect(proc, 3, NOT_YOURS)
    expect_file(msg, MESSAGE, "the message")
    expect_file(work, b"an old work file\n", "the other user's work file")
    expect_mode(work, 0o666, "the other user's work file")
    expect_names(run.cwd, ["MSG.TXT", "REPLY.tmp"], "the current directory")


# What a name is, to tell that nothing was written, emptied, created or removed through
# it: its kind, identity, bits, owner and links, and a plain file's text or a link's
# target. None where there is no such name.
def state(path):
    try:
        st = os.lstat(path)
    except FileNotFoundError:
        return None
    held = None
    if stat.S_ISREG(st.st_mode):
        with open(path, "rb") as fh:
            held = fh.read()
    elif stat.S_ISLNK(st.st_mode):
        held = os.readlink(path)
    return (stat.S_IFMT(st.st_mode), st.st_ino, stat.S_IMODE(st.st_mode), st.st_uid,
            st.st_nlink, held)


def tree_state(top):
    """The state of every name under top."""
    found = {}
    for root, dirs, files in os.walk(top):
        for name in dirs + files:
            path = os.path.join(root, name)
            found[os.path.relpath(path, top)] = state(path)
    return found


def expect_untouched(before, after, what):
    changed = sorted(n for n in set(before) | set(after) if before.get(n) != after.get(n))
    if changed:
        raise Failure(f"{what}: {', '.join(changed)} changed")


def make_socket(path):
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    sock.bind(path)
    return sock


def device_rows(run, path, minor):
    """The row that makes a device of its own at path, with the numbers 1, minor (3: the
    null device's, 7: the always-full device's), where device nodes can be made (root, and
    not in a container that forbids it); else none."""
    probe = os.path.join(run.top, "device-probe")
    try:
        os.mknod(probe, 0o600 | stat.S_IFCHR, os.makedev(1, 3))
    except OSError:
        return []
    os.unlink(probe)
    return [("a device node",
             lambda: os.mknod(path, 0o666 | stat.S_IFCHR, os.makedev(1, minor)))]


def fifo_with_reader(path, mode=0o600):
    """A FIFO at path and its read end, open (without waiting for a writer)."""
    os.mkfifo(path)
    os.chmod(path, mode)
    return os.open(path, os.O_RDONLY | os.O_NONBLOCK)


def expect_nothing_read(fd, what):
    try:
        got = os.read(fd, 65536)
    except BlockingIOError:
        got = b""
    if got:
        raise Failure(f"{what}: {len(got)} bytes came out of the FIFO")


def close_held(held):
    """Closes what a setup holds open: a descriptor or a socket (or nothing)."""
    if isinstance(held, int):
        os.close(held)
    elif held is not None:
        held.close()


def test_work_file_not_a_plain_file(run, new):
    """REPLY.tmp that is a FIFO (with a reader or without one), a socket or a device: the
    work file is refused at once, nothing is written to it or through it, and no file is
    created, emptied or removed. (Symbolic and hard links are cases.)"""
    work = os.path.join(run.cwd, "REPLY.tmp")
    rows = [
        ("a FIFO without a reader", lambda: os.mkfifo(work)),
        ("a FIFO with a reader", lambda: fifo_with_reader(work)),
        ("a socket", lambda: make_socket(work)),
    ]
    rows += device_rows(run, work, 7)
    for what, make in rows:
        run.clear()
        run.write(os.path.join(run.cwd, "MSG.TXT"), MESSAGE)
        held = make()
        try:
            before = tree_state(run.top)
            began = time.monotonic()
            proc = run.vembra("MSG.TXT")
            took = time.monotonic() - began
            expect(proc, 3, NOT_YOURS)
            expect_untouched(before, tree_state(run.top), f"REPLY.tmp as {what}")
            if took > 5:
                raise Failure(f"REPLY.tmp as {what}: the refusal took {took:.1f} s")
            if isinstance(held, int):
                expect_nothing_read(held, f"REPLY.tmp as {what}")
        finally:
            close_held(held)


def test_work_file_planted_in_sticky_directory(run, new):
    """In a directory that everyone may write (sticky, like /tmp), another user's REPLY.tmp
    is refused, whatever it is: a symbolic link to one of this user's files, a plain file
    that user may read, a FIFO that user reads. Nothing of this user's is written or read
    through it."""
    if os.geteuid() != 0:
        raise Skip("only root can act as two users")
    os.chmod(run.cwd, 0o1777)
    home = run.mkdir("home", 0o755)
    os.chown(home, NOBODY, NOBODY)
    profile = run.write(os.path.join(home, "profile"), b"the user's own file\n", mode=0o600,
                        owner=NOBODY)
    work = os.path.join(run.cwd, "REPLY.tmp")
    rows = [
        ("a symbolic link to the user's file", lambda: os.symlink(profile, work)),
        ("a plain file everyone may write",
         lambda: run.write(work, b"the other user's file\n", mode=0o666) and None),
        ("a FIFO the other user reads", lambda: fifo_with_reader(work, 0o666)),
    ]
    for what, make in rows:
        run.clear()
        run.write(os.path.join(run.cwd, "MSG.TXT"), MESSAGE, mode=0o600, owner=NOBODY)
        held = make()
        try:
            before = tree_state(run.top)
            proc = run.vembra("MSG.TXT", user=NOBODY)
            expect(proc, 3, NOT_YOURS)
            expect_untouched(before, tree_state(run.top), f"REPLY.tmp as {what}")
            if held is not None:
                expect_nothing_read(held, f"REPLY.tmp as {what}")
        finally:
            close_held(held)


def test_work_file_is_private(run, new):
    """The work file, new or left by an earlier run of this user with other bits, has the
    bits 0600 while it holds the message's text: here after a replacement that fails for
    anyone (a message under /proc), under a umask that would let everyone read it."""
    arg = "/proc/version"
    if not os.path.isfile(arg):
        raise Skip("no /proc/version here")
    work = os.path.join(run.cwd, "REPLY.tmp")
    old = os.umask(0o022)
    try:
        for what, mode in (("a new work file", None), ("an old work file of 0644", 0o644),
                           ("an old work file of 0666", 0o666)):
            if os.path.exists(work):
                os.unlink(work)
            if mode is not None:
                run.write(work, b"an earlier run's text\n", mode=mode)
            proc = run.vembra(arg)
            expect(proc, 3, f"\nError: cannot replace {arg}; the new text is in REPLY.tmp\n"
                   .encode())
            expect_mode(work, 0o600, what)
    finally:
        os.umask(old)


def test_work_file_left_read_only(run, new):
    """A work file that an earlier run of this user left with a read-only message's bits
    (ended between giving it those bits and renaming it over the message) is taken by the
    next run as any work file left over: made private, emptied and written."""
    user = other_user()
    work = os.path.join(run.cwd, "REPLY.tmp")
    for mode in (0o444, 0o400):
        what = f"a work file of {mode:04o}"
        run.clear()
        msg = run.write(os.path.join(run.cwd, "MSG.TXT"), MESSAGE, owner=user)
        run.write(work, b"an earlier run's text\n", mode=mode, owner=user)
        proc = run.vembra("MSG.TXT", user=user)
        expect(proc, 0, b"", SUCCESS)
        expect_file(msg, new, f"{what}: the message")
        expect_names(run.cwd, ["MSG.TXT"], f"{what}: the current directory")
    # No run leaves one that its user may not read (the message had to be read); one made
    # so by hand is refused, and left as it is.
    run.clear()
    msg = run.write(os.path.join(run.cwd, "MSG.TXT"), MESSAGE, owner=user)
    run.write(work, b"made so by hand\n", mode=0o000, owner=user)
    proc = run.vembra("MSG.TXT", user=user)
    expect(proc, 3, b"\nError: opening output file\n")
    expect_file(msg, MESSAGE, "a work file of 0000: the message")
    expect_mode(work, 0o000, "a work file of 0000")
    expect_file(work, b"made so by hand\n", "a work file of 0000")


def test_work_file_in_use(run, new):
    """Another run holds the work file (its lock is taken here): a run waits for it; when
    the holder lets it go, the run goes on with it, or with a new one when the holder has
    renamed it away meanwhile (as a run does when it puts it in its message's place); held
    for longer than 10 seconds, the run gives up and touches nothing."""
    work = os.path.join(run.cwd, "REPLY.tmp")
    other = os.path.join(run.cwd, "OTHER.TXT")
    held_text = b"another run's text\n"
    for what, release_after, rename in (("held throughout", None, False),
                                        ("let go after a second", 1.0, False),
                                        ("renamed away, then let go", 1.0, True)):
        run.clear()
        msg = run.write(os.path.join(run.cwd, "MSG.TXT"), MESSAGE)
        fd = os.open(work, os.O_RDWR | os.O_CREAT | os.O_EXCL, 0o600)
        os.write(fd, held_text)
        fcntl.flock(fd, fcntl.LOCK_EX)

        def release():
            if rename:
                os.rename(work, other)
            os.close(fd)

        timer = threading.Timer(release_after, release) if release_after else None
        if timer:
            timer.start()
        try:
            began = time.monotonic()
            proc = run.vembra("MSG.TXT")
            took = time.monotonic() - began
        finally:
            if timer:
                timer.join()
            else:
                os.close(fd)
        if release_after is None:
            expect(proc, 3, IN_USE)
            if not 9.5 <= took <= 30:
                raise Failure(f"{what}: the run gave up after {took:.1f} s")
            expect_file(msg, MESSAGE, f"{what}: the message")
            expect_file(work, held_text, f"{what}: the work file")
            expect_names(run.cwd, ["MSG.TXT", "REPLY.tmp"], f"{what}: the current directory")
        else:
            expect(proc, 0, b"", SUCCESS)
            if took < release_after * 0.9:
                raise Failure(f"{what}: the run did not wait ({took:.2f} s)")
            expect_file(msg, new, f"{what}: the message")
            if rename:
                expect_file(other, held_text, f"{what}: the renamed file")
            expect_names(run.cwd, ["MSG.TXT"] + (["OTHER.TXT"] if rename else []),
                         f"{what}: the current directory")


def test_work_file_swapped_during_run(run, new):
    """Another hand renames the run's REPLY.tmp away while the run writes it: the run never
    renames whatever the name then denotes (here a file planted in its place) over the
    message, but copies its own text beside the message; where that copy cannot be made
    either, the message is as it was and the run does not claim that REPLY.tmp holds the
    new text."""
    big = MESSAGE * 120000  # some 40 MB: the run takes long enough to be disturbed
    big_new = rewritten(run.binary, big)
    work = os.path.join(run.cwd, "REPLY.tmp")
    planted = b"a file put in the work file's place\n"
    user = other_user()
    if user is not None and run.unreachable(user):
        raise Skip(run.unreachable(user))
    for what, plant, writable in (("swapped for another file", True, True),
                                  ("renamed away, the message's directory read-only", False,
                                   False)):
        d = os.path.join(run.top, "mail")
        if os.path.exists(d):
            os.chmod(d, 0o755)
            shutil.rmtree(d)
        d = run.mkdir("mail", 0o777 if writable else 0o755)
        msg = run.write(os.path.join(d, "MSG.TXT"), big, owner=user)
        if not writable:
            os.chmod(d, 0o555)
        run.clear()

        proc = subprocess.Popen([run.binary, msg], cwd=run.cwd,
                                preexec_fn=None if user is None else lambda: run.become(user),
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        swapped = False
        while proc.poll() is None and not swapped:
            # Only once the run writes it: before, the run has not yet taken the file as
            # its own, and would rightly take the planted one, or a new one, in its place.
            try:
                writing = os.path.getsize(work) > 0
            except OSError:
                writing = False
            if writing:
                os.rename(work, os.path.join(run.cwd, "OTHER.TXT"))
                if plant:
                    run.write(work, planted, mode=0o666, owner=user)
                swapped = True
        out, err = proc.communicate(timeout=60)
        if not swapped:
            raise Failure(f"{what}: the run ended before the work file could be swapped")
        done = subprocess.CompletedProcess(proc.args, proc.returncode, out, err)
        if writable:
            expect(done, 0, b"", SUCCESS)
            expect_file(msg, big_new, f"{what}: the message")
            expect_file(work, planted, f"{what}: the planted file")
            expect_names(d, ["MSG.TXT"], f"{what}: the message's directory")
        else:
            expect(done, 3, f"\nError: cannot replace {msg}\n".encode())
            expect_file(msg, big, f"{what}: the message")
            expect_names(run.cwd, ["OTHER.TXT"], f"{what}: the current directory")


def test_message_not_a_plain_file(run, new):
    """A message that is a FIFO (no writer: it would never end), a socket or a device is
    refused before the work file is created, and stays what it was."""
    arg = os.path.join(run.cwd, "MSG.TXT")
    rows = [("a FIFO", lambda: os.mkfifo(arg)), ("a socket", lambda: make_socket(arg))]
    rows += device_rows(run, arg, 3)
    for what, make in rows:
        run.clear()
        held = make()
        try:
            before = tree_state(run.top)
            proc = run.vembra("MSG.TXT")
            expect(proc, 3, b"\nError: MSG.TXT is not a plain file\n")
            expect_untouched(before, tree_state(run.top), f"the message as {what}")
        finally:
            close_held(held)


def waiting_for(proc, path):
    """Returns once proc has path open (it has taken the work file and waits for its lock);
    fails when proc ends first or takes 30 seconds."""
    deadline = time.monotonic() + 30
    fds = f"/proc/{proc.pid}/fd"
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            raise Failure(f"the run ended before it waited for {path}")
        try:
            names = [os.readlink(os.path.join(fds, fd)) for fd in os.listdir(fds)]
        except OSError:
            names = []
        if path in names:
            return
        time.sleep(0.01)
    raise Failure(f"the run did not open {path} within 30 s")


def test_message_replaced_while_the_run_waits(run, new):
    """A message that is a plain file as the run begins, and a FIFO, a device or a socket by
    the time the run opens it (here: put in its place while the run waits for another run's
    REPLY.tmp): what was opened is looked at again and refused, nothing is read from it,
    and REPLY.tmp, this run's by then, is left empty."""
    arg = os.path.join(run.cwd, "MSG.TXT")
    work = os.path.join(run.cwd, "REPLY.tmp")
    not_plain = b"\nError: MSG.TXT is not a plain file\n"
    rows = [("a FIFO", lambda: os.mkfifo(arg), stat.S_ISFIFO, not_plain),
            # A socket cannot be opened at all.
            ("a socket", lambda: make_socket(arg), stat.S_ISSOCK,
             b"Error: Cannot open MSG.TXT")]
    rows += [(what, make, stat.S_ISCHR, not_plain) for what, make in device_rows(run, arg, 3)]
    for what, make, kind, said in rows:
        run.clear()
        run.write(arg, MESSAGE)
        fd = os.open(work, os.O_RDWR | os.O_CREAT | os.O_EXCL, 0o600)
        os.write(fd, b"another run's text\n")
        fcntl.flock(fd, fcntl.LOCK_EX)
        held = None
        try:
            proc = subprocess.Popen([run.binary, "MSG.TXT"], cwd=run.cwd,
                                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE)
            try:
                waiting_for(proc, work)
                os.unlink(arg)
                held = make()
            finally:
                os.close(fd)
                out, err = proc.communicate(timeout=60)
            done = subprocess.CompletedProcess(proc.args, proc.returncode, out, err)
            expect(done, 3, said)
            if not kind(os.lstat(arg).st_mode):
                raise Failure(f"{what}: the message is no longer {what}")
            expect_file(work, b"", f"{what}: the work file")
            expect_names(run.cwd, ["MSG.TXT", "REPLY.tmp"], f"{what}: the current directory")
        except Failure as exc:
            raise Failure(f"{what}: {exc}") from None
        finally:
            close_held(held)


def test_copy_beside_the_message_fills_its_file_system(run, new):
    """The message on a small file system of its own (a tmpfs of 256 KiB, which needs root)
    that holds the message but not the copy of the new text beside it as well: the copy
    fails, is removed, and the message is as it was; the new text is in REPLY.tmp, as the
    run says."""
    if os.geteuid() != 0:
        raise Skip("only root can mount a small file system")
    limit = 256 * 1024
    line = b"The reply's own text, which the new text keeps as it is.\r\n"
    big = MESSAGE + line * (150 * 1024 // len(line))  # the new text is as big again
    big_new = rewritten(run.binary, big)
    mail = run.mkdir("mail", 0o755)
    mount = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={limit},mode=0755",
                            "vembra-fault", mail], capture_output=True)
    if mount.returncode != 0:
        raise Skip("no tmpfs can be mounted: " + mount.stderr.decode(errors="replace").strip())
    try:
        msg = run.write(os.path.join(mail, "MSG.TXT"), big)
        proc = run.vembra(msg)
        expect(proc, 3, f"\nError: cannot replace {msg}; the new text is in REPLY.tmp\n".encode())
        expect_file(msg, big, "the message")
        expect_names(mail, ["MSG.TXT"], "the message's directory")
        expect_file(os.path.join(run.cwd, "REPLY.tmp"), big_new, "the work file")
    finally:
        subprocess.run(["umount", mail], check=True)


def test_full_file_system_ends_the_run(run, new):
    """A write error ends the run at once: the work file on a small file system that fills
    up (a tmpfs of 1 MiB when run as root, else a file size limit of 1 MiB), the message
    one of 64 GiB (sparse), which would take minutes to read. The run ends within seconds
    with the write error, and the message is as it was."""
    limit = 1024 * 1024
    mail = run.mkdir("mail", 0o755)
    msg = os.path.join(mail, "MSG.TXT")
    with open(msg, "wb") as fh:
        fh.truncate(64 * 1024 ** 3)
    before = os.stat(msg)
    mounted = False
    before_run = None
    if os.geteuid() == 0:
        mount = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={limit},mode=0777",
                                "vembra-fault", run.cwd], capture_output=True)
        mounted = mount.returncode == 0
    if not mounted:
        def before_run():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    try:
        began = time.monotonic()
        proc = run.vembra(msg, before=before_run)
        took = time.monotonic() - began
        expect(proc, 3, b"\nError: writing output file\n")
        if took > 10:
            raise Failure(f"the run went on for {took:.1f} s after the write error")
        size = os.path.getsize(os.path.join(run.cwd, "REPLY.tmp"))
        if size > limit:
            raise Failure(f"the work file holds {size} bytes, past the {limit} there is room for")
    finally:
        if mounted:
            subprocess.run(["umount", run.cwd], check=True)
    after = os.stat(msg)
    if (after.st_ino, after.st_size, after.st_mtime_ns) != (
            before.st_ino, before.st_size, before.st_mtime_ns):
        raise Failure("the message changed")


def test_write_fails_past_the_first_buffers(run, new):
    """A write that fails once the output is big (past its first 2 MiB, where a second
    thread writes it): the same message and status as a write that fails at once, the run
    ends within seconds (the message, or standard input, is one of 64 GiB, sparse), and in
    place the message is as it was. The work file or standard output fails after 4 MiB by
    a file size limit (its signal ignored, or not), a pipe its reader closes after 4 MiB
    (SIGPIPE ignored, or not), or at its first write: on /dev/full, or closed."""
    limit = 4 * 1024 * 1024
    mail = run.mkdir("mail", 0o755)
    msg = os.path.join(mail, "MSG.TXT")
    with open(msg, "wb") as fh:
        fh.truncate(64 * 1024 ** 3)
    before = os.stat(msg)
    out_file = os.path.join(run.top, "OUT.TXT")
    file_error = b"\nError: writing output file\n"
    stdout_error = b"\nError: writing standard output\n"

    def size_limit(ignored):
        def setup():
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN if ignored else signal.SIG_DFL)
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
        return setup

    def to_file(then):
        def setup():
            fd = os.open(out_file, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
            os.dup2(fd, 1)
            os.close(fd)
            then()
        return setup

    def to_full():
        fd = os.open("/dev/full", os.O_WRONLY)
        os.dup2(fd, 1)
        os.close(fd)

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

    def sigpipe(ignored):
        return lambda: signal.signal(signal.SIGPIPE,
                                     signal.SIG_IGN if ignored else signal.SIG_DFL)

    # (what, filter mode, output: "pipe", "file" or None, setup, status, stderr, the most
    # bytes the output may hold)
    rows = [
        ("in place, a file size limit", False, None, size_limit(True), 3, file_error, limit),
        ("in place, a file size limit with SIGXFSZ", False, None, size_limit(False),
         -signal.SIGXFSZ, b"", limit),
        ("filter, a file size limit", True, "file", size_limit(True), 3, stdout_error, limit),
        ("filter, a file size limit with SIGXFSZ", True, "file", size_limit(False),
         -signal.SIGXFSZ, b"", limit),
        ("filter, a pipe closed after 4 MiB", True, "pipe", sigpipe(True), 3, stdout_error, None),
        ("filter, a pipe closed after 4 MiB with SIGPIPE", True, "pipe", sigpipe(False),
         -signal.SIGPIPE, b"", None),
        ("filter, on /dev/full", True, None, to_full, 3, stdout_error, None),
        ("filter, standard output closed", True, None, lambda: os.close(1), 3, stdout_error,
         None),
    ]
    for what, filter_mode, output, setup, status, stderr, most in rows:
        run.clear()
        write_end = reader = None
        if output == "pipe":
            write_end, reader = pipe_read_for(limit)
            setup_then = setup

            def setup(then=setup_then, fd=write_end):
                os.dup2(fd, 1)
                then()
        elif output == "file":
            setup = to_file(setup)
        began = time.monotonic()
        with open(msg, "rb") as stdin:
            proc = subprocess.run([run.binary, "-" if filter_mode else msg], cwd=run.cwd,
                                  preexec_fn=setup, stdin=stdin if filter_mode else
                                  subprocess.DEVNULL, capture_output=True, timeout=60)
        took = time.monotonic() - began
        if write_end is not None:
            os.close(write_end)
            reader.join()
        try:
            expect(proc, status, stderr)
        except Failure as exc:
            raise Failure(f"{what}: {exc}")
        if took > 10:
            raise Failure(f"{what}: the run went on for {took:.1f} s after the write error")
        written = os.path.join(run.cwd, "REPLY.tmp") if not filter_mode else out_file
        if most is not None and os.path.getsize(written) > most:
            raise Failure(f"{what}: {os.path.getsize(written)} bytes written, past the limit")
        if most is not None and os.path.getsize(written) <= 2 * 1024 * 1024:
            raise Failure(f"{what}: failed within the first 2 MiB, not past them")
    after = os.stat(msg)
    if (after.st_ino, after.st_size, after.st_mtime_ns) != (
            before.st_ino, before.st_size, before.st_mtime_ns):
        raise Failure("the message changed")


def hide_null_device():
    """In this process (a child about to start vembra): a mount namespace of its own whose
    /dev is an empty tmpfs, as in a bare chroot. Needs root; OSError where it cannot."""
    libc = ctypes.CDLL(None, use_errno=True)
    clone_newns, ms_rec, ms_private = 0x00020000, 0x4000, 1 << 18
    if (libc.unshare(clone_newns) != 0
            or libc.mount(b"none", b"/", None, ms_rec | ms_private, None) != 0
            or libc.mount(b"vembra-fault", b"/dev", b"tmpfs", 0, None) != 0):
        err = ctypes.get_errno()
        raise OSError(err, os.strerror(err))


def null_device_can_be_hidden():
    """Whether hide_null_device works here, tried in a child of its own."""
    if os.geteuid() != 0:
        return False
    pid = os.fork()
    if pid == 0:
        try:
            hide_null_device()
            os._exit(0 if not os.path.exists("/dev/null") else 1)
        except BaseException:
            os._exit(2)
    _, status = os.waitpid(pid, 0)
    return status == 0


def test_standard_streams_closed_or_failing(run, new):
    """Standard output that cannot take the success text (a full device, or closed): the
    message is rewritten, standard error says the report was lost, status 4. Standard
    input and error closed at start: the work file does not take their place, so an error
    text never lands in it. Without a null device (a bare chroot, made where root can), a
    closed standard output is held by the root directory, which cannot be written either."""
    msg = os.path.join(run.cwd, "MSG.TXT")
    work = os.path.join(run.cwd, "REPLY.tmp")
    lost = b"\nError: writing standard output\n"

    def to_full():
        fd = os.open("/dev/full", os.O_WRONLY)
        os.dup2(fd, 1)
        os.close(fd)

    rows = [("standard output on /dev/full", to_full, 4, lost),
            ("standard output closed", lambda: os.close(1), 4, lost),
            ("standard input and error closed", lambda: (os.close(0), os.close(2)), 0, b"")]
    if null_device_can_be_hidden():
        rows.append(("standard output closed, no null device",
                     lambda: (hide_null_device(), os.close(1)), 4, lost))
    for what, before, status, stderr in rows:
        run.clear()
        run.write(msg, MESSAGE)
        proc = run.vembra("MSG.TXT", before=before)
        expect(proc, status, stderr, SUCCESS if status == 0 else b"")
        expect_file(msg, new, f"{what}: the message")
        expect_names(run.cwd, ["MSG.TXT"], f"{what}: the current directory")
    # A failing run with standard error closed leaves the work file empty, as ever.
    run.clear()
    proc = run.vembra("NOSUCH.MSG", before=lambda: os.close(2))
    expect(proc, 3, b"")
    expect_file(work, b"", "standard error closed: the work file")


def test_signal_during_copy(run, new):
    """SIGINT, SIGTERM or SIGHUP while the new text is copied beside a message on another
    file system: the copy is removed, the program ends by that signal, and the message
    holds its old or its new text."""
    big = MESSAGE * 120000  # some 40 MB: the copy takes a while
    with harness.other_file_system(run.cwd) as d:
        if d is None:
            raise Skip(harness.NO_OTHER_FILE_SYSTEM)
        big_new = rewritten(run.binary, big)
        msg = os.path.join(d, "MSG.TXT")
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            hits = 0
            for attempt in range(10):
                for name in os.listdir(d):
                    os.unlink(os.path.join(d, name))
                run.clear()
                run.write(msg, big)
                proc = subprocess.Popen([run.binary, msg], cwd=run.cwd, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                caught = False
                while proc.poll() is None and not caught:
                    if any(n.startswith(".vembra.") for n in os.listdir(d)):
                        proc.send_signal(sig)
                        caught = True
                proc.wait(timeout=60)
                if not caught:
                    continue  # the copy came and went between two looks
                hits += 1
                if proc.returncode != -sig:
                    raise Failure(f"{sig.name}: the run ended with status {proc.returncode}")
                left = [n for n in os.listdir(d) if n != "MSG.TXT"]
                if left:
                    raise Failure(f"{sig.name}: left beside the message: {left}")
                with open(msg, "rb") as fh:
                    got = fh.read()
                if got not in (big, big_new):
                    raise Failure(f"{sig.name}: the message holds neither text")
                if hits == 3:
                    break
            if hits == 0:
                raise Failure(f"{sig.name}: no signal came during the copy in 10 runs")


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
        return harness.usage(__doc__)
    binary = os.path.abspath(argv[1])
    names = argv[2:] or list(TESTS)
    tally = harness.Tally()
    try:
        new = rewritten(binary, MESSAGE)
    except (Failure, OSError, subprocess.SubprocessError) as exc:
        tally.fail("an undisturbed run", exc)
        return tally.status()
    for name in names:
        run = Run(binary)
        try:
            tally.run(name, TESTS[name], run, new)
        finally:
            run.cleanup()
    return tally.status()


if __name__ == "__main__":
    sys.exit(main(sys.argv))
