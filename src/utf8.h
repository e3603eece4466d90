// Text in UTF-8, for -u: code points, characters, display columns and case.
//
// A character is a code point that takes one or two columns (or a byte that begins no
// valid sequence) with the code points of no width that follow it: combining marks and
// format characters stay with the character before them, so that no cut, piece end or
// row end parts them. Widths, categories and case come from utf8proc.
#pragma once

#include "textstream.h"
#include "vembra.h"

#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// A byte that is not part of a valid UTF-8 sequence is a character of its own, one
// column wide, written as it was. It reads as a value outside Unicode, NOT_UTF8 + the
// byte, so that it equals only the same byte.
constexpr std::int32_t NOT_UTF8 = 0x110000;

struct CodePoint {
    std::int32_t value = 0;
    int length = 0; // bytes, 1 to 4
};

// The code point at p, of the n > 0 bytes there: overlong forms, surrogates and values past
// U+10FFFF are not valid, nor is a sequence cut by the end of the n bytes. An ASCII byte
// is read in place: most text under -u is ASCII, and a call for each of its characters
// costs the benchmark reply about a tenth more time.
CodePoint decode_sequence(const unsigned char *p, int n);
inline CodePoint decode(const unsigned char *p, int n) {
    if (p[0] < 0x80)
        return {p[0], 1};
    return decode_sequence(p, n);
}

// Display columns: 0, 1 or 2. An ASCII byte takes one column, whatever it is, as every
// byte does in code page 437; so do the other control characters and invalid bytes.
int columns_of(std::int32_t value);

// The UTF-8 bytes of a code point (1 to 4) at out; an invalid byte is written as it was.
int encode(std::int32_t value, unsigned char *out);

// Unicode's simple case mappings (one code point to one code point).
std::int32_t simple_lower(std::int32_t value);
std::int32_t simple_upper(std::int32_t value);
// Equal under simple case folding.
bool same_folded(std::int32_t a, std::int32_t b);
// A letter (categories Lu, Ll, Lt, Lm, Lo).
bool is_unicode_letter(std::int32_t value);
// A small letter (category Ll).
bool is_small_letter(std::int32_t value);

// The longest start of the n bytes at text, in whole characters, that takes at most
// max_columns columns. wide_left_out: a two-column character would have crossed the
// edge (so the caller fills its place with a blank). readable: how many bytes at text
// may be read (n or more), so that the text's end is read sixteen bytes at a time too.
struct Cut {
    int bytes = 0;
    int columns = 0;
    bool wide_left_out = false;
};
// The cut comes back as one number, the bytes in its low 32 bits, the columns above them
// and wide_left_out the top bit: returned as the record, it was put together in memory
// and read back in wider loads than its stores, which the stores could not forward (-u
// on a Latin-text reply, a cut for most quoted lines: 46.5 M instructions on 5 MB against
// 46.4 M, and about 1.5 % more time).
std::uint64_t packed_cut(const unsigned char *text, int n, int max_columns, int readable);
inline Cut cut_text(const unsigned char *text, int n, int max_columns, int readable) {
    std::uint64_t cut = packed_cut(text, n, max_columns, readable);
    return {static_cast<int>(cut & 0xFFFFFFFFu), static_cast<int>(cut >> 32 & 0x7FFFFFFFu),
            (cut >> 63) != 0};
}

// How many of the first n bytes at text are ASCII: sixteen at a time where the vector
// unit is there, else eight. Most text under -u is ASCII, and a byte-at-a-time scan of it
// costs the benchmark reply about a tenth more time.
inline int ascii_run(const unsigned char *text, int n) {
    int i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= n; i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + i));
        unsigned high = static_cast<unsigned>(_mm_movemask_epi8(v));
        if (high != 0)
            return i + __builtin_ctz(high);
    }
#endif
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, text + i, 8);
        if (w & 0x8080808080808080u)
            break;
    }
    while (i < n && text[i] < 0x80)
        ++i;
    return i;
}

// Whether the n bytes at text are all ASCII: in steps of sixteen or eight bytes, the last
// step overlapping the one before rather than a byte at a time (the usual row of the
// benchmark reply has an odd length, and a byte loop at its end costs -u about 8 %).
inline bool is_ascii(const unsigned char *text, int n) {
    auto word = [text](int at) {
        std::uint64_t w;
        std::memcpy(&w, text + at, 8);
        return w;
    };
    constexpr std::uint64_t HIGH = 0x8080808080808080u;
    if (n < 8) {
        unsigned char any = 0;
        for (int i = 0; i < n; ++i)
            any = static_cast<unsigned char>(any | text[i]);
        return any < 0x80;
    }
    if (n < 16)
        return ((word(0) | word(n - 8)) & HIGH) == 0;
#if defined(__SSE2__)
    auto block = [text](int at) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + at));
    };
    __m128i any = block(n - 16);
    for (int i = 0; i + 16 <= n; i += 16)
        any = _mm_or_si128(any, block(i));
    return _mm_movemask_epi8(any) == 0;
#else
    std::uint64_t any = word(n - 8);
    for (int i = 0; i + 8 <= n; i += 8)
        any |= word(i);
    return (any & HIGH) == 0;
#endif
}

#if defined(__SSE2__)
// Whether the n bytes at text are all ASCII, for n at most ASCII_TEST with that many bytes
// readable: all five blocks are tested, whatever n, and the bits past n masked off. A
// loop over n's blocks ends at a count the processor cannot guess from one row to the
// next: with it, -u took about 9 % longer on the line pass over the 1 MB benchmark
// reply, timed once in a fresh process.
constexpr int ASCII_TEST = 80;
inline bool is_ascii_within(const unsigned char *text, int n) {
    auto high = [text](int at) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + at));
        return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(v)));
    };
    std::uint64_t low = high(0) | high(16) << 16 | high(32) << 32 | high(48) << 48;
    std::uint64_t last = high(64);
    // n < 64: the first n bits of low; else all of low and the first n - 64 bits of last.
    std::uint64_t low_keep = n < 64 ? (std::uint64_t{1} << n) - 1 : ~std::uint64_t{0};
    std::uint64_t last_keep = n > 64 ? (std::uint64_t{1} << (n - 64)) - 1 : 0;
    return ((low & low_keep) | (last & last_keep)) == 0;
}
#endif

// An ASCII text that fits is cut in place.
inline Cut cut_columns(const unsigned char *text, int n, int max_columns, int readable) {
#if defined(__SSE2__)
    if (n <= max_columns && n <= ASCII_TEST && readable >= ASCII_TEST) {
        if (is_ascii_within(text, n))
            return {n, n, false};
        return cut_text(text, n, max_columns, readable);
    }
#endif
    if (n <= max_columns && is_ascii(text, n))
        return {n, n, false};
    return cut_text(text, n, max_columns, readable);
}
inline Cut cut_columns(const unsigned char *text, int n, int max_columns) {
    return cut_columns(text, n, max_columns, n);
}

// The columns of the n bytes at text.
inline int columns(const unsigned char *text, int n) {
    return cut_columns(text, n, n).columns; // no text is wider than it is long
}

// Pieces of lines in display columns. A piece is at most PIECE_MAX columns (a newline is
// one column, as it is one character of a code page 437 piece), so that a text gives the
// same pieces as in code page 437, and at most PIECE_BYTES_MAX bytes; it ends between
// characters, and at the byte limit (combining marks take no column) between code points.
// What is read of a line past the piece waits in the tail for the next piece.
struct PieceTail {
    std::array<unsigned char, LINE_ROOM> bytes;
    int len = 0;
};
// Reads the next piece into line (its terminator included); its length, 0 at the end of
// the file or after a read error. The usual line is read straight into the line buffer
// and is its own piece: a line of at most PIECE_MAX bytes is at most PIECE_MAX columns (no
// character is wider than it is long), and a read stops short of its room only after a
// newline or at the end of the file.
int read_long_piece(PieceTail &tail, TextIn *in, Line &line, int len);
inline int read_piece(PieceTail &tail, TextIn *in, Line &line) {
    if (tail.len == 0) {
        int n = text_in_line(in, line.bytes.data(), LINE_ROOM);
        if (n <= PIECE_MAX) {
            line.len = n;
            return n;
        }
        return read_long_piece(tail, in, line, n);
    }
    return read_long_piece(tail, in, line, 0);
}
