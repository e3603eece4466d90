// Text in UTF-8: code points, characters, display columns and case, and pieces of lines.
#include "utf8.h"

#include <utf8proc.h>

#include <cstring>

namespace {

constexpr std::int32_t LAST_CODE_POINT = 0x10FFFF;
constexpr std::int32_t FIRST_NON_CONTROL = 0xA0; // past the C1 controls

// Simple case folding: the folding to one code point where Unicode gives one; where the
// full folding is several code points, the simple one is the lower case (U+1E9E to ß),
// but for U+0130, which has none.
std::int32_t folded(std::int32_t value) {
    if (value < 0x80)
        return value >= 'A' && value <= 'Z' ? value - 'A' + 'a' : value;
    if (value >= NOT_UTF8)
        return value;
    utf8proc_int32_t out[4];
    int last_class = 0;
    utf8proc_ssize_t n = utf8proc_decompose_char(value, out, 4, UTF8PROC_CASEFOLD, &last_class);
    if (n == 1)
        return out[0];
    return value == 0x130 ? value : utf8proc_tolower(value);
}

} // namespace

CodePoint decode_sequence(const unsigned char *p, int n) {
    unsigned char lead = p[0];
    const CodePoint invalid{NOT_UTF8 + lead, 1};
    int length;
    std::int32_t value, least;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
        least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        least = 0x10000;
    } else {
        return invalid;
    }
    if (n < length)
        return invalid;
    for (int i = 1; i < length; ++i) {
        unsigned char c = p[i];
        if ((c & 0xC0) != 0x80)
            return invalid;
        value = value << 6 | (c & 0x3F);
    }
    if (value < least || value > LAST_CODE_POINT || (value >= 0xD800 && value <= 0xDFFF))
        return invalid;
    return {value, length};
}

int columns_of(std::int32_t value) {
    if (value < FIRST_NON_CONTROL || value >= NOT_UTF8)
        return 1;
    return utf8proc_charwidth(value);
}

int encode(std::int32_t value, unsigned char *out) {
    if (value >= NOT_UTF8) {
        out[0] = static_cast<unsigned char>(value - NOT_UTF8);
        return 1;
    }
    if (value < 0x80) {
        out[0] = static_cast<unsigned char>(value);
        return 1;
    }
    if (value < 0x800) {
        out[0] = static_cast<unsigned char>(0xC0 | value >> 6);
        out[1] = static_cast<unsigned char>(0x80 | (value & 0x3F));
        return 2;
    }
    if (value < 0x10000) {
        out[0] = static_cast<unsigned char>(0xE0 | value >> 12);
        out[1] = static_cast<unsigned char>(0x80 | (value >> 6 & 0x3F));
        out[2] = static_cast<unsigned char>(0x80 | (value & 0x3F));
        return 3;
    }
    out[0] = static_cast<unsigned char>(0xF0 | value >> 18);
    out[1] = static_cast<unsigned char>(0x80 | (value >> 12 & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | (value >> 6 & 0x3F));
    out[3] = static_cast<unsigned char>(0x80 | (value & 0x3F));
    return 4;
}

std::int32_t simple_lower(std::int32_t value) {
    if (value < 0x80)
        return value >= 'A' && value <= 'Z' ? value - 'A' + 'a' : value;
    if (value >= NOT_UTF8)
        return value;
    return utf8proc_tolower(value);
}

bool same_folded(std::int32_t a, std::int32_t b) {
    return a == b || folded(a) == folded(b);
}

bool is_unicode_letter(std::int32_t value) {
    if (value < 0 || value >= NOT_UTF8)
        return false;
    switch (utf8proc_category(value)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
        return true;
    default:
        return false;
    }
}

// A cut falls only before a code point that takes a column: the code points of no width
// after a character belong to it.
Cut cut_text(const unsigned char *text, int n, int max_columns) {
    Cut cut;
    int pos = ascii_run(text, n < max_columns ? n : max_columns);
    cut.bytes = cut.columns = pos;
    while (pos < n) {
        CodePoint c = decode(text + pos, n - pos);
        int w = columns_of(c.value);
        if (w > 0 && cut.columns + w > max_columns) {
            cut.wide_left_out = cut.columns < max_columns;
            break;
        }
        cut.columns += w;
        pos += c.length;
        cut.bytes = pos;
    }
    return cut;
}

namespace {

// Where the piece of the len bytes at text ends: after PIECE_MAX columns, before a code
// point that would pass PIECE_BYTES_MAX bytes, or at len.
int piece_end(const unsigned char *text, int len) {
    int pos = 0, cols = 0;
    while (pos < len) {
        CodePoint c = decode(text + pos, len - pos);
        int w = columns_of(c.value);
        if ((w > 0 && cols + w > PIECE_MAX) || pos + c.length > PIECE_BYTES_MAX)
            break;
        cols += w;
        pos += c.length;
    }
    return pos;
}

} // namespace

// The usual line is read straight into the line buffer and is its own piece: a line of at
// most PIECE_MAX bytes is at most PIECE_MAX columns (no character is wider than it is
// long). Only a longer line is walked, and what is past its piece kept for the next one.
int read_piece(PieceTail &tail, TextIn *in, Line &line) {
    unsigned char *dst = line.bytes.data();
    int len = tail.len;
    if (len > 0)
        std::memcpy(dst, tail.bytes.data(), static_cast<std::size_t>(len));
    tail.len = 0;
    // The bytes of one line, up to LINE_ROOM: text_in_line stops after a newline.
    while (len < LINE_ROOM && (len == 0 || dst[len - 1] != '\n')) {
        int n = text_in_line(in, dst + len, LINE_ROOM - len);
        if (n == 0)
            break;
        len += n;
    }
    dst[len] = 0;
    if (len > PIECE_MAX) {
        int end = piece_end(dst, len);
        tail.len = len - end;
        std::memcpy(tail.bytes.data(), dst + end, static_cast<std::size_t>(tail.len));
        len = end;
        dst[len] = 0;
    }
    line.len = len;
    return len;
}
