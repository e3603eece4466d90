#!/usr/bin/env python3
"""Crash consistency: vembra killed at any moment leaves the message whole.

Usage: crash_test.py BINARY [timed | system-calls]

vembra runs on a message of several megabytes and is killed with SIGKILL, many times, at
different moments: from before the work file is created to after the replacement. After
each kill the message file must hold, byte for byte, either the original text or the
complete rewritten text: never a mix, a truncation, or no file at all.

Two ways of choosing the moments:
- at the entry of one system call after another, through strace's fault injection (when
  strace is installed and may trace), so that every step of the replacement is hit; each
  run's own trace says at which call it was killed, and the outcomes must then be the
  original up to some step and the rewritten text after it;
- after a delay, from 0 to beyond the time an undisturbed run takes.

Both run with the message in the current directory, and again with the message on another
file system (/dev/shm) than the current directory, where the text is copied across. With
"timed" or "system-calls" only that way runs; "system-calls" without a strace that may
trace is skipped (exit status 77), saying why. The last line printed is "N passed, M
failed" (", K skipped" follows when a way or the other file system was skipped).
"""

import collections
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
UNCOUNTABLE = ("execve", "getrandom", "mmap", "munmap", "mremap", "mprotect", "madvise", "brk",
               "futex")
# Runs a kill may take to land at its call (see Start): where one run in 50 starts
# otherwise, 20 that all miss are a chance of about 1 in 10^34.
AIM_TRIES = 20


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


def read_trace(trace):
    """The names of the system calls in a trace of strace, in order, and the position of the
    first that names the work file or the message (None when none does)."""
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
    return calls, first


def system_calls(setup, trace):
    """The system calls of an undisturbed run and the position of the first that names a
    file, as read_trace gives them."""
    setup.reset()
    subprocess.run(["strace", "-qq", "-o", trace] + setup.argv(), cwd=setup.work, env=env(),
                   stdin=subprocess.DEVNULL, capture_output=True, check=True)
    calls, first = read_trace(trace)
    if first is None:
        raise Failure("the trace names neither the work file nor the message")
    return calls, first


def kill_points(calls, first):
    """(i, name, n), the i-th call of the run and the n-th call of name, for each call worth
    a kill: a few of the calls before the first one that names a file (none of them can
    touch one), and of the long runs of reads and writes of the files the first and last
    few and every 16th."""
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
        # not one moment; nor is the n-th futex, since how often the line loop waits for
        # the writer thread (a big output's writes are its, and this trace follows only
        # the first thread) depends on how the two are scheduled. None of them touches a
        # file: kills at the calls around them stand for them.
        if name in UNCOUNTABLE or BULK_EDGE <= i < first:
            continue
        rank = n - before[name]  # among the calls from the first that names a file on
        if (name in ("read", "write") and BULK_EDGE < rank <= later[name] - BULK_EDGE
                and rank % BULK_STEP):
            continue
        points.append((i, name, n))
    return points


class Start:
    """How many calls of each name the runs made before their first call that names a
    file. Under the sanitizers the runtime reads /proc/self/maps before main, again into a
    buffer of twice the size whenever the text fills the buffer, and the text's length
    depends on where the system put the memory: about one run in 50 here opens, reads and
    closes it a few times more than the others. The n-th read counted from the start of a
    run is then another moment of the work; counted from the first call that names a
    file, it is one moment. A kill is aimed by the start seen most often, and a run whose
    own trace shows that its kill landed elsewhere is run again."""

    def __init__(self):
        self.counts = {}

    def add(self, calls, first):
        for name in set(calls):
            self.counts.setdefault(name, collections.Counter())[calls[:first].count(name)] += 1

    def likely(self, name):
        """The number of calls of name before the first that names a file seen most often
        (the earliest of equals)."""
        return self.counts[name].most_common(1)[0][0] if name in self.counts else 0


def by_system_call(setup, scratch):
    trace = os.path.join(scratch, "trace")
    calls, first = system_calls(setup, trace)
    start = Start()
    start.add(calls, first)
    # The moment of a kill is its call's place in the undisturbed run, -1 for any call
    # before the first that names a file (nothing is touched yet) and len(calls) for a run
    # that was not killed. From the first call that names a file on, a call is known by
    # its name and its rank among the calls of that name from there.
    place = {}
    ranks = collections.Counter()
    for i in range(first, len(calls)):
        ranks[calls[i]] += 1
        place[(calls[i], ranks[calls[i]])] = i
    seen = []  # (moment, where, outcome) of every kill run
    missed = 0
    for i, name, n in kill_points(calls, first):
        where = f"the kill at {name} #{n}"
        aim = -1 if i < first else i
        rank = n - calls[:first].count(name)
        for _ in range(AIM_TRIES):
            when = n if i < first else start.likely(name) + rank
            setup.reset()
            proc = subprocess.run(
                ["strace", "-qq", "-o", trace, "-e", f"inject={name}:signal=KILL:when={when}"]
                + setup.argv(),
                cwd=setup.work, env=env(), stdin=subprocess.DEVNULL, capture_output=True)
            got, got_first = read_trace(trace)
            if got_first is not None:
                start.add(got, got_first)
            # Each run's own trace says where its kill landed.
            if proc.returncode == -signal.SIGKILL:
                at = -1 if got_first is None else place.get(
                    (got[-1], got[got_first:].count(got[-1])))
                if at is None:
                    raise Failure(f"{where}: killed at a call that the undisturbed run does "
                                  f"not make ({got[-1]} #{got.count(got[-1])})")
            elif proc.returncode == 0 and got.count(name) < when:
                at = len(calls)
            else:
                raise Failure(f"{where}: the kill did not happen (status {proc.returncode})")
            if at == aim:
                seen.append((at, where, setup.outcome(where)))
                break
            missed += 1
            landing = ("before the first call that names a file" if at < 0 else
                       "after the end of the run" if at == len(calls) else
                       f"at {calls[at]} #{calls[:at + 1].count(calls[at])} of the undisturbed run")
            lost = f"{where}, which landed {landing}"
            seen.append((at, lost, setup.outcome(lost)))
        else:
            raise Failure(f"{where}: in {AIM_TRIES} runs the kill never landed at its call")
    # The replacement is one step: the original up to it, the rewritten text after it.
    seen.sort(key=lambda s: s[0])
    kinds = [o for _, _, o in seen]
    if "rewritten" not in kinds or "original" not in kinds:
        raise Failure(f"the kills did not span the replacement: {sorted(set(kinds))}")
    turn = kinds.index("rewritten")
    if "original" in kinds[turn:]:
        back = turn + kinds[turn:].index("original")
        raise Failure(f"the original came back after the replacement: {seen[back][1]}")
    also = (f" (and {missed} more that landed elsewhere, the run having started otherwise)"
            if missed else "")
    return (f"{len(seen) - missed} kills at system calls{also}; the original up to "
            f"{seen[turn - 1][1]}, the rewritten text from {seen[turn][1]} on")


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
