#!/usr/bin/env python3
"""Writes a realistic QWK reply packet of a given number of replies, the same bytes for the
same seed.

Usage: genpacket.py REPLIES OUT [SEED]

OUT is a ZIP archive holding BENCH.MSG, as a reader packs it: the first 128-byte block
the board's ID padded with blanks, then each reply, a header block (to JOHN DOE from MARY
SMITH, in one of two conferences, its block count as ASCII digits counting the header)
and its text in 128-byte blocks, lines ended by byte 0xE3 and the last block padded with
blanks. A reply's text is pieces of bench/genreply.py's replies (its own paragraphs and
quoted runs: JD> and MS>, nested, centred, now and then an attribution header block)
until it is 1 to 6 KB long; one reply in eight has nothing quoted, and one in sixteen
starts with a kludge line (0x01 MSGID:). The archive is deflated, as zip's default.
"""

import random
import sys
import zipfile

import genreply

BBS_ID = b"BENCH"
QWK_EOL = b"\xe3"
CONFERENCES = (0, 7)
# Distinct pieces of text made; each reply is a seeded sequence of them.
PIECES = 4096
SMALLEST, LARGEST = 1024, 6 * 1024


def blocks(data):
    return data + b" " * (-len(data) % 128)


def header(number, conference, blocks_count, subject):
    head = (b" " + b"%-7d" % conference + b"12-22-93" + b"14:02"
            + genreply.FROM.encode().ljust(25) + genreply.TO.encode().ljust(25)
            + subject[:25].ljust(25) + b" " * 12 + b"%-8d" % number + b"%-6d" % blocks_count
            + b"\xe1" + conference.to_bytes(2, "little") + b"   ")
    assert len(head) == 128
    return head


def pieces(rng):
    """(quoted, own) pieces: lines ended by 0xE3 each."""
    txt = genreply.Text(rng)
    quoted, own = [], []
    for _ in range(PIECES):
        piece = genreply.section(rng, txt).replace(b"\r\n", QWK_EOL)
        (quoted if piece.split(QWK_EOL, 1)[0][:3] in (b"JD>", b"MS>", b"JD<", b"MS<", b"===")
         else own).append(piece)
    return quoted, own


def reply_text(rng, quoted, own, number):
    size = rng.randint(SMALLEST, LARGEST)
    source = own if rng.random() < 1 / 8 else quoted + own
    text = [b"\x01MSGID: 1:2/3 %08x" % number + QWK_EOL] if rng.random() < 1 / 16 else []
    length = sum(map(len, text))
    while length < size:
        piece = source[int(rng.random() * len(source))]
        text.append(piece)
        length += len(piece)
    return b"".join(text)


def generate(replies, out, seed):
    rng = random.Random(seed)
    quoted, own = pieces(rng)
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as packet:
        with packet.open(BBS_ID.decode() + ".MSG", "w", force_zip64=False) as msg:
            msg.write(blocks(BBS_ID))
            for number in range(1, replies + 1):
                text = blocks(reply_text(rng, quoted, own, number))
                subject = b"Re: " + rng.choice(genreply.WORDS).encode()
                msg.write(header(number, rng.choice(CONFERENCES), len(text) // 128 + 1, subject))
                msg.write(text)


def main(argv):
    if len(argv) not in (3, 4) or not argv[1].isdigit():
        sys.stderr.write(__doc__)
        return 2
    generate(int(argv[1]), argv[2], int(argv[3]) if len(argv) == 4 else 1)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
