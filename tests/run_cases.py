#!/usr/bin/env python3
"""Runs end-to-end cases against a vembra binary.

Usage: run_cases.py [--platform posix|windows] [--emulator CMD] BINARY CASE_OR_DIR...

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
    === readonly NAME         the file NAME is made read-only before the run

In args, $DIR stands for the work directory's absolute path.

A section's lines run to the next "=== " line. Each line ends with a line feed, or with
carriage return + line feed where the section header says crlf; a line that ends in \\c
gets no line end. Text is written in UTF-8 and stands for code page 437 bytes (so a frame
is written with its glyphs); ␣ stands for one blank, \\xHH for the byte HH and \\\\ for a
backslash. "=== expect NAME same" expects NAME to hold exactly what its file section held.

After the run the directory must hold exactly the files that the case expects: every
other file, or a missing one, fails the case. Each case runs in a fresh temporary
directory. The last line printed is "N passed, M failed" (", K skipped" follows when
cases were skipped).

Platforms. The cases run against a build for POSIX systems (the default) or, with
--platform windows, against vembra.exe; where the runner is not on Windows itself, the
program runs under an emulator (--emulator, default "wine"), and $DIR is the work
directory as the emulator sees it (drive Z: is the root /). What differs between the
platforms is written in the cases:

    platforms: posix          a header line: the case only makes sense on these platforms
                              and is skipped (not failed) elsewhere
    status: 3 windows         a header line or a section header that ends with a platform
    === expect stderr windows   name holds only on that platform, and there in place of
                              the line or section of the same name without one

Standard output and standard error are text streams and have the platform's line ends:
their sections' lines end with a line feed on POSIX systems and with carriage return +
line feed on Windows; the files written are the same on both. A run in which every case
was skipped ends with status 77, which ctest counts as skipped.
"""

import os
import shlex
import stat
import subprocess
import sys
import tempfile

TIMEOUT = 60
PLATFORMS = ("posix", "windows")
SKIPPED = 77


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


def platform_word(words):
    """The words without a trailing platform name, and that name (None for none)."""
    if words and words[-1] in PLATFORMS:
        return words[:-1], words[-1]
    if len(words) >= 2 and words[-1] == "crlf" and words[-2] in PLATFORMS:
        return words[:-2] + ["crlf"], words[-2]
    return words, None


def select_platform(lines, platform, path):
    """The case's lines as they hold on platform: lines and sections for other platforms
    dropped, platform names taken off, and what holds only on this platform placed after
    what holds everywhere, so that it takes the place of the general line or section.
    Returns the lines and the platforms the case is for."""
    general, specific, only_on = [], [], list(PLATFORMS)
    i = 0
    while i < len(lines) and not lines[i].startswith("=== "):
        line = lines[i]
        i += 1
        words, only = platform_word(line.split()) if line.startswith("status:") else ([], None)
        if line.startswith("platforms:"):
            only_on = line[10:].split()
            unknown = [w for w in only_on if w not in PLATFORMS]
            if unknown or not only_on:
                raise CaseError(f"{path}:{i}: platforms are {', '.join(PLATFORMS)}")
            general.append("#")  # keeps the lines' numbers
        elif only is None:
            general.append(line)
        else:
            general.append("#")
            if only == platform:
                specific.append(" ".join(words))
    head = general + specific
    general, specific = [], []
    while i < len(lines):
        words, only = platform_word(lines[i].split()[1:])
        i += 1
        body = []
        while i < len(lines) and not lines[i].startswith("=== "):
            body.append(lines[i])
            i += 1
        if only is not None and only != platform:
            continue
        if platform == "windows" and words in (["expect", "stdout"], ["expect", "stderr"]):
            words = words + ["crlf"]
        (general if only is None else specific).append(" ".join(["==="] + words))
        (general if only is None else specific).extend(body)
    return head + general + specific, only_on


def windows_path(path):
    """A POSIX path as a program under the emulator sees it."""
    if os.name == "nt":
        return path
    return "Z:" + path.replace("/", "\\")


def parse_case(path, platform="posix"):
    with open(path, encoding="utf-8") as fh:
        text = fh.read()
    lines = text.split("\n")
    if lines and lines[-1] == "":
        lines.pop()  # the file's own final line end
    lines, only_on = select_platform(lines, platform, path)
    case = {"args": [], "status": 0, "files": {}, "expect": {}, "stdout": b"", "stderr": b"",
            "setup": [], "platforms": only_on}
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
        if words and words[0] in ("dir", "link", "symlink", "readonly"):
            if len(words) != (3 if words[0] in ("link", "symlink") else 2) or body:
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


def run_case(binary, path, platform="posix", emulator=()):
    case = parse_case(path, platform)
    if platform not in case["platforms"]:
        return None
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
            elif words[0] == "readonly":
                os.chmod(where, stat.S_IREAD)
                continue
            else:
                os.symlink(words[2], where)
            kept.add(words[1])
        seen = windows_path(work) if platform == "windows" else work
        args = [a.replace("$DIR", seen) for a in case["args"]]
        proc = subprocess.run(
            list(emulator) + [binary] + args,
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
        for words in case["setup"]:
            if words[0] == "readonly" and os.path.lexists(os.path.join(work, words[1])):
                os.chmod(os.path.join(work, words[1]), stat.S_IREAD | stat.S_IWRITE)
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


def platform_options(argv):
    """The platform and the emulator's command from the options before the binary, and
    the remaining arguments."""
    platform = "windows" if os.name == "nt" else "posix"
    emulator = None
    rest = list(argv)
    while rest and rest[0] in ("--platform", "--emulator"):
        if len(rest) < 2:
            raise CaseError(f"{rest[0]} needs a value")
        if rest[0] == "--platform":
            platform = rest[1]
            if platform not in PLATFORMS:
                raise CaseError(f"platforms are {', '.join(PLATFORMS)}")
        else:
            emulator = shlex.split(rest[1])
        rest = rest[2:]
    if emulator is None:
        emulator = ["wine"] if platform == "windows" and os.name != "nt" else []
    return platform, emulator, rest


def main(argv):
    try:
        platform, emulator, rest = platform_options(argv[1:])
    except CaseError as exc:
        sys.stderr.write(f"{exc}\n")
        return 2
    if len(rest) < 2:
        sys.stderr.write(__doc__)
        return 2
    binary = os.path.abspath(rest[0])
    passed = failed = skipped = 0
    for path in collect(rest[1:]):
        name = os.path.splitext(os.path.basename(path))[0]
        try:
            failures = run_case(binary, path, platform, emulator)
        except (CaseError, subprocess.TimeoutExpired, OSError) as exc:
            failures = [str(exc)]
        if failures is None:
            skipped += 1
            print(f"skip {name} (not a case for {platform})")
        elif failures:
            failed += 1
            print(f"FAIL {name}")
            for f in failures:
                print("  " + f.replace("\n", "\n  "))
        else:
            passed += 1
            print(f"ok   {name}")
    print(f"{passed} passed, {failed} failed" + (f", {skipped} skipped" if skipped else ""))
    if failed:
        return 1
    if passed == 0:
        return SKIPPED if skipped else 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
