// Fuzz target: the packet mode over arbitrary bytes in memory.
//
// The first byte chooses the options (as in fuzz_filter.cpp: -s, -l, -f, -u), the rest is
// the packet: a ZIP archive, a bare QWK MSG file, or anything else, which is read as a MSG
// file. Besides running clean under the sanitizers, every input must keep these
// properties:
//   - it ends in an outcome: rewritten, unchanged or damaged (memory cannot fail a write);
//   - a damaged packet names what is wrong;
//   - a packet that was rewritten is a packet of the same kind with the same number of
//     messages (which also reads every block count of the new MSG file, and every
//     member's CRC, again), and, with line-drawing frames, a second run finds nothing in it
//     to frame. Plain frames (-f, and a Latin-1 message's) are not told from text the next
//     time: a title holding a marker character can be read as a quote then, so the second
//     run is not checked where one can be written. Nor is it where a line could name the
//     persons (a header label or separator, an attribution): the first run drops such a
//     line, so the second knows other persons for the lines after it, as with a reply.
//     Nor where a line is longer than 89 bytes: its pieces are lines of their own, and a
//     first piece that loses a marker (a quoted frame line) moves where the next begin;
//   - a rewritten bare MSG file is whole 128-byte blocks, its first block as it was.
#include "packet.h"
#include "vembra.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "property violated: %s\n", what);
    std::abort();
}

Options choose(unsigned char b) {
    Options o;
    o.spaced_titles = (b & 1) != 0;
    o.full_width = (b & 2) != 0;
    if ((b & 4) != 0)
        o.style = plain_style();
    o.utf8 = (b & 0x40) != 0;
    o.packet = true;
    return o;
}

// Plain frames may be written: -f, or a kludge that can name Latin-1.
bool may_be_plain(const Options &o, const unsigned char *data, std::size_t n) {
    if (o.style.side == PLAIN_SIDE)
        return true;
    for (std::size_t i = 0; i + 4 <= n; ++i) {
        unsigned char c = static_cast<unsigned char>(data[i] & 0xDF);
        if ((c == 'L' && (data[i + 1] & 0xDF) == 'A' && (data[i + 2] & 0xDF) == 'T') ||
            (data[i] == '8' && data[i + 1] == '8' && data[i + 2] == '5' && data[i + 3] == '9'))
            return true;
    }
    return false;
}

// A line of the packet's bytes may name persons: a header label or separator, or an
// attribution line (which -a, the packet's way, reads).
bool may_name_persons(const unsigned char *data, std::size_t n) {
    std::string bytes(reinterpret_cast<const char *>(data), n);
    for (const char *label : {"From: ", "  To: ", " BBS: ", "Date: ", "Subj: ", "==========",
                              "----------", " wrote to ", "-=>"})
        if (bytes.find(label) != std::string::npos)
            return true;
    return false;
}

// A line of more than 89 bytes, in QWK or Blue Wave form (or in a ZIP member's stored
// bytes: a compressed one is only rarely a line).
bool may_hold_long_line(const unsigned char *data, std::size_t n) {
    std::size_t run = 0;
    for (std::size_t i = 0; i < n; ++i) {
        run = data[i] == 0xE3 || data[i] == '\n' ? 0 : run + 1;
        if (run > 89)
            return true;
    }
    return false;
}

PacketOutcome run(const Options &o, const unsigned char *data, std::size_t size, std::string *out,
                  PacketKind *kind) {
    *kind = packet_kind(data, size);
    if (*kind == PacketKind::none)
        *kind = PacketKind::qwk_msg;
    // Static: a PacketFile holds its read buffer.
    static PacketFile in, sink;
    packet_file_memory_in(&in, data, size);
    packet_file_memory_out(&sink, out);
    return rewrite_packet(o, *kind, &in, &sink);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0)
        return 0;
    Options o = choose(data[0]);
    const unsigned char *packet = data + 1;
    std::size_t n = size - 1;
    std::string out;
    PacketKind kind;
    PacketOutcome first = run(o, packet, n, &out, &kind);
    if (first.status == PacketStatus::failed)
        fail("a write to memory failed");
    if (first.status == PacketStatus::damaged && first.problem.empty())
        fail("damage without a problem named");
    if (first.status != PacketStatus::rewritten)
        return 0;
    if (first.framed < 1 || first.framed > first.messages)
        fail("a rewritten packet without a framed message");
    const unsigned char *p = reinterpret_cast<const unsigned char *>(out.data());
    if (kind == PacketKind::qwk_msg &&
        (out.size() % 128 != 0 || out.size() < 128 || std::memcmp(p, packet, 128) != 0))
        fail("a rewritten MSG file is not whole blocks behind its first block");
    std::string again;
    PacketKind kind2;
    PacketOutcome second = run(o, p, out.size(), &again, &kind2);
    if (kind2 != kind)
        fail("the rewritten packet is of another kind");
    if (second.status == PacketStatus::damaged)
        fail("the rewritten packet is damaged");
    if (second.messages != first.messages)
        fail("the rewritten packet has another number of messages");
    if (second.status != PacketStatus::unchanged && !may_be_plain(o, packet, n) &&
        !may_name_persons(packet, n) && !may_hold_long_line(packet, n))
        fail("a second run changed the packet");
    return 0;
}
