#!/usr/bin/env python3
"""Counts how many of a message's quoted lines vembra frames.

Usage: count_framed.py VEMBRA [OPTION...] SAMPLE...

Options are the arguments before the first sample that begin with '-' (they go to
vembra as they are, e.g. -a). For each sample, vembra rewrites a copy of it in a fresh
directory, and one line is printed:

    NAME  quoted Q  framed F  not quoted N

Q counts the sample's quoted lines that have text: lines that begin, after at most one
blank, with one or more markers of one to three letters and '>', followed by something
other than blanks. F counts the rows with text in the frames vembra wrote: lines (behind
a centring indent) between two sides of byte 0xB3 that hold something other than blanks,
whatever the line ends (carriage return + line feed, or a line feed alone, as -a keeps
them). N counts those of the F rows that are no quoted line's text: a row is one when,
without its blanks, it begins some quoted line's text (a frame shows at most 76
characters of a line), that text being the line without its leading letter markers and
blanks. A quoted empty line and a blank line inside a run both give an empty row, so
neither is counted on either side. Frames in the default style only; the samples hold no
frame of an earlier pass.
"""

import os
import re
import subprocess
import sys
import tempfile

QUOTED = re.compile(rb"^ ?(?:[A-Za-z]{1,3}>)+ *\S")
MARKERS = re.compile(rb"^ ?(?:[A-Za-z]{1,3}>)+")
ROW = re.compile(rb"^ *\xB3(.*)\xB3$")


def counts(vembra, options, path):
    with open(path, "rb") as fh:
        data = fh.read()
    lines = [line.rstrip(b"\r") for line in data.split(b"\n")]
    quoted_texts = [MARKERS.sub(b"", line).strip(b" ") for line in lines if QUOTED.match(line)]
    quoted = len(quoted_texts)
    with tempfile.TemporaryDirectory(prefix="vembra-count-") as work:
        with open(os.path.join(work, "MSG.TXT"), "wb") as fh:
            fh.write(data)
        subprocess.run([vembra] + options + ["MSG.TXT"], cwd=work, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(os.path.join(work, "MSG.TXT"), "rb") as fh:
            out = fh.read()
    framed = not_quoted = 0
    for line in out.split(b"\n"):
        row = ROW.match(line.rstrip(b"\r"))
        text = row.group(1).strip(b" ") if row else b""
        if text:
            framed += 1
            if not any(t.startswith(text) for t in quoted_texts):
                not_quoted += 1
    return quoted, framed, not_quoted


def main(argv):
    if len(argv) < 3:
        sys.stderr.write(__doc__)
        return 2
    vembra = os.path.abspath(argv[1])
    rest = argv[2:]
    options = []
    while rest and rest[0].startswith("-"):
        options.append(rest.pop(0))
    total_q = total_f = total_n = 0
    for path in rest:
        quoted, framed, not_quoted = counts(vembra, options, path)
        total_q += quoted
        total_f += framed
        total_n += not_quoted
        print(f"{os.path.basename(path):<24} quoted {quoted:3}  framed {framed:3}"
              f"  not quoted {not_quoted:3}")
    print(f"{'all':<24} quoted {total_q:3}  framed {total_f:3}  not quoted {total_n:3}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
