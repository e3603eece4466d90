#!/usr/bin/env python3
"""Checks the manual page.

Usage: check_manpage.py lint GROFF PAGE
       check_manpage.py example GROFF PAGE BINARY

lint: groff, with every warning on, must have nothing to say about the page, on a UTF-8
terminal and on an ASCII one (where the frames fall back to plain characters).

example: the page's EXAMPLES must tell the truth. Its first example block is a reply;
the second must be exactly what vembra makes of it, and the third the first frame that
"vembra -f -s" makes of it. Each block is rendered by groff on its own, so the check sees
what a reader sees.

Where GROFF is not installed, both are skipped (exit status 77), saying so. The last line
printed is "N passed, M failed" (", K skipped" follows when the check was skipped).
"""

import os
import re
import shutil
import subprocess
import sys

import harness
from harness import Failure

BEGIN = "BEGIN-OF-EXAMPLE"
END = "END-OF-EXAMPLE"


def fail(msg):
    raise Failure(msg)


def lint(groff, page):
    bad = False
    for device in ("utf8", "ascii"):
        run = subprocess.run([groff, "-man", "-ww", "-z", f"-T{device}", page],
                             capture_output=True, text=True)
        if run.returncode != 0 or run.stdout or run.stderr:
            print(f"groff -T{device} (status {run.returncode}):\n{run.stdout}{run.stderr}")
            bad = True
    if bad:
        fail("groff warns about the manual page")
    return "the manual page has no warnings"


def example_blocks(text):
    section = re.search(r"^\.SH EXAMPLES\n(.*?)^\.SH ", text, re.M | re.S)
    if not section:
        fail("no EXAMPLES section")
    return re.findall(r"^\.EX\n(.*?)^\.EE\n", section.group(1), re.M | re.S)


def render(groff, preamble, block):
    # The block alone in a page of its own, between two marker lines, without
    # overstriking; what stands between the markers is the block as a reader sees it.
    source = (preamble + ".TH X 1\n.SH X\n.EX\n" + BEGIN + "\n" + block + END + "\n.EE\n")
    run = subprocess.run([groff, "-man", "-Tutf8", "-P-cbou", "-rLL=200n"], input=source,
                         capture_output=True, text=True)
    if run.returncode != 0 or run.stderr:
        fail(f"groff cannot render an example block:\n{run.stderr}")
    lines = [line.rstrip() for line in run.stdout.split("\n")]
    first = next(i for i, line in enumerate(lines) if line.strip() == BEGIN)
    last = next(i for i, line in enumerate(lines) if line.strip() == END)
    indent = len(lines[first]) - len(BEGIN)
    return [line[indent:] for line in lines[first + 1 : last]]


def run_vembra(binary, reply, args):
    data = ("\n".join(reply) + "\n").encode("cp437")
    text = harness.rewrite([os.path.abspath(binary)], data, "reply.msg", args).decode("cp437")
    if not text.endswith("\r\n"):
        fail("the rewritten reply does not end with a line end")
    return [line.rstrip() for line in text[:-2].split("\r\n")]


def compare(what, page_lines, real_lines):
    if page_lines == real_lines:
        return True
    print(f"{what}: the page shows")
    print("\n".join(f"  |{line}" for line in page_lines))
    print("but vembra writes")
    print("\n".join(f"  |{line}" for line in real_lines))
    return False


def example(groff, page, binary):
    with open(page, encoding="utf-8") as f:
        text = f.read()
    preamble = text[: text.index("\n.TH ") + 1]
    blocks = example_blocks(text)
    if len(blocks) < 3:
        fail(f"expected at least 3 example blocks, found {len(blocks)}")
    reply, after, plain = (render(groff, preamble, b) for b in blocks[:3])
    ok = compare("vembra reply.msg", after, run_vembra(binary, reply, []))
    # The page shows the plain style's first frame alone, without the blank line above it.
    real = run_vembra(binary, reply, ["-f", "-s"])[1 : 1 + len(plain)]
    ok = compare("vembra -f -s reply.msg, first frame", plain, real) and ok
    if not ok:
        fail("the manual page's examples differ from what vembra does")
    return "the manual page's examples hold"


def main(argv):
    checks = {("lint", 4): lint, ("example", 5): example}
    check = checks.get((argv[1] if len(argv) > 1 else None, len(argv)))
    if check is None:
        return harness.usage(__doc__)
    tally = harness.Tally()
    if shutil.which(argv[2]) is None:
        tally.skip(argv[1], f"{argv[2]} is not installed (Debian package groff-base)")
    else:
        tally.run(argv[1], check, *argv[2:])
    return tally.status()


if __name__ == "__main__":
    sys.exit(main(sys.argv))
