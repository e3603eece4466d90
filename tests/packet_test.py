#!/usr/bin/env python3
"""End-to-end checks of vembra -p on reply packets made here.

Usage: packet_test.py BINARY [NAME...]
       packet_test.py --list
       packet_test.py --corpus DIRECTORY   (writes the packet fuzz target's seeds)

Each test makes a QWK or Blue Wave reply packet in a new directory, runs the binary on
it, and checks the exit status, the message, the packet's bytes (unchanged on damage or
when nothing is framed) and that nothing is left beside the packet.
"""

import io
import os
import shutil
import subprocess
import sys
import tempfile
import zipfile

EOL = b"\xe3"
QUOTED = [b"JD> Shall we meet on Friday?", b"JD> Noon?", b"", b"Fine by me."]


def block_count_field(count):
    return str(count).ljust(6).encode()


def qwk_message(to, frm, lines, conference=1):
    text = EOL.join(lines) + EOL
    blocks = (len(text) + 127) // 128
    text = text.ljust(blocks * 128, b" ")
    header = bytearray(b" " * 128)
    header[0:1] = b" "
    header[1:8] = str(conference).ljust(7).encode()
    header[8:16] = b"12-25-26"
    header[16:21] = b"10:00"
    header[21:46] = to.ljust(25)
    header[46:71] = frm.ljust(25)
    header[71:96] = b"Lunch".ljust(25)
    header[116:122] = block_count_field(blocks + 1)
    header[122] = 0xE1
    header[123:125] = conference.to_bytes(2, "little")
    return bytes(header) + text


def qwk_msg(messages):
    return b"VEMBRA".ljust(128) + b"".join(messages)


def zipped(members):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in members:
            z.writestr(name, data)
    return buf.getvalue()


def upl(records):
    header = bytearray(256)
    header[112:114] = (256).to_bytes(2, "little")
    header[114:116] = (320).to_bytes(2, "little")
    out = bytes(header)
    for frm, to, name in records:
        r = bytearray(320)
        r[0 : len(frm)] = frm
        r[36 : 36 + len(to)] = to
        r[72:77] = b"Lunch"
        r[164 : 164 + len(name)] = name
        out += bytes(r)
    return out


GOOD_QWK = zipped(
    [
        ("VEMBRA.MSG", qwk_msg([qwk_message(b"JOHN DOE", b"MARY SMITH", QUOTED),
                                qwk_message(b"ALL", b"MARY SMITH", [b"A> dir"], 2)])),
        ("DOOR.ID", b"DOOR = MultiMail\r\n"),
    ]
)
GOOD_BW = zipped(
    [
        ("VEMBRA.UPL", upl([(b"Mary Smith", b"John Doe", b"VEMBRA.001")])),
        ("VEMBRA.001", b"\r\n".join(QUOTED) + b"\r\n"),
    ]
)


class Failure(Exception):
    pass


def run(binary, data, name="VEMBRA.REP", options=("-p",)):
    d = tempfile.mkdtemp(prefix="vembra-packet-")
    try:
        path = os.path.join(d, name)
        with open(path, "wb") as fh:
            fh.write(data)
        os.chmod(path, 0o640)
        p = subprocess.run([binary, *options, path], capture_output=True, timeout=60)
        with open(path, "rb") as fh:
            after = fh.read()
        left = sorted(set(os.listdir(d)) - {name})
        mode = os.stat(path).st_mode & 0o777
        return p.returncode, p.stdout, p.stderr, after, left, mode, path
    finally:
        shutil.rmtree(d)


def expect(cond, what):
    if not cond:
        raise Failure(what)


def raw_member(data, name):
    """A member's compressed bytes, as its local header leads to them."""
    info = zipfile.ZipFile(io.BytesIO(data)).getinfo(name)
    at = info.header_offset
    name_len = int.from_bytes(data[at + 26 : at + 28], "little")
    extra_len = int.from_bytes(data[at + 28 : at + 30], "little")
    start = at + 30 + name_len + extra_len
    return data[start : start + info.compress_size]


def test_qwk_framed(binary):
    status, out, err, after, left, mode, _ = run(binary, GOOD_QWK)
    expect(status == 0, f"status {status}: {err!r}")
    expect(out == b" rep_vembra successful (1 of 2 messages framed)", f"stdout {out!r}")
    expect(left == [], f"left beside the packet: {left}")
    expect(mode == 0o640, f"mode {oct(mode)}")
    z = zipfile.ZipFile(io.BytesIO(after))
    expect(z.namelist() == ["VEMBRA.MSG", "DOOR.ID"], f"members {z.namelist()}")
    msg = z.read("VEMBRA.MSG")
    expect(len(msg) % 128 == 0 and msg[:128] == b"VEMBRA".ljust(128), "first block")
    expect(b"\xda\xc4John Doe" in msg, "the frame titled John Doe")
    expect(z.read("DOOR.ID") == b"DOOR = MultiMail\r\n", "the other member")
    expect(raw_member(after, "DOOR.ID") == raw_member(GOOD_QWK, "DOOR.ID"),
           "the other member's compressed bytes changed")
    # A second run changes nothing.
    status2, out2, _, again, _, _, _ = run(binary, after)
    expect(status2 == 0 and again == after, "a second run changed the packet")
    expect(out2 == b" rep_vembra successful (0 of 2 messages framed)", f"second {out2!r}")


def test_blue_wave_framed(binary):
    status, out, err, after, left, _, _ = run(binary, GOOD_BW, "VEMBRA.NEW")
    expect(status == 0, f"status {status}: {err!r}")
    expect(out == b" rep_vembra successful (1 of 1 messages framed)", f"stdout {out!r}")
    expect(left == [], f"left beside the packet: {left}")
    text = zipfile.ZipFile(io.BytesIO(after)).read("VEMBRA.001")
    expect(b"\xda\xc4John Doe" in text and b"\r\n" in text, f"text {text!r}")


def bare_cut():
    return qwk_msg([qwk_message(b"JOHN DOE", b"MARY", QUOTED)])[:-5]


def count_past_end():
    m = bytearray(qwk_msg([qwk_message(b"JOHN DOE", b"MARY", QUOTED)]))
    m[128 + 116 : 128 + 122] = block_count_field(9)
    return bytes(m)


def bad_crc():
    data = bytearray(zipped([("VEMBRA.MSG", qwk_msg([qwk_message(b"J D", b"M", QUOTED)]))]))
    data[14] ^= 0xFF  # the local header's CRC
    # and the directory's, so that the library reads the member at all
    cd = data.rfind(b"PK\x01\x02")
    data[cd + 16] ^= 0xFF
    return bytes(data)


DAMAGED = [
    ("a MSG cut inside a block", bare_cut(), "VEMBRA.MSG", b"message 1 is cut inside a block"),
    ("a block count past the end", count_past_end(), "VEMBRA.MSG",
     b"message 1 has a block count past the end"),
    ("a member whose CRC fails", bad_crc(), "VEMBRA.REP", b"CRC"),
    ("a record naming a missing file",
     zipped([("VEMBRA.UPL", upl([(b"M", b"J", b"VEMBRA.002")]))]), "VEMBRA.NEW",
     b"message 1 names the text file VEMBRA.002"),
    ("an empty file", b"", "VEMBRA.REP", b"is empty"),
    ("an archive with neither file", zipped([("README", b"x")]), "VEMBRA.REP",
     b"neither a .MSG nor a .UPL"),
]


def test_damaged(binary):
    for what, data, name, words in DAMAGED:
        status, out, err, after, left, _, path = run(binary, data, name)
        expect(status == 5, f"{what}: status {status}: {err!r}")
        expect(path.encode() in err and words in err, f"{what}: message {err!r}")
        expect(after == data, f"{what}: the packet changed")
        expect(left == [], f"{what}: left beside the packet: {left}")
        expect(out == b"", f"{what}: stdout {out!r}")


def test_packet_without_p(binary):
    for what, data in [("a ZIP packet", GOOD_QWK), ("a bare MSG file", qwk_msg([qwk_message(
            b"JOHN DOE", b"MARY", QUOTED)]))]:
        status, out, err, after, left, _, _ = run(binary, data, options=())
        expect(status == 6, f"{what}: status {status}")
        expect(b"give -p" in err, f"{what}: message {err!r}")
        expect(after == data and left == [], f"{what}: the packet was touched")


TESTS = {
    "qwk-framed": test_qwk_framed,
    "blue-wave-framed": test_blue_wave_framed,
    "damaged": test_damaged,
    "packet-without-p": test_packet_without_p,
}


def write_corpus(directory):
    """The fuzz seeds: each packet behind an options byte of 0 (no option) or 0x40 (-u)."""
    os.makedirs(directory, exist_ok=True)
    utf8 = qwk_msg([qwk_message(b"Ren\xc3\xa9e M\xc3\xbcller", b"Jos\xc3\xa9", [
        b"\x01CHRS: UTF-8 4", b"RM> Gr\xc3\xbc\xc3\x9fe \xe3\x80\x80 aus", b"", b"Danke."])])
    seeds = {
        "qwk-zip": b"\0" + GOOD_QWK,
        "blue-wave": b"\0" + GOOD_BW,
        "qwk-bare": b"\0" + qwk_msg([qwk_message(b"JOHN DOE", b"MARY SMITH", QUOTED)]),
        "qwk-utf8": b"\x40" + utf8,
    }
    for name, data in seeds.items():
        with open(os.path.join(directory, name), "wb") as fh:
            fh.write(data)
    return 0


def main(argv):
    if argv[1:2] == ["--corpus"]:
        return write_corpus(argv[2])
    if argv[1:] == ["--list"]:
        print(";".join(TESTS))
        return 0
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    binary = os.path.abspath(argv[1])
    failed = 0
    for name in argv[2:] or list(TESTS):
        try:
            TESTS[name](binary)
            print(f"ok {name}")
        except Failure as exc:
            failed += 1
            print(f"FAIL {name}: {exc}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
