#!/usr/bin/env python3
"""Counts how many of a message's quoted lines vembra frames.

Usage: count_framed.py VEMBRA [OPTION...] SAMPLE...

Options are the arguments before the first sample that begin with '-' (they go to
vembra as they are, e.g. -a). For each sample, vembra rewrites a copy of it in a fresh
directory, and one line is printed:

    NAME  quoted Q  framed F

Q counts the sample's quoted lines that have text: lines that begin, after at most one
blank, with one or more markers of one to three letters and '>', followed by something
other than blanks. F counts the rows with text in the frames vembra wrote: lines (behind
a centring indent) between two sides of byte 0xB3 that hold something other than blanks.
A quoted empty line and a blank line inside a run both give an empty row, so neither is
counted on either side. Frames in the default style only; the samples hold no frame of
an earlier pass.
"""

import os
import re
import subprocess
import sys
import tempfile

QUOTED = re.compile(rb"^ ?(?:[A-Za-z]{1,3}>)+ *\S")
ROW = re.compile(rb"^ *\xB3(.*)\xB3$")


def counts(vembra, options, path):
    with open(path, "rb") as fh:
        data = fh.read()
    quoted = sum(1 for line in data.split(b"\n") if QUOTED.match(line.rstrip(b"\r")))
    with tempfile.TemporaryDirectory(prefix="vembra-count-") as work:
        with open(os.path.join(work, "MSG.TXT"), "wb") as fh:
            fh.write(data)
        subprocess.run([vembra] + options + ["MSG.TXT"], cwd=work, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(os.path.join(work, "MSG.TXT"), "rb") as fh:
            out = fh.read()
    framed = 0
    for line in out.split(b"\r\n"):
        row = ROW.match(line)
        if row and row.group(1).strip(b" "):
            framed += 1
    return quoted, framed


def main(argv):
    if len(argv) < 3:
        sys.stderr.write(__doc__)
        return 2
    vembra = os.path.abspath(argv[1])
    rest = argv[2:]
    options = []
    while rest and rest[0].startswith("-"):
        options.append(rest.pop(0))
    total_q = total_f = 0
    for path in rest:
        quoted, framed = counts(vembra, options, path)
        total_q += quoted
        total_f += framed
        print(f"{os.path.basename(path):<24} quoted {quoted:3}  framed {framed:3}")
    print(f"{'all':<24} quoted {total_q:3}  framed {total_f:3}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
