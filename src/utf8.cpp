// Text in UTF-8: code points, characters, display columns and case, and pieces of lines.
#include "utf8.h"

#include <utf8proc.h>

#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

namespace {

// The widths of the code points of one and two bytes (U+0000 to U+07FF, the Latin, Greek,
// Cyrillic, Hebrew and Arabic letters and their marks), taken from utf8proc once: asked of
// the library for each character, they make -u on a Latin-text reply about a fifth slower.
constexpr std::int32_t TWO_BYTE_END = 0x800;
constexpr std::int32_t LATIN_END = 0x300; // the two-byte sequences led by 0xC2 to 0xCB
constexpr int LATIN_COUNT_MAX = 255 * 16; // latin_columns counts in lanes of one byte
struct ShortWidths {
    unsigned char of[TWO_BYTE_END];
    bool latin_one_column = true; // every code point of U+0080 to U+02FF takes one column
    ShortWidths() {
        for (std::int32_t v = 0; v < TWO_BYTE_END; ++v) {
            of[v] = static_cast<unsigned char>(v < FIRST_NON_CONTROL ? 1 : utf8proc_charwidth(v));
            if (v >= 0x80 && v < LATIN_END && of[v] != 1)
                latin_one_column = false;
        }
    }
};

// Made on first use; the test of that in place: as a call, -u on a Latin-text reply took
// about 1 % more instructions (48.5 M on 5 MB against 47.9 M).
[[gnu::always_inline]] inline const ShortWidths &short_widths() {
    static const ShortWidths widths;
    return widths;
}

} // namespace

int columns_of(std::int32_t value) {
    if (value < TWO_BYTE_END)
        return value < 0x80 ? 1 : short_widths().of[value];
    if (value >= NOT_UTF8)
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

std::int32_t simple_upper(std::int32_t value) {
    if (value < 0x80)
        return value >= 'a' && value <= 'z' ? value - 'a' + 'A' : value;
    if (value >= NOT_UTF8)
        return value;
    return utf8proc_toupper(value);
}

bool same_folded(std::int32_t a, std::int32_t b) {
    return a == b || folded(a) == folded(b);
}

// The ASCII letters are A to Z and a to z alone, tested here: asked of the library, -a -u
// took 6 % more instructions on the benchmark reply (58.8 M on 5 MB against 55.5 M). Not in
// Utf8::is_letter, in place: the line loop then grew past what the compiler inlines, and
// -u took 7 % more.
bool is_unicode_letter(std::int32_t value) {
    if (value < 0x80)
        return (value >= 'A' && value <= 'Z') || (value >= 'a' && value <= 'z');
    if (value >= NOT_UTF8)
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

bool is_small_letter(std::int32_t value) {
    return value >= 0 && value < NOT_UTF8 && utf8proc_category(value) == UTF8PROC_CATEGORY_LL;
}

namespace {

#if defined(__SSE2__)
// The columns of the n bytes at text when they are ASCII and whole two-byte sequences of
// U+0080 to U+02FF (Latin letters) alone, each a column, or -1; n rounded up to sixteen
// may be read. Sixteen bytes at a time, with no branch but the loop's: a lead byte (0xC2
// to 0xCB) must stand right before each continuation byte (0x80 to 0xBF), the last lead
// of a block before the next block's first byte, and no other byte may be above 0x7F;
// what is past the n bytes reads as zero bytes. The tests are made on the blocks' bit
// masks: made on the blocks themselves, with the last block's end tested in the loop, -u
// on a Latin-text reply took 3 % more instructions (47.9 M on 5 MB against 46.5 M).
int latin_columns(const unsigned char *text, int n) {
    // From FIRST + 16 - m: a mask of m bytes 0xFF, then zero bytes.
    static const unsigned char FIRST[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                            0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    // As signed bytes, 0x80 to 0xBF are -128 to -65, and 0xC2 to 0xCB less 0x42 are the
    // only bytes that come to -128 to -119.
    const __m128i below_c0 = _mm_set1_epi8(-64), lead_shift = _mm_set1_epi8(0x42),
                  below_lead_end = _mm_set1_epi8(-118);
    __m128i count = _mm_setzero_si128();
    unsigned wrong = 0, lead_before = 0;
    auto block = [&](__m128i v) {
        __m128i cont = _mm_cmplt_epi8(v, below_c0);
        __m128i lead = _mm_cmplt_epi8(_mm_sub_epi8(v, lead_shift), below_lead_end);
        auto c = static_cast<unsigned>(_mm_movemask_epi8(cont));
        auto l = static_cast<unsigned>(_mm_movemask_epi8(lead));
        auto high = static_cast<unsigned>(_mm_movemask_epi8(v));
        // Continuation and lead bytes are both above 0x7F, and never the same byte.
        wrong |= ((c ^ (l << 1 | lead_before)) & 0xFFFFu) | (high ^ c ^ l);
        lead_before = l >> 15;
        count = _mm_sub_epi8(count, cont); // a lane counts at most one a block
    };
    int i = 0;
    for (; i + 16 <= n; i += 16)
        block(_mm_loadu_si128(reinterpret_cast<const __m128i *>(text + i)));
    if (i < n)
        block(_mm_and_si128(
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + i)),
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(FIRST + 16 - (n - i)))));
    if ((wrong | lead_before) != 0)
        return -1;
    __m128i sums = _mm_sad_epu8(count, _mm_setzero_si128());
    return n - _mm_cvtsi128_si32(sums) - _mm_extract_epi16(sums, 4);
}
#endif

} // namespace

// A cut falls only before a code point that takes a column: the code points of no width
// after a character belong to it.
namespace {

std::uint64_t packed(Cut cut) {
    return static_cast<std::uint64_t>(cut.bytes) | static_cast<std::uint64_t>(cut.columns) << 32 |
           static_cast<std::uint64_t>(cut.wide_left_out) << 63;
}

} // namespace

std::uint64_t packed_cut(const unsigned char *text, int n, int max_columns, int readable) {
    const ShortWidths &widths = short_widths();
    Cut cut;
    int pos = 0;
#if defined(__SSE2__)
    // A Latin text that fits is counted sixteen bytes at a time, and not cut: walked a
    // character at a time, -u on a Latin-text reply takes about a fifth longer.
    if (widths.latin_one_column && n + 15 <= readable && n <= LATIN_COUNT_MAX) {
        int k = latin_columns(text, n);
        if (k >= 0 && k <= max_columns)
            return packed({n, k, false});
    }
#else
    (void)readable;
#endif
    while (pos < n) {
        if (text[pos] < 0x80) {
            // A run of ASCII at once: each byte a column.
            int room = max_columns - cut.columns;
            int run = ascii_run(text + pos, n - pos < room ? n - pos : room);
            if (run == 0)
                break;
            pos += run;
            cut.columns += run;
            cut.bytes = pos;
            continue;
        }
        CodePoint c;
        int w;
        unsigned char lead = text[pos];
        if (lead >= 0xC2 && lead <= 0xDF && pos + 1 < n && (text[pos + 1] & 0xC0) == 0x80) {
            // Two bytes, the usual Latin letter: decoded and its width looked up here.
            c = {(lead & 0x1F) << 6 | (text[pos + 1] & 0x3F), 2};
            w = widths.of[c.value];
        } else {
            c = decode_sequence(text + pos, n - pos);
            w = columns_of(c.value);
        }
        if (w > 0 && cut.columns + w > max_columns) {
            cut.wide_left_out = cut.columns < max_columns;
            break;
        }
        cut.columns += w;
        pos += c.length;
        cut.bytes = pos;
    }
    return packed(cut);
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

// A line longer than a piece, or the tail of one: what is past its piece is kept for the
// next one. len: the bytes already read into the line buffer.
int read_long_piece(PieceTail &tail, TextIn *in, Line &line, int len) {
    unsigned char *dst = line.bytes.data();
    if (tail.len > 0) {
        std::memcpy(dst, tail.bytes.data(), static_cast<std::size_t>(tail.len));
        len = tail.len;
        tail.len = 0;
    }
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
