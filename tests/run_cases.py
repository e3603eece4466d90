#!/usr/bin/env python3
"""Runs end-to-end cases against a vembra binary.

Usage: run_cases.py BINARY CASE_OR_DIR...

Each case is one small file that describes itself:

    # what the case shows (comment lines)
    args: -s MSG.TXT          the command line after the program name (shell words)
    status: 0                 the expected exit status (default 0)
    === file MSG.TXT          a file put into the empty work directory before the run
    ...lines...
    === expect MSG.TXT crlf   a file that must exist afterwards, byte for byte
    ...lines...
    === expect stdout         what standard output must hold (default: nothing)
    === expect stderr         what standard error must hold (default: nothing)
    === dir NAME              a directory made before the run (it must still be there)
    === link NAME EXISTING    a hard link made before the run
    === symlink NAME TARGET   a symbolic link made before the run

In args, $DIR stands for the work directory's absolute path.

A section's lines run to the next "=== " line. Each line ends with a line feed, or with
carriage return + line feed where the section header says crlf; a line that ends in \\c
gets no line end. Text is written in UTF-8 and stands for code page 437 bytes (so a frame
is written with its glyphs); ␣ stands for one blank, \\xHH for the byte HH and \\\\ for a
backslash. "=== expect NAME same" expects NAME to hold exactly what its file section held.

After the run the directory must hold exactly the files that the case expects: every
other file, or a missing one, fails the case. Each case runs in a fresh temporary
directory. The last line printed is "N passed, M failed".
"""

import os
import shlex
import subprocess
import sys
import tempfile

TIMEOUT = 60


class CaseError(Exception):
    pass


def decode_line(text, where):
    out = bytearray()
    i = 0
    while i < len(text):
        ch = text[i]
        if ch == "\\":
            nxt = text[i + 1 : i + 2]
            if nxt == "x" and len(text) >= i + 4:
                try:
                    out.append(int(text[i + 2 : i + 4], 16))
                except ValueError:
                    raise CaseError(f"{where}: bad \\x escape")
                i += 4
                continue
            if nxt == "\\":
                out.append(0x5C)
                i += 2
                continue
            if nxt == "c" and i + 2 == len(text):
                return bytes(out), False
            raise CaseError(f"{where}: unknown escape \\{nxt}")
        if ch == "\u2423":
            out.append(0x20)
        else:
            try:
                out += ch.encode("cp437")
            except UnicodeEncodeError:
                raise CaseError(f"{where}: {ch!r} is not in code page 437")
        i += 1
    return bytes(out), True


def section_bytes(lines, eol, where):
    data = bytearray()
    for n, line in enumerate(lines, 1):
        body, ends = decode_line(line, f"{where} line {n}")
        data += body
        if ends:
            data += eol
    return bytes(data)


def parse_case(path):
    with open(path, encoding="utf-8") as fh:
        text = fh.read()
    lines = text.split("\n")
    if lines and lines[-1] == "":
        lines.pop()  # the file's own final line end
    case = {"args": [], "status": 0, "files": {}, "expect": {}, "stdout": b"", "stderr": b"",
            "setup": []}
    i = 0
    while i < len(lines) and not lines[i].startswith("=== "):
        line = lines[i]
        if line.startswith("args:"):
            case["args"] = shlex.split(line[5:])
        elif line.startswith("status:"):
            case["status"] = int(line[7:])
        elif line.strip() and not line.startswith("#"):
            raise CaseError(f"{path}:{i + 1}: not a case header line: {line!r}")
        i += 1
    while i < len(lines):
        head = lines[i].split()
        where = f"{path}:{i + 1}"
        i += 1
        body = []
        while i < len(lines) and not lines[i].startswith("=== "):
            body.append(lines[i])
            i += 1
        words = head[1:]
        eol = b"\n"
        if words and words[-1] == "crlf":
            eol = b"\r\n"
            words = words[:-1]
        if words and words[0] in ("dir", "link", "symlink"):
            if len(words) != (2 if words[0] == "dir" else 3) or body:
                raise CaseError(f"{where}: {words[0]} takes names and no lines")
            case["setup"].append(words)
        elif len(words) == 2 and words[0] == "file":
            case["files"][words[1]] = section_bytes(body, eol, where)
        elif len(words) == 2 and words[0] == "expect" and words[1] in ("stdout", "stderr"):
            case[words[1]] = section_bytes(body, eol, where)
        elif len(words) == 2 and words[0] == "expect":
            case["expect"][words[1]] = section_bytes(body, eol, where)
        elif len(words) == 3 and words[0] == "expect" and words[2] == "same":
            if body:
                raise CaseError(f"{where}: a 'same' section holds no lines")
            if words[1] not in case["files"]:
                raise CaseError(f"{where}: no file section named {words[1]}")
            case["expect"][words[1]] = case["files"][words[1]]
        else:
            raise CaseError(f"{where}: unknown section {' '.join(head)!r}")
    return case


def show(data):
    text = data.decode("cp437")
    return text.replace("\r", "\\r").replace("\n", "\\n\n")


def run_case(binary, path):
    case = parse_case(path)
    failures = []
    with tempfile.TemporaryDirectory(prefix="vembra-case-") as work:
        for name, data in case["files"].items():
            with open(os.path.join(work, name), "wb") as fh:
                fh.write(data)
        kept = set()
        for words in case["setup"]:
            where = os.path.join(work, words[1])
            if words[0] == "dir":
                os.mkdir(where)
            elif words[0] == "link":
                os.link(os.path.join(work, words[2]), where)
            else:
                os.symlink(words[2], where)
            kept.add(words[1])
        args = [a.replace("$DIR", work) for a in case["args"]]
        proc = subprocess.run(
            [binary] + args,
            cwd=work,
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            timeout=TIMEOUT,
        )
        if proc.returncode != case["status"]:
            failures.append(f"exit status {proc.returncode}, expected {case['status']}")
        for stream in ("stdout", "stderr"):
            got = getattr(proc, stream)
            if got != case[stream]:
                failures.append(f"{stream} differs:\n--- got\n{show(got)}\n--- expected\n{show(case[stream])}")
        present = sorted(os.listdir(work))
        for name in present:
            if name not in case["expect"] and name not in kept:
                failures.append(f"unexpected file {name}")
        for name, want in case["expect"].items():
            full = os.path.join(work, name)
            if not os.path.isfile(full) or (os.path.islink(full) and name not in kept):
                failures.append(f"missing file {name}")
                continue
            with open(full, "rb") as fh:
                got = fh.read()
            if got != want:
                failures.append(f"{name} differs:\n--- got\n{show(got)}\n--- expected\n{show(want)}")
    return failures


def collect(args):
    cases = []
    for arg in args:
        if os.path.isdir(arg):
            cases += sorted(
                os.path.join(arg, n) for n in os.listdir(arg) if n.endswith(".case")
            )
        else:
            cases.append(arg)
    return cases


def main(argv):
    if len(argv) < 3:
        sys.stderr.write(__doc__)
        return 2
    binary = os.path.abspath(argv[1])
    passed = failed = 0
    for path in collect(argv[2:]):
        name = os.path.splitext(os.path.basename(path))[0]
        try:
            failures = run_case(binary, path)
        except (CaseError, subprocess.TimeoutExpired, OSError) as exc:
            failures = [str(exc)]
        if failures:
            failed += 1
            print(f"FAIL {name}")
            for f in failures:
                print("  " + f.replace("\n", "\n  "))
        else:
            passed += 1
            print(f"ok   {name}")
    print(f"{passed} passed, {failed} failed")
    return 1 if failed or passed == 0 else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
