#!/usr/bin/env python3
"""A reply quoted by the offline reader MultiMail (Debian's package multimail), with
examples/vembra-edit as its editor command, reaches the reader's REP packet framed,
whole and clean; and a reply the reader packs unframed is framed in its reply packet by
vembra -p, QWK and Blue Wave, and the reader shows the frames.

Usage: multimail_test.py BINARY CASE     (CASE: one of --list: a console character set,
                                          or a reply packet)
       multimail_test.py --list

The reader runs in a tmux session of its own, in a new temporary directory that is its
home: it opens a QWK packet made here, opens the message that quotes a third person and
has 8-bit letters, replies with quoting (the header as offered, not private), and its
editor command is the wrapper with the options for the console's character set, with
BINARY as vembra on PATH and a stand-in for the user's editor ($EDITOR) that waits past
the second, as the reader asks, and types a line. The reply is then edited once more.
The REP packet must hold the reply with no CR byte, every frame row whole, the third
person's lines framed under his initials and the writer's under her name, the typed line
after them, the 8-bit letters as the QWK packet had them, and the second edit must have
run vembra and changed nothing.

The packet cases (qwk-packet, bluewave-packet): the reader, Charset CP437, opens a mail
packet made here (QWK, or Blue Wave: its INF, MIX, FTI and DAT files), replies with
quoting to the message that quotes a third person, its editor a stand-in that only
types a line, and ends, leaving the reply packet in its up directory. vembra -p BINARY frames that packet there;
the reader then opens the mail packet again, keeps the replies it finds, and shows the
reply read back from its reply packet, in tmux through tests/cp437_pty.py (a terminal
that speaks code page 437). The screen must show the frames titled DS and Mary Lou
Jones; the packet, unpacked with unzip, must hold the one reply with whole frames under
those titles and the typed line after them, its header unchanged but for a QWK block
count, and its members as before; a QWK MSG file must be whole blocks, the first the
board's ID, each count 1 + the text blocks up to the next header or the end, with no
blank block at a message's end. A second vembra -p must leave the packet as it was.

Skipped (status 77) when the reader, tmux, zip or unzip is missing
(tools/install-packages test installs them). On a failure the reader's screen is shown.
The last line printed is "N passed, M failed".
"""

import os
import shlex
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zipfile

import harness
from harness import Failure, Skip

HERE = os.path.dirname(os.path.abspath(__file__))
WRAPPER = os.path.join(os.path.dirname(HERE), "examples", "vembra-edit")
# The reader's console character set, and the wrapper's options for it: Latin-1 has no
# line-drawing characters, so there the frame is the plain style.
CONSOLES = {"latin-1": ("Latin-1", ["-a", "-f"]), "cp437": ("CP437", ["-a"])}
# One step of the reader (a window to come up, a file to be written), and all of them.
STEP_TIMEOUT = 30
RUN_TIMEOUT = 120
TOOLS = ("mm", "tmux", "zip", "unzip")

# QWK: lines of a message are parted by this byte (code page 437's pi, which therefore
# never stands in a message).
QWK_EOL = b"\xe3"
USER = b"JOHN Q PUBLIC"
WRITER = b"MARY LOU JONES"
THIRD = [b"Does anyone have a unit for reading the mouse under Turbo Pascal?",
         b"I looked everywhere."]
# Her own text, with letters of code page 437 outside ASCII (e acute, u diaeresis, n tilde).
OWN = [b"I have one that works with version 6. It came from the caf\x82 on",
       b"M\x81hlenweg, where Se\xa4or M\x81ller runs a board.", b"", b"Mary"]
MESSAGES = [
    (1, USER, WRITER, b"Mouse unit", [b" DS> " + line for line in THIRD] + [b""] + OWN),
    (2, b"ALL", b"DAN SMITH", b"Turbo Pascal mouse", THIRD + [b"Gr\x81\xe1e, Dan"]),
]
TYPED = b"Thanks, Mary: I will look for it tonight."
TEAR_LINE = b"--- MultiMail/Linux v0.52"
# The stand-in editor's last step: the reader takes a letter whose file keeps the second of
# its last change for one left as it was, and asks whether to cancel it. A file's time is
# the kernel's coarse clock, which can lag the clock `date` reads by a tick, so a write
# made just past a second can still bear the second before: the file is touched until its
# time has passed the one it had when the editor began ($before).
SAVED_LATER = """i=0
while [ "$(stat -c %Y -- "$1")" -le "$before" ] && [ $i -lt 50 ]; do
  sleep 0.1
  touch -- "$1"
  i=$((i + 1))
done"""


def blocks(data):
    """data padded with blanks to whole 128-byte blocks."""
    return data + b" " * (-len(data) % 128)


def qwk_message(number, to, sender, subject, lines):
    text = blocks(b"".join(line + QWK_EOL for line in lines))
    head = (b" " + b"%-7d" % number + b"12-22-93" + b"14:02" + to.ljust(25) + sender.ljust(25)
            + subject.ljust(25) + b" " * 12 + b"%-8d" % 0 + b"%-6d" % (len(text) // 128 + 1)
            + b"\xe1" + (0).to_bytes(2, "little") + number.to_bytes(2, "little") + b" ")
    assert len(head) == 128
    return head + text


def write_packet(path):
    """A QWK packet of the board TESTBBS: CONTROL.DAT and MESSAGES.DAT (one block of its
    own, then each message: a header block and its text), zipped."""
    control = b"\r\n".join([b"THE BOARD", b"Anytown", b"555-1212", b"SYSOP", b"00000,TESTBBS",
                            b"12-22-1993,14:02:00", USER, b"", b"0", b"%d" % len(MESSAGES),
                            b"0", b"0", b"General", b""])
    data = blocks(b"Produced for a test")
    for message in MESSAGES:
        data += qwk_message(*message)
    with zipfile.ZipFile(path, "w") as packet:
        packet.writestr("CONTROL.DAT", control)
        packet.writestr("MESSAGES.DAT", data)


# Blue Wave: the record sizes of the door's files, as the structure description has them.
BW_INF_HEADER = struct.Struct("<B65s9sB43s43s21sB4H41sH65sBH4sH210s210s240s3HB4H3B9sB3sh228s")
BW_INF_AREA = struct.Struct("<6s21s50sHB")
BW_MIX = struct.Struct("<6sHHl")
BW_FTI = struct.Struct("<36s36s72s20sHHHllHHHH")
# An area the user scans and may write in (a local one).
BW_AREA_FLAGS = 0x0001 | 0x0020


def write_bluewave_packet(path):
    """A Blue Wave packet of the board TESTBBS with one area, General: TESTBBS.INF (the
    header, then the area), .MIX (the area's index into .FTI), .FTI (a record per message)
    and .DAT (the texts, CR LF lines, each after a blank), zipped."""
    inf = BW_INF_HEADER.pack(
        3, b"", b"", 0, USER, USER, b"", 0, 0, 0, 0, 0, b"SYSOP", 0, b"THE BOARD", 0, 0, b"", 0,
        b"", b"", b"", 0, 0, 0, 0, BW_INF_HEADER.size, BW_INF_AREA.size, BW_MIX.size,
        BW_FTI.size, 1, 35, 71, b"TESTBBS", 0, b"", 0, b"")
    inf += BW_INF_AREA.pack(b"1", b"GENERAL", b"General", BW_AREA_FLAGS, 0)
    fti = dat = b""
    for number, to, sender, subject, lines in MESSAGES:
        text = b" " + b"".join(line + b"\r\n" for line in lines)
        fti += BW_FTI.pack(sender, to, subject, b"Dec 22 93  14:02:00", number, 0, 0, len(dat),
                           len(text), 0, 0, 0, 0)
        dat += text
    personal = sum(1 for message in MESSAGES if message[1] == USER)
    mix = BW_MIX.pack(b"1", len(MESSAGES), personal, 0)
    with zipfile.ZipFile(path, "w") as packet:
        for suffix, data in (("INF", inf), ("MIX", mix), ("FTI", fti), ("DAT", dat)):
            packet.writestr("TESTBBS." + suffix, data)


def rep_messages(path):
    """The messages of a REP packet: (header block, list of lines) each."""
    with zipfile.ZipFile(path) as packet:
        names = [n for n in packet.namelist() if n.upper().endswith(".MSG")]
        if len(names) != 1:
            raise Failure(f"the REP packet holds {packet.namelist()}")
        data = packet.read(names[0])
    found, at = [], 128
    while at + 128 <= len(data):
        head = data[at:at + 128]
        count = int(head[116:122])
        if count < 1:
            raise Failure(f"a REP header with {count} blocks")
        text = data[at + 128:at + count * 128].rstrip(b" ")
        found.append((head, text.split(QWK_EOL)[:-1] if text.endswith(QWK_EOL)
                      else text.split(QWK_EOL)))
        at += count * 128
    return found, data


def readable(line):
    return "".join(chr(c) if 32 <= c < 127 else f"\\x{c:02x}" for c in line)


class Style:
    """The bytes of a frame: corners, sides and the horizontal line."""

    def __init__(self, top_left, top_right, bottom_left, bottom_right, side, across):
        self.top_left, self.top_right = top_left, top_right
        self.bottom_left, self.bottom_right = bottom_left, bottom_right
        self.side, self.across = side, across


PLAIN = Style(b" ", b" ", b" ", b" ", b"|", b"-")
LINES = Style(b"\xda", b"\xbf", b"\xc0", b"\xd9", b"\xb3", b"\xc4")


def frames(lines, style):
    """The frames among lines: (title, rows of text, index after the frame) each. Every
    row of a frame must be whole: the top row a corner, the horizontal line with the title
    in it, a corner; the text rows between sides; the bottom row corners and the line; all
    of one width. A line that begins like a frame row but is none fails."""
    found, i = [], 0
    starts = (style.top_left + style.across, style.side)
    while i < len(lines):
        line = lines[i]
        if not line.startswith(starts):
            i += 1
            continue
        top = line
        if not (top.startswith(style.top_left + style.across) and top.endswith(style.top_right)):
            raise Failure(f"a frame row that is no whole top row: {readable(top)}")
        inner = top[len(style.top_left):-len(style.top_right)]
        title = inner.strip(style.across)
        if not title or style.across + title + style.across not in inner:
            raise Failure(f"a broken top row: {readable(top)}")
        rows, i = [], i + 1
        bottom = style.bottom_left + style.across * len(inner) + style.bottom_right
        while i < len(lines) and lines[i] != bottom:
            row = lines[i]
            if (len(row) != len(top) or not row.startswith(style.side)
                    or not row.endswith(style.side)):
                raise Failure(f"a broken row in the frame {readable(title)}: {readable(row)}"
                              f" (the top row: {readable(top)})")
            rows.append(row[len(style.side):-len(style.side)].strip(b" "))
            i += 1
        if i == len(lines):
            raise Failure(f"the frame {readable(title)} has no whole bottom row")
        found.append((title, rows, i + 1))
        i += 1
    return found


class Reader:
    """MultiMail in a tmux session on a private socket."""

    def __init__(self, work, env):
        self.socket = os.path.join(work, "tmux.socket")
        self.env = env
        conf = os.path.join(work, "tmux.conf")
        with open(conf, "w") as f:
            # A reader that ends leaves its last screen to be shown.
            f.write("set-option -g remain-on-exit on\n")
        self.conf = conf
        self.deadline = time.monotonic() + RUN_TIMEOUT

    def tmux(self, *args):
        return subprocess.run(["tmux", "-S", self.socket, "-f", self.conf, *args], env=self.env,
                              capture_output=True, timeout=STEP_TIMEOUT)

    def start(self, command):
        done = self.tmux("new-session", "-d", "-x", "100", "-y", "40", command)
        if done.returncode != 0:
            raise Failure(f"tmux did not start: {done.stderr.decode(errors='replace')}")

    def screen(self):
        done = self.tmux("capture-pane", "-p")
        return done.stdout.decode("utf-8", errors="replace") if done.returncode == 0 else ""

    def ended(self):
        done = self.tmux("display-message", "-p", "#{pane_dead}")
        return done.returncode != 0 or done.stdout.strip() == b"1"

    def wait(self, what, text=None, gone=None, check=None):
        """Waits until the screen shows text (and no longer shows gone) and check() holds."""
        end = min(time.monotonic() + STEP_TIMEOUT, self.deadline)
        while True:
            screen = self.screen()
            if ((text is None or text in screen) and (gone is None or gone not in screen)
                    and (check is None or check())):
                return
            if time.monotonic() > end:
                raise Failure(f"waited in vain for {what}")
            time.sleep(0.1)

    def keys(self, *keys):
        self.tmux("send-keys", *keys)

    def stop(self):
        self.tmux("kill-server")


def shell_script(path, text):
    with open(path, "w") as f:
        f.write("#!/bin/sh\n" + text)
    os.chmod(path, 0o755)


def setup(work, binary, console):
    """The reader's home, its packet and settings, vembra on PATH and the editor stand-in;
    gives the environment."""
    home = os.path.join(work, "home")
    down = os.path.join(home, "mmail", "down")
    os.makedirs(down)
    write_packet(os.path.join(down, "testbbs.qwk"))
    charset, options = CONSOLES[console]
    editor = " ".join(shlex.quote(w) for w in [WRAPPER, *options])
    with open(os.path.join(home, ".mmailrc"), "w") as f:
        # Everything else as the reader has it by default (tag lines offered, replies
        # saved into the REP packet at once).
        f.write(f"Version: 0.52\nCharset: {charset}\neditor: {editor}\n")
    # vembra is the build's, by a script that keeps the file it is given before and after.
    bindir = os.path.join(work, "bin")
    runs = os.path.join(work, "runs")
    os.mkdir(bindir)
    os.mkdir(runs)
    shell_script(os.path.join(bindir, "vembra"), f"""runs={shlex.quote(runs)}
n=$(ls "$runs" | grep -c '\\.in$')
for file; do :; done
cp -- "$file" "$runs/$n.in"
{shlex.quote(binary)} "$@"
status=$?
cp -- "$file" "$runs/$n.out"
echo "$status" > "$runs/$n.status"
exit "$status"
""")
    # The user's editor: keeps what it was given, types a line on the first edit and saves
    # unchanged after that, and leaves the file with a time past the one it was given
    # (SAVED_LATER).
    edits = os.path.join(work, "edits")
    os.mkdir(edits)
    shell_script(os.path.join(bindir, "user-editor"), f"""edits={shlex.quote(edits)}
n=$(ls "$edits" | grep -c '\\.saw$')
cp -- "$1" "$edits/$n.saw"
before=$(stat -c %Y -- "$1")
if [ "$n" -eq 0 ]; then
  printf '%s\\n' {shlex.quote(TYPED.decode())} >> "$1"
fi
{SAVED_LATER}
echo "$n" > "$edits/$n.done"
""")
    env = dict(os.environ, HOME=home, PATH=bindir + os.pathsep + os.environ.get("PATH", ""),
               EDITOR=os.path.join(bindir, "user-editor"), TERM="screen")
    # MMAIL would name another home for the reader; TMUX, a tmux session the test runs in.
    for name in ("MMAIL", "TMUX"):
        env.pop(name, None)
    return env


def edited(work, n):
    return os.path.exists(os.path.join(work, "edits", f"{n}.done"))


def answer_reply_questions(reader):
    """The reply's area, its header as offered, and not private: the reader's questions
    before it runs the editor, on a new reply and on one edited again alike."""
    reader.wait("the area question", "Reply goes to area")
    reader.keys("Enter")
    reader.wait("the header", "Subj: Re: Mouse unit")
    reader.keys("Enter")
    reader.wait("the private question", "Make letter private?")
    reader.keys("Enter")


def drive(work, env):
    """Reply with quoting, then edit the reply once more; gives the REP packet's bytes
    after the first edit and after the second."""
    home = env["HOME"]
    rep = os.path.join(home, "mmail", "up", "testbbs.rep")
    reader = Reader(work, env)
    reader.start("mm " + shlex.quote(os.path.join(home, "mmail", "down", "testbbs.qwk")))
    try:
        # The area list opens on the personal area; below it, the board's only one.
        reader.wait("the area list", "Letters addressed to you")
        reader.keys("Down", "Enter")
        reader.wait("the letter list", "in General")
        # By subject, "Mouse unit" comes first.
        reader.keys("Enter")
        reader.wait("the message", "Subj: Mouse unit")
        reader.keys("r")
        answer_reply_questions(reader)
        reader.wait("the first edit", check=lambda: edited(work, 0))
        reader.wait("the tag line window", "apply tagline")
        reader.keys("q")
        reader.wait("the saved REP packet", gone="apply tagline",
                    check=lambda: os.path.exists(rep))
        first = read_when_whole(rep)
        # Back to the area list, up to the replies, and the reply edited once more.
        reader.keys("q")
        reader.wait("the letter list", "Enter: read letter")
        reader.keys("q")
        reader.wait("the area list", "Letters addressed to you")
        reader.keys("Up", "Up", "Enter")
        reader.wait("the reply list", "All in Letters written by you")
        reader.keys("e")
        answer_reply_questions(reader)
        reader.wait("the second edit", check=lambda: edited(work, 1))
        reader.wait("the reply list", "E: Edit letter", gone="Make letter private?")
        # Leaving the packet named on the command line ends the reader, which has then
        # written the REP packet anew.
        reader.keys("q")
        # (The reply list's title holds "Letters written by you" too.)
        reader.wait("the area list", "Letters addressed to you")
        reader.keys("q")
        reader.wait("the reader's end", check=reader.ended)
        second = read_when_whole(rep)
    except Failure as exc:
        raise Failure(f"{exc}; the screen:\n{reader.screen()}") from None
    finally:
        reader.stop()
    return first, second


def read_when_whole(path):
    """The bytes of a zip that its writer may still be writing, once it opens."""
    end = time.monotonic() + STEP_TIMEOUT
    while True:
        try:
            with open(path, "rb") as f:
                data = f.read()
            zipfile.ZipFile(path).testzip()
            return data
        except (OSError, zipfile.BadZipFile):
            if time.monotonic() > end:
                raise Failure(f"{path} is no whole zip") from None
            time.sleep(0.1)


def reply_lines(rep_bytes, work, name):
    path = os.path.join(work, name)
    with open(path, "wb") as f:
        f.write(rep_bytes)
    messages, data = rep_messages(path)
    if len(messages) != 1:
        raise Failure(f"the REP packet holds {len(messages)} messages, not the one reply")
    head, lines = messages[0]
    if head[21:46].rstrip() != WRITER or head[71:96].rstrip() != b"Re: Mouse unit":
        raise Failure(f"the reply's header is {readable(head[:108])}")
    return lines, data


def check_reply(console, first, second, work):
    """The checks, each passed or failed on its own."""
    style = PLAIN if "-f" in CONSOLES[console][1] else LINES
    lines, data = reply_lines(first, work, "first.rep")
    shown = "\n".join("  |" + readable(line) + "|" for line in lines)

    def no_cr():
        if b"\r" in data:
            raise Failure(f"a CR byte in the REP packet:\n{shown}")

    def whole_frames():
        if not frames(lines, style):
            raise Failure(f"no frame:\n{shown}")

    def framed_by_person():
        found = [(title, rows) for title, rows, _ in frames(lines, style)]
        wanted = [(b"DS", THIRD), (b"Mary Lou Jones", OWN)]
        if found != wanted:
            raise Failure("the frames are\n" + "\n".join(
                f"  {readable(t)}: {[readable(r) for r in rows]}" for t, rows in found)
                + f"\nin\n{shown}")
        left = [line for line in lines if line.lstrip().startswith((b"DS>", b"MLJ>"))]
        if left:
            raise Failure(f"quoted lines left unframed: {[readable(x) for x in left]}")

    def typed_line_follows():
        found = frames(lines, style)
        after = [line for line in lines[found[-1][2]:] if line] if found else []
        if after[:1] != [TYPED]:
            raise Failure(f"after the last frame: {[readable(x) for x in after]}")

    def letters_kept():
        for letter in (b"caf\x82", b"M\x81hlenweg", b"Se\xa4or", b"M\x81ller"):
            if not any(letter in line for line in lines):
                raise Failure(f"{readable(letter)} did not come back:\n{shown}")

    def second_edit_unchanged():
        runs = os.path.join(work, "runs")
        statuses = sorted(n for n in os.listdir(runs) if n.endswith(".status"))
        if len(statuses) != 2:
            raise Failure(f"vembra ran {len(statuses)} times, not on each edit")
        for name in statuses:
            with open(os.path.join(runs, name)) as f:
                status = f.read().strip()
            if status != "0":
                raise Failure(f"vembra's run {name[:-7]} ended with status {status}")
        with open(os.path.join(runs, "1.in"), "rb") as f:
            given = f.read()
        with open(os.path.join(runs, "1.out"), "rb") as f:
            left = f.read()
        if left != given:
            raise Failure(f"the second run changed the reply:\n{given!r}\nto\n{left!r}")
        again, _ = reply_lines(second, work, "second.rep")
        if again != lines:
            raise Failure("the REP packet's reply changed:\n" + "\n".join(
                "  |" + readable(line) + "|" for line in again))

    return [("no CR byte", no_cr), ("every frame row whole", whole_frames),
            ("the third person and the writer framed by name", framed_by_person),
            ("the typed line follows", typed_line_follows),
            ("8-bit letters as the QWK packet had them", letters_kept),
            ("a second edit runs vembra and changes nothing", second_edit_unchanged)]


# The reply packets: the reader replies with quoting and a stand-in editor that only types a
# line, packs the reply, and ends; vembra -p then frames the packet in its up directory, and
# the reader opens it again. Each: the mail packet's name and writer, and the reply packet's.
PACKETS = {"qwk-packet": ("testbbs.qwk", write_packet, "testbbs.rep"),
           "bluewave-packet": ("testbbs.zip", write_bluewave_packet, "testbbs.new")}
CP437_TERMINAL = os.path.join(HERE, "cp437_pty.py")
# A frame of code page 437 as a terminal shows it: the corners and the line.
SHOWN_TOP = ("\u250c", "\u2500", "\u2510")
SHOWN_BOTTOM = ("\u2514", "\u2518")


def setup_packet(work, case):
    """The reader's home with the mail packet, Charset CP437 and the stand-in editor as its
    editor command (no vembra); gives the environment."""
    home = os.path.join(work, "home")
    down = os.path.join(home, "mmail", "down")
    os.makedirs(down)
    name, writer, _ = PACKETS[case]
    writer(os.path.join(down, name))
    bindir = os.path.join(work, "bin")
    edits = os.path.join(work, "edits")
    os.mkdir(bindir)
    os.mkdir(edits)
    editor = os.path.join(bindir, "user-editor")
    with open(os.path.join(home, ".mmailrc"), "w") as f:
        f.write(f"Version: 0.52\nCharset: CP437\neditor: {editor}\n")
    # As for the wrapper's cases: one line typed, and the file's time moved on (SAVED_LATER).
    shell_script(editor, f"""edits={shlex.quote(edits)}
n=$(ls "$edits" | grep -c '\\.saw$')
cp -- "$1" "$edits/$n.saw"
before=$(stat -c %Y -- "$1")
printf '%s\\n' {shlex.quote(TYPED.decode())} >> "$1"
{SAVED_LATER}
echo "$n" > "$edits/$n.done"
""")
    env = dict(os.environ, HOME=home, TERM="screen")
    for name in ("MMAIL", "TMUX"):
        env.pop(name, None)
    return env


def start_reader(work, env, case, tag):
    home = env["HOME"]
    reader = Reader(os.path.join(work, tag), env)
    packet = os.path.join(home, "mmail", "down", PACKETS[case][0])
    reader.start(" ".join(shlex.quote(w) for w in
                          [sys.executable, CP437_TERMINAL, "mm", packet]))
    return reader


def end_reader(reader):
    """From the area list: leaving the packet named on the command line ends the reader,
    which writes the reply packet as it goes."""
    reader.keys("q")
    reader.wait("the reader's end", check=reader.ended)


def reply_in_packet(work, env, case):
    """The reply with quoting, packed; gives the reply packet's bytes."""
    rep = os.path.join(env["HOME"], "mmail", "up", PACKETS[case][2])
    reader = start_reader(work, env, case, "reply")
    try:
        reader.wait("the area list", "Letters addressed to you")
        reader.keys("Down", "Enter")
        reader.wait("the letter list", "in General")
        reader.keys("Enter")
        reader.wait("the message", "Subj: Mouse unit")
        reader.keys("r")
        answer_reply_questions(reader)
        reader.wait("the edit", check=lambda: edited(work, 0))
        reader.wait("the tag line window", "apply tagline")
        reader.keys("q")
        reader.wait("the saved reply packet", gone="apply tagline",
                    check=lambda: os.path.exists(rep))
        reader.keys("q")
        reader.wait("the letter list", "Enter: read letter")
        reader.keys("q")
        reader.wait("the area list", "Letters addressed to you")
        end_reader(reader)
        return read_when_whole(rep)
    except Failure as exc:
        raise Failure(f"{exc}; the screen:\n{reader.screen()}") from None
    finally:
        reader.stop()


def shown_reply(work, env, case):
    """The reader opens the mail packet again, with the framed reply packet beside it, and
    shows the reply; gives its screen."""
    reader = start_reader(work, env, case, "again")
    try:
        # The reply packet is found, and kept.
        reader.wait("the question on the replies", "Existing replies found")
        reader.keys("Enter")
        reader.wait("the area list", "Letters addressed to you")
        reader.keys("Up", "Up", "Enter")
        reader.wait("the reply list", "All in Letters written by you")
        reader.keys("Enter")
        reader.wait("the reply", "Subj: Re: Mouse unit")
        # The reply's text is drawn after its header.
        reader.wait("the reply's text", TYPED.decode())
        screen = reader.screen()
        reader.keys("q")
        reader.wait("the reply list", "E: Edit letter")
        reader.keys("q")
        reader.wait("the area list", "Letters addressed to you")
        end_reader(reader)
        return screen
    except Failure as exc:
        raise Failure(f"{exc}; the screen:\n{reader.screen()}") from None
    finally:
        reader.stop()


def run_packet_mode(binary, path):
    """vembra -p on the reply packet, in its directory; fails clearly where the build has
    no packet mode."""
    proc = subprocess.run([binary, "-p", os.path.basename(path)], cwd=os.path.dirname(path),
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=harness.TIMEOUT)
    said = proc.stderr.decode(errors="replace")
    if proc.returncode != 0 or not proc.stdout.startswith(harness.SUCCESS) or said:
        raise Failure(f"vembra -p on the reply packet: status {proc.returncode}, stdout "
                      f"{proc.stdout!r}, stderr {said!r}"
                      + (" (this vembra has no -p)" if "parameter -p" in said else ""))
    return proc.stdout.decode(errors="replace").strip()


def unpacked(data, work, tag):
    """The members of a ZIP archive as unzip unpacks them: {name: bytes}."""
    path = os.path.join(work, tag + ".zip")
    into = os.path.join(work, tag)
    with open(path, "wb") as f:
        f.write(data)
    os.mkdir(into)
    done = subprocess.run(["unzip", "-q", path, "-d", into], capture_output=True,
                          timeout=harness.TIMEOUT)
    if done.returncode != 0:
        raise Failure(f"unzip cannot unpack the packet: {done.stderr.decode(errors='replace')}")
    found = {}
    for name in os.listdir(into):
        with open(os.path.join(into, name), "rb") as f:
            found[name] = f.read()
    return found


def qwk_replies(members):
    """The replies of a QWK reply packet's BBSID.MSG, checked block by block: (header,
    lines) each."""
    names = [n for n in members if n.upper().endswith(".MSG")]
    if len(names) != 1:
        raise Failure(f"the packet holds {sorted(members)}")
    data = members[names[0]]
    if len(data) % 128 or data[:128].rstrip(b" ") != b"TESTBBS":
        raise Failure(f"{names[0]} is {len(data)} bytes, its first block {data[:128]!r}")
    found, at = [], 128
    while at < len(data):
        head = data[at:at + 128]
        digits = head[116:122].strip(b" ")
        if not digits.isdigit() or int(digits) < 1 or at + int(digits) * 128 > len(data):
            raise Failure(f"the header at byte {at} counts {head[116:122]!r} blocks "
                          f"(the file: {len(data)} bytes)")
        count = int(digits)
        text = data[at + 128:at + count * 128]
        if count > 1 and not text[-128:].strip(b" "):
            raise Failure(f"the message at byte {at} ends in a blank block")
        text = text.rstrip(b" ")
        found.append((head, text.split(QWK_EOL)[:-1] if text.endswith(QWK_EOL)
                      else text.split(QWK_EOL)))
        at += count * 128
    return found


def bluewave_replies(members):
    """The replies of a Blue Wave reply packet: (record, lines) each, the record's text
    file taken from the packet."""
    names = [n for n in members if n.upper().endswith(".UPL")]
    if len(names) != 1:
        raise Failure(f"the packet holds {sorted(members)}")
    upl = members[names[0]]
    head_length = int.from_bytes(upl[112:114], "little")
    record_length = int.from_bytes(upl[114:116], "little")
    if not record_length or (len(upl) - head_length) % record_length:
        raise Failure(f"{names[0]}: {len(upl)} bytes, a header of {head_length}, records of "
                      f"{record_length}")
    found = []
    for at in range(head_length, len(upl), record_length):
        record = upl[at:at + record_length]
        name = record[164:177].split(b"\0")[0].decode("ascii", errors="replace")
        if name not in members:
            raise Failure(f"the record at byte {at} names {name!r}, not in the packet")
        text = members[name]
        if text.replace(b"\r\n", b"").count(b"\n") or text.replace(b"\r\n", b"").count(b"\r"):
            raise Failure(f"{name} has lines that do not end in CR LF")
        found.append((record, text.split(b"\r\n")[:-1] if text.endswith(b"\r\n")
                      else text.split(b"\r\n")))
    return found


def packet_replies(case, data, work, tag):
    members = unpacked(data, work, tag)
    replies = (qwk_replies if case == "qwk-packet" else bluewave_replies)(members)
    if len(replies) != 1:
        raise Failure(f"the packet holds {len(replies)} replies, not the one")
    return members, replies[0]


def check_packet(case, before, after, screen, work):
    """The checks on the framed reply packet and on the reader's screen."""
    members_before, (head_before, lines_before) = packet_replies(case, before, work, "before")
    members, (head, lines) = packet_replies(case, after, work, "after")
    shown = "\n".join("  |" + readable(line) + "|" for line in lines)

    def quoted_before():
        if not any(line.startswith(b" DS>") for line in lines_before):
            raise Failure("the reader's reply has no quoted line:\n" + "\n".join(
                "  |" + readable(line) + "|" for line in lines_before))

    def framed_by_person():
        found = [(title, rows) for title, rows, _ in frames(lines, LINES)]
        if found != [(b"DS", THIRD), (b"Mary Lou Jones", OWN)]:
            raise Failure("the frames are\n" + "\n".join(
                f"  {readable(t)}: {[readable(r) for r in rows]}" for t, rows in found)
                + f"\nin\n{shown}")
        left = [line for line in lines if line.lstrip().startswith((b"DS>", b"MLJ>"))]
        if left:
            raise Failure(f"quoted lines left unframed: {[readable(x) for x in left]}")

    def typed_line_follows():
        found = frames(lines, LINES)
        after_frames = [line for line in lines[found[-1][2]:] if line] if found else []
        if after_frames[:1] != [TYPED]:
            raise Failure(f"after the last frame: {[readable(x) for x in after_frames]}")

    def header_kept():
        # A QWK header's block count is the one field that may change.
        if case == "qwk-packet":
            same = head[:116] + head[122:] == head_before[:116] + head_before[122:]
        else:
            same = head == head_before
        if not same:
            raise Failure(f"the header was\n  {readable(head_before)}\nand is\n"
                          f"  {readable(head)}")

    def members_kept():
        if sorted(members) != sorted(members_before):
            raise Failure(f"the packet held {sorted(members_before)}, now {sorted(members)}")

    def on_screen():
        rows = screen.splitlines()
        for title in ("DS", "Mary Lou Jones"):
            tops = [row for row in rows
                    if f"{SHOWN_TOP[1]} {title} {SHOWN_TOP[1]}" in row
                    or f"{SHOWN_TOP[1]}{title}{SHOWN_TOP[1]}" in row]
            if not any(SHOWN_TOP[0] in row and SHOWN_TOP[2] in row for row in tops):
                raise Failure(f"no frame titled {title} on the reader's screen:\n{screen}")
        if sum(1 for row in rows if SHOWN_BOTTOM[0] in row and SHOWN_BOTTOM[1] in row) < 2:
            raise Failure(f"the frames' bottom rows are not on the reader's screen:\n{screen}")

    return [("the reader's reply quotes", quoted_before),
            ("the packet's reply framed by person, every row whole", framed_by_person),
            ("the typed line follows", typed_line_follows),
            ("the reply's header kept", header_kept),
            ("the packet's members kept", members_kept),
            ("the reader shows the frames from its reply packet", on_screen)]


def second_run(after, again):
    if again != after:
        raise Failure(f"the framed packet ({len(after)} bytes) became {len(again)} bytes")


def run_packet_case(binary, case, tally):
    with tempfile.TemporaryDirectory(prefix="vembra-multimail-") as work:
        for tag in ("reply", "again"):
            os.mkdir(os.path.join(work, tag))
        env = setup_packet(work, case)
        rep = os.path.join(env["HOME"], "mmail", "up", PACKETS[case][2])
        try:
            before = reply_in_packet(work, env, case)
            said = run_packet_mode(binary, rep)
            with open(rep, "rb") as f:
                after = f.read()
            run_packet_mode(binary, rep)
            with open(rep, "rb") as f:
                again = f.read()
            screen = shown_reply(work, env, case)
        except (Failure, OSError, subprocess.SubprocessError) as exc:
            tally.fail(f"{case}: the reply through the reader and vembra -p", exc)
            return
        tally.ok(f"{case}: vembra -p: {said}")
        try:
            checks = check_packet(case, before, after, screen, work)
            checks.append(("a second vembra -p changes nothing", lambda: second_run(after, again)))
        except Failure as exc:
            tally.fail(f"{case}: the reply packet", exc)
            return
        for name, check in checks:
            tally.run(f"{case}: {name}", check)


def main(argv):
    if argv[1:] == ["--list"]:
        print(";".join([*CONSOLES, *PACKETS]))  # a CMake list
        return 0
    if len(argv) != 3 or argv[2] not in (*CONSOLES, *PACKETS):
        return harness.usage(__doc__)
    console = argv[2]
    tally = harness.Tally()
    missing = [tool for tool in TOOLS if not shutil.which(tool)]
    if missing:
        tally.skip(console, f"{' '.join(missing)} not installed (tools/install-packages test)")
        return tally.status()
    if console in PACKETS:
        run_packet_case(os.path.abspath(argv[1]), console, tally)
        return tally.status()
    with tempfile.TemporaryDirectory(prefix="vembra-multimail-") as work:
        env = setup(work, os.path.abspath(argv[1]), console)
        try:
            first, second = drive(work, env)
        except (Failure, OSError, subprocess.SubprocessError) as exc:
            tally.fail(f"{console}: the reply through the reader", exc)
            return tally.status()
        try:
            checks = check_reply(console, first, second, work)
        except Failure as exc:
            tally.fail(f"{console}: the REP packet", exc)
            return tally.status()
        for name, check in checks:
            tally.run(f"{console}: {name}", check)
    return tally.status()


if __name__ == "__main__":
    sys.exit(main(sys.argv))
