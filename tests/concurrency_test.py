#!/usr/bin/env python3
"""Concurrent runs: several vembra runs at once in one directory, each on a message of its
own, all sharing the one work file name REPLY.tmp.

Usage: concurrency_test.py [--emulator CMD] [--runs N] [--rounds N] BINARY

Each round writes the messages afresh (of very different sizes, so that the runs take
very different times), starts one run per message at once, in an order that turns from
round to round, and waits for them all. Every run must end with status 0 and the success
text, and every message must then hold exactly its own rewritten text; the directory must
hold nothing else. The rewritten texts come from one undisturbed run on each message, in
a directory of its own. --emulator runs the program under another (such as wine for
vembra.exe). The line before the last gives the runs, the rounds and the time taken;
the last is "N passed, M failed", counting rounds.
"""

import os
import shlex
import subprocess
import sys
import tempfile
import time

import harness
from harness import SUCCESS, Failure

# From a few hundred bytes to a few megabytes: the biggest run takes long enough that the
# smaller ones find the work file in use, and the smallest ends while others still write.
SIZES = (300, 40 * 1024, 600 * 1024, 3 * 1024 * 1024)
ROUNDS = 50
TIMEOUT = 120


def message(number, size):
    """A reply of about size bytes whose every line tells which message it is."""
    header = harness.header(f"Message {number}", b"\r\n").decode("ascii")
    block = "".join(f"JD> line {i} of message {number}, quoted\r\n" for i in range(5 + number))
    block += f"\r\nThe answer in message {number}.\r\n\r\n"
    text = header
    while len(text) < size:
        text += block
    return text.encode("ascii")


def start(argv, cwd):
    return subprocess.Popen(argv, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)


def one_round(command, emulator, work, names, originals, expected, order):
    """The round's problems, in a directory emptied first; EmulatorEnded where the
    emulator ended one of its runs."""
    for name in os.listdir(work):
        os.unlink(os.path.join(work, name))
    for name, data in zip(names, originals):
        with open(os.path.join(work, name), "wb") as fh:
            fh.write(data)
    procs = {}
    for i in order:
        procs[i] = start(command + [names[i]], work)
    problems, statuses = [], []
    for i in sorted(procs):
        out, err = procs[i].communicate(timeout=TIMEOUT)
        status = procs[i].returncode
        statuses.append((status, out, err))
        if status != 0 or out != SUCCESS or err:
            problems.append(f"the run on {names[i]}: status {status}, stdout {out!r}, "
                            f"stderr {err!r}")
    for name, want in zip(names, expected):
        with open(os.path.join(work, name), "rb") as fh:
            got = fh.read()
        if got != want:
            whose = [n for n, e in zip(names, expected) if e == got]
            problems.append(f"{name} holds " + (f"the new text of {whose[0]}" if whose else
                            f"{len(got)} bytes that are no message's new text"))
    left = sorted(set(os.listdir(work)) - set(names))
    if left:
        problems.append(f"left in the directory: {left}")
    for status, out, err in statuses:
        harness.check_emulator(emulator, status, out, err)
    return problems


def main(argv):
    emulator, runs, rounds = [], len(SIZES), ROUNDS
    rest = argv[1:]
    while rest and rest[0] in ("--emulator", "--runs", "--rounds") and len(rest) >= 2:
        if rest[0] == "--emulator":
            emulator = shlex.split(rest[1])
        elif rest[0] == "--runs":
            runs = int(rest[1])
        else:
            rounds = int(rest[1])
        rest = rest[2:]
    if len(rest) != 1 or runs < 2:
        return harness.usage(__doc__)
    command = emulator + [os.path.abspath(rest[0])]
    sizes = [SIZES[i % len(SIZES)] * (1 + i // len(SIZES)) for i in range(runs)]
    names = [f"MSG{i}.TXT" for i in range(runs)]
    originals = [message(i, size) for i, size in enumerate(sizes)]
    tally = harness.Tally()
    try:
        expected = [harness.rewrite(command, d, n, timeout=TIMEOUT,
                                    emulator=emulator) for n, d in zip(names, originals)]
    except (Failure, OSError, subprocess.SubprocessError) as exc:
        tally.fail("the undisturbed runs", exc)
        return tally.status()
    if len(set(expected)) != runs:
        tally.fail("the undisturbed runs", "the messages' new texts are not all different")
        return tally.status()
    began = time.monotonic()
    with tempfile.TemporaryDirectory(prefix="vembra-concurrent-") as work:
        for r in range(rounds):
            # The runs start in a turning order, the biggest first in some rounds and
            # last in others.
            order = [(r + k) % runs for k in range(runs)]
            if r % 2:
                order.reverse()
            try:
                problems = harness.once_more(
                    f"round {r + 1}", lambda order=order: one_round(
                        command, emulator, work, names, originals, expected, order))
            except harness.EmulatorEnded as exc:
                problems = [str(exc)]
            if problems:
                tally.fail(f"round {r + 1}")
                for p in problems:
                    print("  " + p)
            else:
                tally.ok(f"round {r + 1}")
    took = time.monotonic() - began
    print(f"{runs} runs at once on messages of {', '.join(str(s) for s in sizes)} bytes, "
          f"{rounds} rounds in {took:.1f} s")
    return tally.status()


if __name__ == "__main__":
    sys.exit(main(sys.argv))
