#!/usr/bin/env python3
"""Crash consistency: vembra killed at any moment leaves the message whole.

Usage: crash_test.py BINARY [timed | system-calls]

vembra runs on a message of several megabytes and is killed with SIGKILL, many times, at
different moments: from before the work file is created to after the replacement. After
each kill the message file must hold, byte for byte, either the original text or the
complete rewritten text: never a mix, a truncation, or no file at all.

Two ways of choosing the moments:
- at the entry of one system call after another, through strace's fault injection (when
  strace is installed and may trace), so that every step of the replacement is hit; the
  outcomes must then be the original up to some step and the rewritten text after it;
- after a delay, from 0 to beyond the time an undisturbed run takes.

Both run with the message in the current directory, and again with the message on another
file system (/dev/shm) than the current directory, where the text is copied across. With
"timed" or "system-calls" only that way runs; "system-calls" without a strace that may
trace is skipped (exit status 77), saying why. The last line printed is "N passed, M
failed" (", K skipped" follows when a way or the other file system was skipped).
"""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import harness
from harness import Failure

WAYS = ("timed", "system-calls")
MESSAGE_SIZE = 4 * 1024 * 1024
TIMED_KILLS = 30
# Of a long run of reads or writes, the first and last few and every 16th in between.
BULK_EDGE = 3
BULK_STEP = 16
# System calls whose n-th call is no fixed moment of a run (see kill_points).
UNCOUNTABLE = ("execve", "getrandom", "mmap", "munmap", "mremap", "mprotect", "madvise", "brk")


def make_message():
    header = harness.header(eol=b"\r\n", board=True).decode("ascii")
    quoted = "".join(f"JD> quoted line {i} of the block, with a few more words\r\n" for i in range(12))
    block = header + quoted + "\r\nMS>JD< centred and nested\r\n\r\nOwn text, " + "x" * 90 + "\r\n"
    text = (block * (MESSAGE_SIZE // len(block) + 1)).encode("ascii")
    return text


def env():
    e = dict(os.environ)
    # LeakSanitizer cannot run under a tracer; a killed run leaks nothing that matters.
    e["ASAN_OPTIONS"] = e.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
    return e


class Setup:
    """A work directory (the current directory of each run) and the message's directory."""

    def __init__(self, binary, work, msg_dir, original):
        self.binary = binary
        self.work = work
        self.msg_dir = msg_dir
        self.msg = os.path.join(msg_dir, "MSG.TXT")
        self.original = original
        self.rewritten = None

    def reset(self):
        for d in {self.work, self.msg_dir}:
            for name in os.listdir(d):
                os.unlink(os.path.join(d, name))
        with open(self.msg, "wb") as fh:
            fh.write(self.original)

    def argv(self):
        return [self.binary, self.msg]

    def outcome(self, where):
        try:
            with open(self.msg, "rb") as fh:
                got = fh.read()
        except OSError as exc:
            raise Failure(f"{where}: the message file is gone ({exc})")
        if got == self.original:
            return "original"
        if got == self.rewritten:
            return "rewritten"
        raise Failure(
            f"{where}: the message file holds neither text ({len(got)} bytes; original "
            f"{len(self.original)}, rewritten {len(self.rewritten)})"
        )

    def undisturbed(self):
        self.reset()
        start = time.monotonic()
        proc = subprocess.run(self.argv(), cwd=self.work, env=env(), stdin=subprocess.DEVNULL,
                              capture_output=True)
        took = time.monotonic() - start
        harness.expect_success(proc)
        with open(self.msg, "rb") as fh:
            got = fh.read()
        if self.rewritten is None:
            self.rewritten = got
        elif got != self.rewritten:
            raise Failure("two undisturbed runs gave different texts")
        if got == self.original:
            raise Failure("the test message is not changed by vembra")
        return took


def strace_usable():
    if shutil.which("strace") is None:
        return "strace is not installed (Debian package strace)"
    proc = subprocess.run(["strace", "-qq", "-o", os.devnull, "true"], capture_output=True)
    if proc.returncode != 0:
        return "strace cannot trace here: " + proc.stderr.decode(errors="replace").strip()
    return None


def system_calls(setup, trace):
    """The names of the system calls of an undisturbed run, in order, and the position of
    the first that names the work file or the message."""
    setup.reset()
    subprocess.run(["strace", "-qq", "-o", trace] + setup.argv(), cwd=setup.work, env=env(),
                   stdin=subprocess.DEVNULL, capture_output=True, check=True)
    calls = []
    first = None
    with open(trace, encoding="utf-8", errors="replace") as fh:
        for line in fh:
            m = re.match(r"(\w+)\(", line)
            if not m:
                continue
            named = '"REPLY.tmp"' in line or "MSG.TXT" in line
            if first is None and named and m.group(1) != "execve":
                first = len(calls)
            calls.append(m.group(1))
    os.unlink(trace)
    if first is None:
        raise Failure("the trace names neither the work file nor the message")
    return calls, first


def kill_points(calls, first):
    """(name, n), the n-th call of name, for each call worth a kill: a few of the calls
    before the first one that names a file (none of them can touch one), and of the long
    runs of reads and writes of the files the first and last few and every 16th."""
    before = {name: calls[:first].count(name) for name in set(calls)}
    later = {name: calls[first:].count(name) for name in set(calls)}
    seen = {}
    points = []
    for i, name in enumerate(calls):
        seen[name] = seen.get(name, 0) + 1
        n = seen[name]
        # The tracer meets execve before it can inject; a temporary name may take
        # getrandom once or twice, so the n-th call may not come; and how often the
        # runtime maps memory depends on where the system put it (under the sanitizers,
        # one run maps once more than the next before the rename), so the n-th mmap is
        # not one moment. None of them touches a file: kills at the calls around them
        # stand for them.
        if name in UNCOUNTABLE or BULK_EDGE <= i < first:
            continue
        rank = n - before[name]  # among the calls from the first that names a file on
        if (name in ("read", "write") and BULK_EDGE < rank <= later[name] - BULK_EDGE
                and rank % BULK_STEP):
            continue
        points.append((name, n))
    return points


def by_system_call(setup, scratch):
    calls, first = system_calls(setup, os.path.join(scratch, "trace"))
    outcomes = []
    for name, n in kill_points(calls, first):
        setup.reset()
        proc = subprocess.run(
            ["strace", "-qq", "-o", os.devnull, "-e", f"inject={name}:signal=KILL:when={n}"]
            + setup.argv(),
            cwd=setup.work, env=env(), stdin=subprocess.DEVNULL, capture_output=True)
        where = f"the kill at {name} #{n}"
        if proc.returncode != -signal.SIGKILL:
            raise Failure(f"{where}: the kill did not happen (status {proc.returncode})")
        outcomes.append((where, setup.outcome(where)))
    # The replacement is one step: the original up to it, the rewritten text after it.
    kinds = [o for _, o in outcomes]
    if "rewritten" not in kinds or "original" not in kinds:
        raise Failure(f"the kills did not span the replacement: {sorted(set(kinds))}")
    turn = kinds.index("rewritten")
    if "original" in kinds[turn:]:
        back = turn + kinds[turn:].index("original")
        raise Failure(f"the original came back after the replacement: {outcomes[back][0]}")
    return (f"{len(outcomes)} kills at system calls; the original up to {outcomes[turn - 1][0]}, "
            f"the rewritten text from {outcomes[turn][0]} on")


def by_delay(setup, took):
    counts = {"original": 0, "rewritten": 0}
    span = took * 1.25
    for k in range(TIMED_KILLS):
        setup.reset()
        delay = span * k / (TIMED_KILLS - 1)
        proc = subprocess.Popen(setup.argv(), cwd=setup.work, env=env(),
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        time.sleep(delay)
        proc.send_signal(signal.SIGKILL)
        proc.wait()
        where = f"the kill after {delay * 1000:.1f} ms"
        counts[setup.outcome(where)] += 1
    return (f"{TIMED_KILLS} kills over {span * 1000:.0f} ms: {counts['original']} original, "
            f"{counts['rewritten']} rewritten")


def run_mode(tally, binary, label, work, msg_dir, original, scratch, ways):
    setup = Setup(binary, work, msg_dir, original)
    try:
        took = max(setup.undisturbed() for _ in range(3))
    except Failure as exc:
        tally.fail(label, exc)
        return

    def at_system_calls():
        why_not = strace_usable()
        if why_not:
            raise harness.Skip(why_not)
        return by_system_call(setup, scratch)

    if "system-calls" in ways:
        tally.run(f"{label}, kills at system calls", at_system_calls)
    if "timed" in ways:
        tally.run(f"{label}, kills after delays", by_delay, setup, took)


def main(argv):
    if len(argv) not in (2, 3) or argv[2:] and argv[2] not in WAYS:
        return harness.usage(__doc__)
    binary = os.path.abspath(argv[1])
    ways = argv[2:] or WAYS
    tally = harness.Tally()
    if list(ways) == ["system-calls"]:
        why_not = strace_usable()
        if why_not:
            tally.skip("kills at system calls", f"they need strace: {why_not}")
            return tally.status()
    original = make_message()
    with tempfile.TemporaryDirectory(prefix="vembra-crash-") as top:
        work = os.path.join(top, "work")
        scratch = os.path.join(top, "scratch")
        os.mkdir(work)
        os.mkdir(scratch)
        run_mode(tally, binary, "message in the current directory", work, work, original,
                 scratch, ways)
        with harness.other_file_system(top) as shm:
            label = "message on another file system"
            if shm:
                run_mode(tally, binary, label, work, shm, original, scratch, ways)
            else:
                tally.skip(label, harness.NO_OTHER_FILE_SYSTEM)
    return tally.status()


if __name__ == "__main__":
    sys.exit(main(sys.argv))
