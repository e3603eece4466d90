#!/usr/bin/env python3
"""Writes a realistic quoted reply of a given size, the same bytes for the same seed.

Usage: genreply.py [--latin] SIZE_MB OUT [SEED]

The reply is what the mail reader writes when someone answers a thread: the quoted
message's header block (From/To labels at column 0, names blank-padded past column 34),
then sections of the reply's own paragraphs and quoted runs, and now and then the header
block of a further quoted message of the same two persons. Quoted runs are JOHN DOE's
(JD>) and MARY SMITH's (MS>) words, nested quotes (MS>JD>, now and then JD>MS>JD>),
centred runs (JD<, MS<), quoted empty lines (MS>) and blank lines inside runs, and now
and then a run longer than one frame holds. Text is wrapped at a right margin of 60 to
78 columns, drawn for each paragraph or run, so that lines are 10 to 78 characters long,
most of them near the margin (header lines, separators of 79 and 80 characters, and the
quoted empty lines aside). Every line ends with carriage return + line feed, as the reader
writes it. The file is exactly
SIZE_MB * 2^20 bytes: the last line is cut to fit (and may lack its line end).

With --latin the reply is in UTF-8 and about a fifth of its words are words of French,
German, Spanish and Norwegian text with their accented letters (café, Grüße, niño, søster),
for timing -u on Latin text; lines are wrapped at the margin in characters, not bytes.
"""

import random
import sys

WORDS = (
    "the of and to a in is it you that he was for on are with as his they be at one have "
    "this from or had by hot word but what some we can out other were all there when up "
    "use your how said an each she which do their time if will way about many then them "
    "write would like so these her long make thing see him two has look more day could go "
    "come did number sound no most people my over know water than call first who may down "
    "side been now find any new work part take get place made live where after back little "
    "only round man year came show every good me give our under name very through just form "
    "sentence great think say help low line differ turn cause much mean before move right "
    "boy old too same tell does set three want air well also play small end put home read "
    "hand port large spell add even land here must big high such follow act why ask men "
    "change went light kind off need house picture try us again animal point mother world "
    "near build self earth father board modem baud sysop echo netmail upload download file "
    "message reply thread lunch Friday bakery noon meeting tomorrow weekend computer disk "
    "printer screen keyboard program version update patch driver memory bytes node BBS"
).split()
# Latin-text words for --latin: every one has a letter outside ASCII.
LATIN_WORDS = (
    "café à été déjà où très français garçon naïve fenêtre hôtel crème brûlée élève "
    "über schön Grüße Straße müssen Mädchen Äpfel öffnen fünf größer "
    "niño señor mañana año pequeño canción información está "
    "søster blåbær kjære Ødegård æble på også"
).split()
PUNCT = ("",) * 24 + (",", ",", ".", ".", ".", ";", "?", "!", ":")

FROM = "JOHN DOE"
TO = "MARY SMITH"
CRLF = "\r\n"


def header(rng):
    day = rng.randint(1, 28)
    month = rng.randint(1, 12)
    hour = rng.randint(0, 23)
    minute = rng.randint(0, 59)
    number = rng.randint(1, 9999)
    subject = " ".join(rng.choice(WORDS) for _ in range(rng.randint(1, 5))).capitalize()
    lines = [
        "=" * 80,
        " BBS: THE BOARD",
        f"Date: {month:02d}-{day:02d}-93  {hour:02d}:{minute:02d}",
        f"From: {FROM:<31}Number: {number}",
        f"  To: {TO:<31}Refer: {max(1, number - 1)}",
        f"Subj: {subject}",
        "-" * 79,
        "",
    ]
    return lines


class Text:
    """Paragraphs of words, wrapped at a right margin as the reader's editor wraps them."""

    def __init__(self, rng, latin=False):
        self.rng = rng
        words = rng.choices(WORDS, k=1 << 16)
        if latin:
            words = [rng.choice(LATIN_WORDS) if rng.random() < 0.2 else w for w in words]
        punct = rng.choices(PUNCT, k=len(words))
        self.words = [w + p for w, p in zip(words, punct)]

    def paragraph(self, prefix, width, count):
        """count words after prefix, wrapped at width: lines of 10 to width characters."""
        start = self.rng.randrange(len(self.words) - count)
        lines = []
        line = prefix
        for word in self.words[start : start + count]:
            if len(line) > len(prefix) and len(line) + 1 + len(word) > width:
                lines.append(line)
                line = prefix
            line += (" " if line and not line.endswith(" ") else "") + word
        # A last line shorter than 10 takes a word from the line before, or words are added.
        while len(line) < 10:
            line += " " + self.rng.choice(WORDS)
        lines.append(line[:width])
        return lines


def margin(rng):
    """The right margin of a piece of text: most editors wrap between 60 and 78."""
    return rng.randint(60, 78)


def paragraph(rng, txt):
    return txt.paragraph("", margin(rng), rng.randint(3, 90))


def quoted_run(rng, txt):
    kind = rng.random()
    if kind < 0.35:
        marker = "JD>"
    elif kind < 0.70:
        marker = "MS>"
    elif kind < 0.85:
        marker = "MS>JD>"
    elif kind < 0.90:
        marker = "JD>MS>JD>"
    else:
        centred = "JD<" if rng.random() < 0.6 else "MS<"
        out = []
        for _ in range(rng.randint(1, 4)):
            body = " ".join(txt.paragraph("", 40, rng.randint(2, 6))[:1])
            pad = " " * ((72 - len(body)) // 2)
            out.append(f"{centred} {pad}{body}"[:78])
        return out

    # One to three quoted paragraphs, apart by a quoted empty line or a blank line; now
    # and then a run longer than a frame's 39 rows.
    width = margin(rng)
    out = []
    words = rng.randint(300, 450) if rng.random() < 0.02 else rng.randint(3, 60)
    for i in range(rng.randint(1, 3)):
        if i:
            out.append(marker if rng.random() < 0.7 else "")
        out += txt.paragraph(marker + " ", width, words)
    return out


def section(rng, txt, encoding="ascii"):
    """One piece of the reply, its lines joined and ended with CR LF."""
    r = rng.random()
    if r < 0.005:
        lines = header(rng)
    elif r < 0.45:
        lines = paragraph(rng, txt) + [""]
    else:
        lines = quoted_run(rng, txt)
        if rng.random() < 0.5:
            lines.append("")
    return "".join(line + CRLF for line in lines).encode(encoding)


# Distinct pieces made; the reply is a seeded sequence of them. Making each piece once
# keeps a 200 MB reply to seconds, and at some 8 KB a piece is never read twice from a
# cache line or a stream buffer.
PIECES = 8192


def generate(size, out, seed, latin=False):
    rng = random.Random(seed)
    txt = Text(rng, latin)
    encoding = "utf-8" if latin else "ascii"
    pieces = [section(rng, txt, encoding) for _ in range(PIECES)]
    chunk = ["".join(line + CRLF for line in header(rng)).encode("ascii")]
    chunk_len = len(chunk[0])
    written = 0
    rnd = rng.random
    while written < size:
        while chunk_len < 1 << 20:
            piece = pieces[int(rnd() * PIECES)]
            chunk.append(piece)
            chunk_len += len(piece)
        data = b"".join(chunk)[: size - written]
        out.write(data)
        written += len(data)
        chunk.clear()
        chunk_len = 0


def main(argv):
    latin = len(argv) > 1 and argv[1] == "--latin"
    if latin:
        argv = argv[:1] + argv[2:]
    if len(argv) not in (3, 4):
        sys.exit(__doc__.split("\n\n")[1])
    size = int(float(argv[1]) * (1 << 20))
    seed = int(argv[3]) if len(argv) == 4 else 1
    with open(argv[2], "wb") as out:
        generate(size, out, seed, latin)


if __name__ == "__main__":
    main(sys.argv)
