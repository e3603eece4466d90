#!/usr/bin/env python3
"""Runs end-to-end cases against a vembra binary.

Usage: run_cases.py [--platform posix|windows] [--emulator CMD] BINARY CASE_OR_DIR...
       run_cases.py --corpus DIR CASE_OR_DIR...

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
    === stdin                 what standard input holds, through a pipe (default: it
    ...lines...                 is /dev/null)
    stdin: NAME               standard input opened from NAME (a header line; NAME is in
                              the work directory unless absolute, e.g. /dev/zero)
    stdout: NAME              standard output opened on NAME for writing (e.g.
                              /dev/full); "stdout: closed-pipe" is a pipe whose reader
                              has gone. Standard output is then not compared.

In args, $DIR stands for the work directory's absolute path. A negative status is the
signal that ended the program (-13: SIGPIPE).

Filter mode. Every case that rewrites a message file given as its last argument (status
0 and the success text on standard output) also runs a second time, in a fresh directory set up the same way, as a
filter: the last argument replaced by "-" (or "-" added after it, where it was examined
as an option as well), the message's bytes piped into standard input. That run must end
with status 0, write to standard output exactly what the case expects in the message
file, write the same to standard error, and leave every file as it was.

A section's lines run to the next "=== " line. Each line ends with a line feed, or with
carriage return + line feed where the section header says crlf; a line that ends in \\c
gets no line end. Text is written in UTF-8 and stands for code page 437 bytes (so a frame
is written with its glyphs); ␣ stands for one blank, \\xHH for the byte HH and \\\\ for a
backslash. A case with the header line "text: utf-8" (for -u) has its text stand for
its own UTF-8 bytes instead. "=== expect NAME same" expects NAME to hold exactly what its file section held.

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

Under an emulator, a run that ends with status 1 and writes nothing at all (never
vembra's way: its status 1 always comes with a message) is the emulator's doing: the case
then runs once more from the start, with a note, and fails if that happens again.

Standard output and standard error are text streams and have the platform's line ends:
their sections' lines end with a line feed on POSIX systems and with carriage return +
line feed on Windows; the files written are the same on both. A run in which every case
was skipped ends with status 77, which ctest counts as skipped.

Fuzz seeds. With --corpus, nothing runs: each case's message (the file its last argument
names, or its standard input) is written into DIR as a seed of the fuzz target, named
after the case, its first byte the options that the case's arguments choose (-s, -l, -f,
-a, -u and -rN, as the target reads that byte; -r7 to -r9 as -r6).
"""

import os
import shlex
import stat
import subprocess
import sys
import tempfile

import harness

TIMEOUT = 60
PLATFORMS = ("posix", "windows")
SUCCESS = harness.SUCCESS


class CaseError(Exception):
    pass


def decode_line(text, where, encoding="cp437"):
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
                out += ch.encode(encoding)
            except UnicodeEncodeError:
                raise CaseError(f"{where}: {ch!r} is not in code page 437")
        i += 1
    return bytes(out), True


def section_bytes(lines, eol, where, encoding="cp437"):
    data = bytearray()
    for n, line in enumerate(lines, 1):
        body, ends = decode_line(line, f"{where} line {n}", encoding)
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


def windows_path(path):
    """A POSIX path as a program under the emulator sees it."""
    if os.name == "nt":
        return path
    return "Z:" + path.replace("/", "\\")


def header_line(case, line, where):
    if line.startswith("args:"):
        case["args"] = shlex.split(line[5:])
    elif line.startswith("status:"):
        try:
            case["status"] = int(line[7:])
        except ValueError:
            raise CaseError(f"{where}: status: takes a number")
    elif line.startswith("text:"):
        value = line[5:].strip()
        if value not in ("cp437", "utf-8"):
            raise CaseError(f"{where}: text: is cp437 or utf-8")
        case["text"] = value
    elif line.startswith("stdin:") or line.startswith("stdout:"):
        stream, value = line.split(":", 1)
        if not value.strip():
            raise CaseError(f"{where}: {stream}: takes a name")
        case[f"{stream}_{'from' if stream == 'stdin' else 'to'}"] = value.strip()
    elif line.strip() and not line.startswith("#"):
        raise CaseError(f"{where}: not a case header line: {line!r}")


def section(case, words, body, where):
    eol = b"\n"
    text = case["text"]
    if words and words[-1] == "crlf":
        eol = b"\r\n"
        words = words[:-1]
    if words and words[0] in ("dir", "link", "symlink", "readonly"):
        if len(words) != (3 if words[0] in ("link", "symlink") else 2) or body:
            raise CaseError(f"{where}: {words[0]} takes names and no lines")
        case["setup"].append(words)
    elif len(words) == 2 and words[0] == "file":
        case["files"][words[1]] = section_bytes(body, eol, where, text)
    elif words == ["stdin"]:
        case["stdin"] = section_bytes(body, eol, where, text)
    elif len(words) == 2 and words[0] == "expect" and words[1] in ("stdout", "stderr"):
        case[words[1]] = section_bytes(body, eol, where, text)
    elif len(words) == 2 and words[0] == "expect":
        case["expect"][words[1]] = section_bytes(body, eol, where, text)
    elif len(words) == 3 and words[0] == "expect" and words[2] == "same":
        if body:
            raise CaseError(f"{where}: a 'same' section holds no lines")
        if words[1] not in case["files"]:
            raise CaseError(f"{where}: no file section named {words[1]}")
        case["expect"][words[1]] = case["files"][words[1]]
    else:
        raise CaseError(f"{where}: unknown section {' '.join(['==='] + words)!r}")


def parse_case(path, platform="posix"):
    """The case as it holds on platform. Lines and sections for other platforms are passed
    over; what holds only on this platform is taken after what holds everywhere, so that
    it takes the place of the general line or section of the same name."""
    with open(path, encoding="utf-8") as fh:
        text = fh.read()
    lines = text.split("\n")
    if lines and lines[-1] == "":
        lines.pop()  # the file's own final line end
    case = {"args": [], "status": 0, "files": {}, "expect": {}, "stdout": b"", "stderr": b"",
            "setup": [], "platforms": list(PLATFORMS), "stdin": None, "stdin_from": None,
            "stdout_to": None, "text": "cp437"}
    later = []
    i = 0
    while i < len(lines) and not lines[i].startswith("=== "):
        line, where = lines[i], f"{path}:{i + 1}"
        i += 1
        if line.startswith("platforms:"):
            case["platforms"] = line[10:].split()
            unknown = [w for w in case["platforms"] if w not in PLATFORMS]
            if unknown or not case["platforms"]:
                raise CaseError(f"{where}: platforms are {', '.join(PLATFORMS)}")
            continue
        only = None
        if line.startswith("status:"):
            words, only = platform_word(line.split())
            line = " ".join(words)
        if only is None:
            header_line(case, line, where)
        elif only == platform:
            later.append((header_line, (case, line, where)))
    while i < len(lines):
        words, only = platform_word(lines[i].split()[1:])
        where = f"{path}:{i + 1}"
        i += 1
        body = []
        while i < len(lines) and not lines[i].startswith("=== "):
            body.append(lines[i])
            i += 1
        if platform == "windows" and words in (["expect", "stdout"], ["expect", "stderr"]):
            words = words + ["crlf"]
        if only is None:
            section(case, words, body, where)
        elif only == platform:
            later.append((section, (case, words, body, where)))
    for apply, args in later:
        apply(*args)
    if case["stdin"] is not None and case["stdin_from"] is not None:
        raise CaseError(f"{path}: a stdin section and a stdin: line")
    if case["stdout_to"] is not None and case["stdout"]:
        raise CaseError(f"{path}: standard output goes to {case['stdout_to']}, not compared")
    return case


def show(data, encoding="cp437"):
    text = data.decode(encoding, errors="backslashreplace")
    return text.replace("\r", "\\r").replace("\n", "\\n\n")


def populate(work, case):
    """Puts the case's files and setup into the empty directory work; returns the names
    that the setup made (they are expected to be there afterwards)."""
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
    return kept


def restore(work, case):
    """Makes the read-only files writable again, so that the directory can be removed."""
    for words in case["setup"]:
        if words[0] == "readonly" and os.path.lexists(os.path.join(work, words[1])):
            os.chmod(os.path.join(work, words[1]), stat.S_IREAD | stat.S_IWRITE)


def run(command, work, case):
    """Runs command in work with the case's standard input and output; returns the exit
    status, standard output (b"" where it was not captured) and standard error."""
    streams, opened = {"stdin": subprocess.DEVNULL, "stdout": subprocess.PIPE}, []
    try:
        if case["stdin"] is not None:
            streams = {"input": case["stdin"], "stdout": subprocess.PIPE}
        elif case["stdin_from"] is not None:
            streams["stdin"] = os.open(os.path.join(work, case["stdin_from"]), os.O_RDONLY)
            opened.append(streams["stdin"])
        if case["stdout_to"] == "closed-pipe":
            reader, streams["stdout"] = os.pipe()
            os.close(reader)
            opened.append(streams["stdout"])
        elif case["stdout_to"] is not None:
            streams["stdout"] = os.open(os.path.join(work, case["stdout_to"]),
                                        os.O_WRONLY | os.O_CREAT, 0o666)
            opened.append(streams["stdout"])
        # The child gets the default disposition of SIGPIPE back (restore_signals).
        proc = subprocess.run(command, cwd=work, stderr=subprocess.PIPE, timeout=TIMEOUT,
                              **streams)
    finally:
        for fd in opened:
            os.close(fd)
    return proc.returncode, proc.stdout or b"", proc.stderr


def filter_twin(case, work, platform):
    """The filter-mode run of a case that rewrites a message file: its arguments, the
    message's bytes and the new text; None for a case that has none."""
    args = case["args"]
    if (case["status"] != 0 or case["stdout"] != SUCCESS or not args or args[-1] == "-"
            or case["stdin"] is not None or case["stdin_from"] is not None
            or case["stdout_to"] is not None):
        return None
    path = os.path.normpath(os.path.join(work, args[-1].replace("$DIR", work)))
    name = os.path.relpath(path, work)
    if name not in case["files"] or name not in case["expect"]:
        return None
    # A last argument that was examined as an option too keeps its effect.
    examined = args[-1].startswith("-") or (platform == "windows" and args[-1].startswith("/"))
    twin_args = args + ["-"] if examined else args[:-1] + ["-"]
    return twin_args, case["files"][name], case["expect"][name]


def snapshot(work):
    """Every name in work, with the bytes of the plain files."""
    found = {}
    for name in os.listdir(work):
        full = os.path.join(work, name)
        if os.path.isfile(full) and not os.path.islink(full):
            with open(full, "rb") as fh:
                found[name] = fh.read()
        else:
            found[name] = None
    return found


def run_filter_twin(binary, case, twin, platform, emulator):
    args, message, new_text = twin
    failures = []
    with tempfile.TemporaryDirectory(prefix="vembra-case-") as work:
        populate(work, case)
        before = snapshot(work)
        seen = windows_path(work) if platform == "windows" else work
        command = list(emulator) + [binary] + [a.replace("$DIR", seen) for a in args]
        try:
            status, out, err = run(command, work, dict(case, stdin=message))
            harness.check_emulator(emulator, status, out, err)
        finally:
            restore(work, case)
        after = snapshot(work)
    what = "filter mode (" + " ".join(args) + ")"
    if status != 0:
        failures.append(f"{what}: exit status {status}, expected 0")
    if out != new_text:
        failures.append(f"{what}: stdout differs from the rewritten message:\n--- got\n"
                        f"{show(out, case['text'])}\n--- expected\n"
                        f"{show(new_text, case['text'])}")
    if err != case["stderr"]:
        failures.append(f"{what}: stderr differs:\n--- got\n{show(err)}\n--- expected\n"
                        f"{show(case['stderr'])}")
    for name in sorted(set(before) | set(after)):
        if before.get(name, "missing") != after.get(name, "missing"):
            failures.append(f"{what}: {name} was " +
                            ("created" if name not in before else "changed or removed"))
    return failures


def run_case(binary, path, platform="posix", emulator=()):
    """The case's failures (an empty list when it passed), and whether it ran in filter
    mode as well; None for a case that is not for this platform."""
    case = parse_case(path, platform)
    if platform not in case["platforms"]:
        return None
    failures = []
    with tempfile.TemporaryDirectory(prefix="vembra-case-") as work:
        kept = populate(work, case)
        twin = filter_twin(case, work, platform)
        seen = windows_path(work) if platform == "windows" else work
        args = [a.replace("$DIR", seen) for a in case["args"]]
        try:
            status, out, err = run(list(emulator) + [binary] + args, work, case)
            harness.check_emulator(emulator, status, out, err)
            if status != case["status"]:
                failures.append(f"exit status {status}, expected {case['status']}")
            for stream, got in (("stdout", out), ("stderr", err)):
                if got != case[stream]:
                    failures.append(f"{stream} differs:\n--- got\n{show(got, case['text'])}\n"
                                    f"--- expected\n{show(case[stream], case['text'])}")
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
                    failures.append(f"{name} differs:\n--- got\n{show(got, case['text'])}\n"
                                    f"--- expected\n{show(want, case['text'])}")
        finally:
            restore(work, case)
    if twin is not None:
        failures += run_filter_twin(binary, case, twin, platform, emulator)
    return failures, twin is not None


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


# A seed of the fuzz target begins with a byte that chooses its options (choose() in
# fuzz/fuzz_filter.cpp): a bit for each option letter, and among them three bits of the
# -r digit, where 7 stands for no -r. A new option of the target goes in here.
FUZZ_OPTION_BITS = {"s": 1, "l": 2, "f": 4, "u": 0x40, "a": 0x80}
FUZZ_READER_SHIFT = 3
FUZZ_NO_READER = 7


def fuzz_seed(case):
    """The case's message as a seed of the fuzz corpus: the option byte that its arguments
    choose, then the message (the file named last, or standard input); None for a case
    without a message."""
    args = case["args"]
    name = os.path.normpath(args[-1].replace("$DIR", ".")) if args else None
    if name in case["files"]:
        message = case["files"][name]
    elif case["stdin"] is not None:
        message = case["stdin"]
    else:
        return None
    options, reader = 0, FUZZ_NO_READER
    for arg in args[:-1]:
        word = arg[1:].lower() if arg[:1] in ("-", "/") else ""
        if word in FUZZ_OPTION_BITS:
            options |= FUZZ_OPTION_BITS[word]
        elif len(word) == 2 and word[0] == "r" and word[1].isdigit():
            reader = min(int(word[1]), FUZZ_NO_READER - 1)
    return bytes([options | reader << FUZZ_READER_SHIFT]) + message


def write_corpus(directory, paths):
    """Writes each case's seed into directory, named after the case; a seed that an
    earlier case gave already is left out."""
    os.makedirs(directory, exist_ok=True)
    written = set()
    for path in paths:
        seed = fuzz_seed(parse_case(path))
        if seed is None or seed in written:
            continue
        written.add(seed)
        name = os.path.splitext(os.path.basename(path))[0]
        with open(os.path.join(directory, name), "wb") as fh:
            fh.write(seed)
    print(f"{len(written)} seeds from {len(paths)} cases in {directory}")


def main(argv):
    if len(argv) >= 4 and argv[1] == "--corpus":
        try:
            write_corpus(argv[2], collect(argv[3:]))
        except (CaseError, OSError) as exc:
            sys.stderr.write(f"{exc}\n")
            return 1
        return 0
    try:
        platform, emulator, rest = platform_options(argv[1:])
    except CaseError as exc:
        sys.stderr.write(f"{exc}\n")
        return 2
    if len(rest) < 2:
        return harness.usage(__doc__)
    binary = os.path.abspath(rest[0])
    tally = harness.Tally()
    for path in collect(rest[1:]):
        name = os.path.splitext(os.path.basename(path))[0]
        twin = False
        try:
            outcome = harness.once_more(
                name, lambda path=path: run_case(binary, path, platform, emulator))
            failures, twin = (None, False) if outcome is None else outcome
        except (CaseError, harness.EmulatorEnded, subprocess.TimeoutExpired, OSError) as exc:
            failures = [str(exc)]
        if failures is None:
            tally.skip(name, f"not a case for {platform}")
        elif failures:
            tally.fail(name)
            for f in failures:
                print("  " + f.replace("\n", "\n  "))
        else:
            tally.ok(name + (" (and in filter mode)" if twin else ""))
    return tally.status()


if __name__ == "__main__":
    sys.exit(main(sys.argv))
