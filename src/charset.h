// The character set of a message: code page 437 (Cp437), or UTF-8 (Utf8, for -u).
//
// Every part that reads or draws text (the line loop, the quote markers, the frames, the
// titles and the attribution lines) is written once, as a template over one of these two
// types, and built for each; the program chooses between them once, before the first
// line. So the code page 437 way reads bytes with no test of -u and decodes nothing, and a
// change to a rule is made in one place.
//
// A unit is what the text is read in: a byte in code page 437; in UTF-8 one code point
// (an invalid byte is one of its own, see utf8.h). Initials, markers and letters compare
// units' values.
#pragma once

#include "textstream.h"
#include "utf8.h"
#include "vembra.h"

#include <algorithm>
#include <cstdint>

struct Unit {
    int value;
    int length; // bytes
};

// What a frame's title shows between its corners, from the first inner position on: the
// length bytes at bytes (readable of them may be read), the first of them at title column
// start (after start - 1 horizontals).
struct TitleView {
    const unsigned char *bytes;
    int length;
    int readable;
    int start;
};

// The marker bytes, in the order they have always been listed: > | │ ┤ ├ ║ ∙ ° · ≡ : ≈ ░ ▒ ▓ ».
constexpr unsigned char MARKER_BYTES[16] = {0x3E, 0x7C, 0xB3, 0xB4, 0xC3, 0xBA, 0xF9, 0xF8,
                                            0xFA, 0xF0, 0x3A, 0xF7, 0xB0, 0xB1, 0xB2, 0xAF};
struct MarkerTable {
    bool is[256] = {};
    constexpr MarkerTable() {
        for (unsigned char m : MARKER_BYTES)
            is[m] = true;
    }
};
constexpr MarkerTable MARKER_TABLE;

struct Cp437 {
    // Every character is one byte and one column: a frame writes a row's columns as its
    // bytes, and a frame character as one byte.
    static constexpr bool ONE_BYTE = true;
    // A stored row: ROW_SIZE bytes; the usual row is copied as USUAL_ROW bytes, a length
    // known to the compiler (see add_line).
    static constexpr int ROW = ROW_SIZE;
    static constexpr int USUAL_ROW = ROW_SIZE - 1;
    // The title of a person's frames is the style's template with the name written in.
    using Title = Template;
    static const Title &title(const Person &p) { return p.title; }
    static Title &title(Person &p) { return p.title; }
    // Positions 1 to 76 of the template: the name and the horizontals around it.
    static TitleView view(const Title &t) { return {t.data() + 1, INNER_MAX, INNER_MAX, 1}; }

    static Unit unit(const unsigned char *p, int /*n*/) { return {p[0], 1}; }
    // The character at pos, at most the line's length: at the end of the line, its
    // terminator, the 0 that matches nothing. Read with no test of the length: with the
    // test, the markers took 3 % more instructions on the benchmark reply (27.5 M on 5 MB
    // against 26.6 M; -a 32.2 M against 31.3 M, -u 34.7 M against 33.3 M).
    static Unit at(const Line &line, int pos) {
        return {line.bytes[static_cast<std::size_t>(pos)], 1};
    }
    static int encode(int value, unsigned char *out) {
        out[0] = static_cast<unsigned char>(value);
        return 1;
    }
    static int columns(int /*value*/) { return 1; }
    static bool is_letter(int c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
    static bool is_small(int c) { return c >= 'a' && c <= 'z'; }
    static int upper(int c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }
    static int lower(int c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }
    // Letters A to Z and a to z in either case; every other byte exactly. Two such
    // letters are the same in the other case when they differ in bit 0x20 alone.
    static bool same_letter(int c, int letter) {
        return c == letter || ((c ^ letter) == 0x20 && is_letter(c));
    }
    static bool is_marker(int c) { return MARKER_TABLE.is[c]; }
    // A frame drawn by an earlier pass: its side, bottom-left and top-left characters.
    static bool is_frame(int c) {
        return c == BOX_VERTICAL || c == BOX_BOTTOM_LEFT || c == BOX_TOP_LEFT;
    }
    // Every byte is one column: a text is cut at its max_columns'th byte.
    static Cut cut(const unsigned char * /*text*/, int n, int max_columns, int /*readable*/) {
        int k = std::min(n, max_columns);
        return {k, k, false};
    }
    static int read_piece(PieceTail & /*tail*/, TextIn *in, Line &line) {
        return text_in_line(in, slice(line.bytes, 0, PIECE_SIZE), PIECE_MAX);
    }
    // A frame character is its byte.
    static Glyph glyph(unsigned char c) { return {{c, 0, 0}, 1}; }
};

struct Utf8 {
    static constexpr bool ONE_BYTE = false;
    static constexpr int ROW = UTF8_ROW_SIZE;
    // Copies of this fixed length in place of each row's own make -u on the benchmark
    // reply about a tenth faster. 80 bytes hold every ASCII row and nearly every row of
    // Latin text (of a generated Latin reply's 57918 rows, 91 are longer); 96 took -u
    // 0.7 % more instructions (39.0 M on 5 MB against 38.7 M; Latin 46.2 M against
    // 45.9 M), with no difference in time beyond the noise.
    static constexpr int USUAL_ROW = 80;
    using Title = TitleText;
    static const Title &title(const Person &p) { return p.title_utf8; }
    static Title &title(Person &p) { return p.title_utf8; }
    static TitleView view(const Title &t) {
        return {t.bytes.data(), t.length, TITLE_TEXT_MAX, t.start};
    }

    static Unit unit(const unsigned char *p, int n) {
        CodePoint c = decode(p, n);
        return {c.value, c.length};
    }
    // Read as code page 437 reads (the terminator is ASCII too), and decoded only past
    // ASCII, so that the usual character takes one test.
    static Unit at(const Line &line, int pos) {
        int c = line.bytes[static_cast<std::size_t>(pos)];
        if (c < 0x80)
            return {c, 1};
        return unit(line.bytes.data() + pos, line.len - pos);
    }
    static int encode(int value, unsigned char *out) { return ::encode(value, out); }
    static int columns(int value) { return columns_of(value); }
    // The ASCII letters are A to Z and a to z, told here: the call for each of a third
    // person's letters (tried at most places with -a) took -a -u on the benchmark reply
    // 10 % more instructions (53.2 M on 5 MB against 48.3 M).
    static bool is_letter(int c) { return c < 0x80 ? Cp437::is_letter(c) : is_unicode_letter(c); }
    static bool is_small(int c) { return c < 0x80 ? c >= 'a' && c <= 'z' : is_small_letter(c); }
    // The simple case mappings, which may change a letter's length in bytes.
    static int upper(int c) { return simple_upper(c); }
    static int lower(int c) { return simple_lower(c); }
    // Two ASCII characters fold together only as A to Z and a to z do (the characters
    // outside ASCII that fold to k or s are never both ASCII), so they are compared here.
    static bool same_letter(int c, int letter) {
        if (c < 0x80 && letter < 0x80)
            return Cp437::same_letter(c, letter);
        return same_folded(c, letter);
    }
    // The code page 437 marker bytes as code points: the ASCII ones as they are, those
    // above 0x7F in their order │ ┤ ├ ║ ∙ ° · ≡ ≈ ░ ▒ ▓ ».
    static bool is_marker(int c) {
        if (c < 0x80)
            return MARKER_TABLE.is[c];
        switch (c) {
        case 0x2502:
        case 0x2524:
        case 0x251C:
        case 0x2551:
        case 0x2219:
        case 0x00B0:
        case 0x00B7:
        case 0x2261:
        case 0x2248:
        case 0x2591:
        case 0x2592:
        case 0x2593:
        case 0x00BB:
            return true;
        default:
            return false;
        }
    }
    // An earlier pass's frame under -u: U+2502, U+2514 and U+250C.
    static bool is_frame(int c) { return c == 0x2502 || c == 0x2514 || c == 0x250C; }
    // In display columns, between characters; a wide character that would cross the edge
    // is left out (and a blank takes its place).
    static Cut cut(const unsigned char *text, int n, int max_columns, int readable) {
        return cut_columns(text, n, max_columns, readable);
    }
    static int read_piece(PieceTail &tail, TextIn *in, Line &line) {
        return ::read_piece(tail, in, line);
    }
    // The code page 437 line-drawing characters as U+250C, U+2500, U+2510, U+2502, U+2514
    // and U+2518 (E2 94 and a last byte); the plain style's as they are.
    static Glyph glyph(unsigned char c) {
        static const struct {
            unsigned char cp437, last;
        } box[] = {{BOX_VERTICAL, 0x82},  {BOX_HORIZONTAL, 0x80},  {BOX_TOP_LEFT, 0x8C},
                   {BOX_TOP_RIGHT, 0x90}, {BOX_BOTTOM_LEFT, 0x94}, {BOX_BOTTOM_RIGHT, 0x98}};
        for (const auto &b : box)
            if (b.cp437 == c)
                return {{0xE2, 0x94, b.last}, 3};
        return {{c, 0, 0}, 1};
    }
};
