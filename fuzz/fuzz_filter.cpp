// Fuzz target: the whole filter over arbitrary bytes in memory.
//
// The first byte chooses the options, the rest is the message. Besides running clean under
// the sanitizers, every input must keep these properties:
//   - the same input gives the same output twice;
//   - every line end written is carriage return + line feed, and no Ctrl-Z is written;
//     with -a, when the message's first line ends in a line feed alone, every line end
//     written is a line feed alone, and no carriage return is written at all;
//   - blank lines are written only before other text: the output never ends in one;
//   - a message that nothing can change (no header, closing, From or To line, no blank
//     line, no line that begins with a blank or '-', none over 88 characters, no byte 0, 13
//     or 26; with -a also no line holding " wrote to ", which could name persons, and none
//     that begins with a third person's marker, two or three letters and '>') comes
//     out as it went in, but for its line ends (as above); so that every run tests
//     this, the input is also made unchangeable and run once more;
//   - when the message holds no line-drawing byte, every output line that holds one
//     belongs to a well-formed frame;
//   - with -u, the same for the Unicode line-drawing characters, every row of a frame
//     as wide in display columns as its title and bottom line; a message of valid
//     UTF-8 gives an output of valid UTF-8; and an ASCII message gives what it gives
//     without -u, but for the frame characters.
#include "control.h"
#include "utf8.h"
#include "vembra.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Choice {
    bool space = false, full = false, plain = false, other_readers = false, utf8 = false;
    int reader = -1; // -1: no -r
};

// A bit for each option letter, and among them three bits of the -r digit, 7 for no -r
// (tests/run_cases.py makes the seeds' first byte the same way).
Choice choose(unsigned char b) {
    Choice o;
    o.space = b & 1;
    o.full = b & 2;
    o.plain = b & 4;
    o.utf8 = b & 0x40;
    o.other_readers = b & 0x80;
    int r = (b >> 3) & 7;
    o.reader = r < 7 ? r : -1;
    return o;
}

std::string run(const Choice &o, const unsigned char *data, std::size_t size) {
    std::vector<std::string> args = {"vembra"};
    if (o.space)
        args.push_back("-s");
    if (o.full)
        args.push_back("-l");
    if (o.plain)
        args.push_back("-f");
    if (o.other_readers)
        args.push_back("-a");
    if (o.utf8)
        args.push_back("-u");
    if (o.reader >= 0)
        args.push_back("-r" + std::to_string(o.reader));
    args.push_back("MSG.TXT");
    std::vector<const char *> argv;
    argv.reserve(args.size());
    for (const std::string &a : args)
        argv.push_back(a.c_str());
    Options options;
    examine_options(options, static_cast<int>(argv.size()), argv.data(), stderr, true);
    std::string out;
    if (!filter_memory(options, data, size, &out))
        std::abort(); // memory cannot fail to be read
    return out;
}

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "property violated: %s\n", what);
    std::abort();
}

bool at(const std::string &line, std::size_t col, const char *text) {
    std::size_t n = std::strlen(text);
    return col + n <= line.size() && line.compare(col, n, text) == 0;
}

// Where the '>' of a third person's marker at the line's start is (two or three ASCII
// letters before it, under -u letters of Unicode), or 0 for none; with -a such a line is
// quoted.
std::size_t third_person_close(const std::string &line, bool utf8) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(line.data());
    int size = static_cast<int>(line.size());
    int letters = 0, pos = 0;
    while (letters < 3 && pos < size) {
        CodePoint c = utf8 ? decode(p + pos, size - pos) : CodePoint{p[pos], 1};
        bool letter =
            utf8 ? is_unicode_letter(c.value)
                 : (c.value >= 'A' && c.value <= 'Z') || (c.value >= 'a' && c.value <= 'z');
        if (!letter)
            break;
        pos += c.length;
        ++letters;
    }
    return letters >= 2 && pos < size && line[static_cast<std::size_t>(pos)] == '>'
               ? static_cast<std::size_t>(pos)
               : 0;
}

// True when no line of the message can be dropped, quoted or split.
bool unchangeable(const Choice &o, const unsigned char *data, std::size_t size) {
    std::size_t reader = o.reader < 0 ? 0 : static_cast<std::size_t>(o.reader);
    std::size_t start = 0;
    while (start < size) {
        std::size_t end = start;
        while (end < size && data[end] != '\n')
            ++end;
        std::string line(reinterpret_cast<const char *>(data) + start, end - start);
        if (line.empty() || line.size() > 88 || line[0] == ' ' || line[0] == '-')
            return false;
        for (std::size_t k = start; k < end; ++k)
            if (data[k] == 0 || data[k] == 13 || data[k] == 26)
                return false;
        if (at(line, 50, "====================") || at(line, 50, "--------------------"))
            return false;
        for (const char *label : {" BBS: ", "Date: ", "Subj: ", "From: ", "  To: "})
            if (at(line, reader, label))
                return false;
        // With -a a line that names persons as an attribution line does could set them.
        if (o.other_readers && line.find(" wrote to ") != std::string::npos)
            return false;
        if (o.other_readers && third_person_close(line, o.utf8) != 0)
            return false;
        start = end + 1;
    }
    return true;
}

// The message made unchangeable: blank lines dropped, long lines cut into lines of 88,
// and one byte of each line altered where it would begin a label, a separator, a marker
// (with -a also the '>' of a third person's marker), or is a byte that text mode treats
// specially.
std::string made_unchangeable(const Choice &o, const unsigned char *data, std::size_t size) {
    std::size_t reader = o.reader < 0 ? 0 : static_cast<std::size_t>(o.reader);
    std::string msg;
    std::size_t start = 0;
    while (start < size) {
        std::size_t end = start;
        while (end < size && data[end] != '\n' && end - start < 88)
            ++end;
        std::string line(reinterpret_cast<const char *>(data) + start, end - start);
        start = end < size && data[end] == '\n' ? end + 1 : end;
        if (line.empty())
            continue;
        for (char &c : line)
            if (c == 0 || c == 13 || c == 26)
                c = 'x';
        if (line[0] == ' ' || line[0] == '-')
            line[0] = 'x';
        if (line.size() > 50)
            line[50] = 'x';
        if (line.size() > reader)
            line[reader] = 'x';
        if (o.other_readers)
            for (std::size_t w; (w = line.find(" wrote to ")) != std::string::npos;)
                line[w + 1] = 'x';
        if (o.other_readers && third_person_close(line, o.utf8) != 0)
            line[third_person_close(line, o.utf8)] = '}';
        msg += line;
        msg += '\n';
    }
    return msg;
}

// With -a: the message's first line ends in a line feed alone (text mode ends the message
// at a Ctrl-Z, and a message without a newline has no first line end).
bool lf_alone(const Choice &o, const unsigned char *data, std::size_t size) {
    if (!o.other_readers)
        return false;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 26)
            return false;
        if (data[i] == '\n')
            return i == 0 || data[i - 1] != 13;
    }
    return false;
}

// The message as it comes out when nothing in it changes: lines end in CR LF, or in a
// line feed alone when lf.
std::string with_line_ends(const unsigned char *data, std::size_t size, bool lf) {
    std::string s;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == '\n' && !lf)
            s += '\r';
        s += static_cast<char>(data[i]);
    }
    return s;
}

void check_line_ends(const std::string &out, bool lf) {
    for (std::size_t i = 0; i < out.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(out[i]);
        if (lf && c == '\r')
            fail("a carriage return in the output of a message with line feeds alone");
        if (c == '\n' && !lf && (i == 0 || out[i - 1] != '\r'))
            fail("a line feed without a carriage return");
        if (c == '\r' && (i + 1 == out.size() || out[i + 1] != '\n'))
            fail("a carriage return without a line feed");
        if (c == 26)
            fail("a Ctrl-Z in the output");
    }
}

// A line as the frame check reads it: bytes of code page 437, or under -u code points
// (an invalid byte one of its own), each with its display columns.
struct Unit {
    std::int32_t value;
    int columns;
};

std::vector<Unit> units_of(const std::string &line, bool utf8) {
    std::vector<Unit> units;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(line.data());
    int n = static_cast<int>(line.size());
    for (int pos = 0; pos < n;) {
        if (!utf8) {
            units.push_back({p[pos++], 1});
            continue;
        }
        CodePoint c = decode(p + pos, n - pos);
        units.push_back({c.value, columns_of(c.value)});
        pos += c.length;
    }
    return units;
}

bool valid_utf8(const unsigned char *data, std::size_t size) {
    int n = static_cast<int>(size);
    for (int pos = 0; pos < n;) {
        CodePoint c = decode(data + pos, n - pos);
        if (c.value >= NOT_UTF8)
            return false;
        pos += c.length;
    }
    return true;
}

struct Glyphs {
    std::int32_t side, horizontal, top_left, top_right, bottom_left, bottom_right;
    bool is(std::int32_t c) const {
        return c == side || c == horizontal || c == top_left || c == top_right ||
               c == bottom_left || c == bottom_right;
    }
};
constexpr Glyphs CP437_GLYPHS = {BOX_VERTICAL,  BOX_HORIZONTAL,  BOX_TOP_LEFT,
                                 BOX_TOP_RIGHT, BOX_BOTTOM_LEFT, BOX_BOTTOM_RIGHT};
constexpr Glyphs UTF8_GLYPHS = {0x2502, 0x2500, 0x250C, 0x2510, 0x2514, 0x2518};

bool has_glyph(const std::string &s, bool utf8) {
    const Glyphs &g = utf8 ? UTF8_GLYPHS : CP437_GLYPHS;
    for (const Unit &u : units_of(s, utf8))
        if (g.is(u.value))
            return true;
    return false;
}

// A frame of inner width W (0 to 76 columns) behind an indent of 0, or (76 - W) / 2 for a
// centred frame: a title, 1 to 40 rows and a bottom line, each W + 2 columns wide. Only
// the sides, the corners and the horizontals of the title and the bottom line are
// line-drawing characters. The title may follow, on its line, a piece of a long line that
// had no line end.

// The part of line from pos: left, W columns inside, right. Returns W, or -1.
long framed(const std::vector<Unit> &line, std::size_t pos, const Glyphs &g, std::int32_t left,
            std::int32_t right, bool inner_hor) {
    if (line.size() < pos + 2 || line[pos].value != left || line.back().value != right)
        return -1;
    long w = 0;
    for (std::size_t k = pos + 1; k + 1 < line.size(); ++k) {
        std::int32_t c = line[k].value;
        if (g.is(c) && !(inner_hor && c == g.horizontal))
            return -1;
        w += line[k].columns;
    }
    return w <= INNER_MAX ? w : -1;
}

std::size_t indent_of(const std::vector<Unit> &line) {
    std::size_t i = 0;
    while (i < line.size() && line[i].value == ' ')
        ++i;
    return i;
}

void check_frames(const std::string &out, bool utf8, bool lf) {
    const Glyphs &g = utf8 ? UTF8_GLYPHS : CP437_GLYPHS;
    const std::string eol = lf ? "\n" : "\r\n";
    std::vector<std::vector<Unit>> lines;
    std::size_t start = 0;
    for (std::size_t nl; (nl = out.find(eol, start)) != std::string::npos; start = nl + eol.size())
        lines.push_back(units_of(out.substr(start, nl - start), utf8));
    if (has_glyph(out.substr(start), utf8))
        fail("a frame line without a line end");
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::vector<Unit> &title = lines[i];
        std::size_t corner = 0;
        while (corner < title.size() && !g.is(title[corner].value))
            ++corner;
        if (corner == title.size())
            continue;
        long w = framed(title, corner, g, g.top_left, g.top_right, true);
        if (w < 0)
            fail("a frame's title line");
        if (++i == lines.size())
            fail("a frame without rows");
        std::size_t indent = indent_of(lines[i]);
        if (indent != 0 && indent != static_cast<std::size_t>(INNER_MAX - w) / 2)
            fail("a frame's indent");
        if (corner < indent)
            fail("a frame's title line indent");
        for (std::size_t k = corner - indent; k < corner; ++k)
            if (title[k].value != ' ')
                fail("a frame's title line indent");
        std::size_t rows = 0;
        for (; i < lines.size() && indent_of(lines[i]) == indent && indent < lines[i].size() &&
               lines[i][indent].value == g.side;
             ++i, ++rows)
            if (framed(lines[i], indent, g, g.side, g.side, false) != w)
                fail("a frame's row");
        if (rows < 1 || rows > ROW_COUNT)
            fail("a frame's number of rows");
        if (i == lines.size() || indent_of(lines[i]) != indent ||
            framed(lines[i], indent, g, g.bottom_left, g.bottom_right, true) != w)
            fail("a frame's bottom line");
        for (std::size_t k = indent + 1; k + 1 < lines[i].size(); ++k)
            if (lines[i][k].value != g.horizontal)
                fail("a frame's bottom line");
    }
}

} // namespace

// The output with its UTF-8 frame characters as the code page 437 bytes of the same
// shapes.
std::string as_cp437(const std::string &out) {
    std::string s;
    for (std::size_t i = 0; i < out.size(); ++i) {
        bool glyph = false;
        if (i + 2 < out.size()) {
            std::int32_t c =
                decode(reinterpret_cast<const unsigned char *>(out.data()) + i, 3).value;
            const Glyphs &g = UTF8_GLYPHS, &h = CP437_GLYPHS;
            const std::int32_t u[6] = {g.side,      g.horizontal,  g.top_left,
                                       g.top_right, g.bottom_left, g.bottom_right};
            const std::int32_t b[6] = {h.side,      h.horizontal,  h.top_left,
                                       h.top_right, h.bottom_left, h.bottom_right};
            for (int k = 0; k < 6 && !glyph; ++k)
                if (c == u[k]) {
                    s += static_cast<char>(b[k]);
                    i += 2;
                    glyph = true;
                }
        }
        if (!glyph)
            s += out[i];
    }
    return s;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0)
        return 0;
    Choice o = choose(data[0]);
    const unsigned char *msg = data + 1;
    std::size_t n = size - 1;

    std::string out = run(o, msg, n);
    if (run(o, msg, n) != out)
        fail("the same input gave another output");
    bool lf = lf_alone(o, msg, n);
    check_line_ends(out, lf);
    const std::string blank = lf ? "\n" : "\r\n";
    if (out == blank ||
        (out.size() >= 2 * blank.size() &&
         out.compare(out.size() - 2 * blank.size(), 2 * blank.size(), blank + blank) == 0))
        fail("the output ends in a blank line");
    if (unchangeable(o, msg, n) && out != with_line_ends(msg, n, lf))
        fail("a message that nothing changes came out changed");
    std::string plain = made_unchangeable(o, msg, n);
    const unsigned char *p = reinterpret_cast<const unsigned char *>(plain.data());
    if (!unchangeable(o, p, plain.size()))
        fail("the fuzz target's own rewriting left a changeable line");
    bool plain_lf = lf_alone(o, p, plain.size());
    if (run(o, p, plain.size()) != with_line_ends(p, plain.size(), plain_lf))
        fail("a message that nothing changes came out changed");
    // Text mode drops carriage returns before anything else reads the message: under -u
    // the bytes around one can make a line-drawing character.
    std::string read_as;
    for (std::size_t k = 0; k < n; ++k)
        if (msg[k] != 13)
            read_as += static_cast<char>(msg[k]);
    if (!o.plain && !has_glyph(read_as, o.utf8))
        check_frames(out, o.utf8, lf);
    // An ASCII message reads the same in characters as in bytes.
    bool ascii = true;
    for (std::size_t k = 0; k < n; ++k)
        ascii = ascii && msg[k] < 0x80;
    if (o.utf8 && ascii) {
        Choice bytes = o;
        bytes.utf8 = false;
        if (as_cp437(out) != run(bytes, msg, n))
            fail("an ASCII message gave under -u other than without it");
    }
    if (o.utf8 && valid_utf8(msg, n) &&
        !valid_utf8(reinterpret_cast<const unsigned char *>(out.data()), out.size()))
        fail("a message of valid UTF-8 gave an output that is not");
    return 0;
}
