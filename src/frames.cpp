// Frames: style templates, quoted runs and frame output.
#include "frames.h"

#include "utf8.h"

#include <algorithm>
#include <cstring>
#include <tuple>
#include <type_traits>

namespace {

// The widest indent, that of a centred frame of width 0, and the room a frame line is
// built in: the indent, the side, a text of up to INNER_MAX and INNER_MAX blanks after it
// (more than a whole template and a whole stored row).
constexpr int MAX_INDENT = INNER_MAX / 2;
constexpr std::size_t ROW_ROOM = MAX_INDENT + 1 + 2 * INNER_MAX;
static_assert(ROW_ROOM >= MAX_INDENT + 1 + ROW_SIZE, "a stored row fits the room");
static_assert(ROW_ROOM >= MAX_INDENT + TEMPLATE_SIZE, "a template fits the room");

// The corners come from two places: top left is title position 0 and bottom right is
// bottom position 77, both chosen by the style (line-drawing when the side is 0xB3);
// top right is top_right and bottom left bottom_left, both set by -F.
Style with_templates(Style style) {
    bool drawing = style.side == BOX_VERTICAL;
    style.title[0] = drawing ? BOX_TOP_LEFT : ' ';
    style.title[TEMPLATE_RIGHT] = drawing ? BOX_TOP_RIGHT : ' ';
    style.bottom[0] = drawing ? BOX_BOTTOM_LEFT : ' ';
    style.bottom[TEMPLATE_RIGHT] = drawing ? BOX_BOTTOM_RIGHT : ' ';
    style.row[0] = style.row[TEMPLATE_RIGHT] = style.side;
    for (Template *t : {&style.row, &style.bottom, &style.title}) {
        (*t)[TEMPLATE_NEWLINE] = '\n';
        (*t)[TEMPLATE_NEWLINE + 1] = 0;
    }
    for (int i = 1; i <= INNER_MAX; ++i) {
        style.bottom[static_cast<std::size_t>(i)] = style.horizontal;
        style.title[static_cast<std::size_t>(i)] = style.horizontal;
        style.row[static_cast<std::size_t>(i)] = ' ';
    }
    return style;
}

} // namespace

Style line_drawing_style() {
    return with_templates(Style{});
}

Style plain_style() {
    Style style;
    style.side = PLAIN_SIDE;
    style.horizontal = PLAIN_HORIZONTAL;
    style.top_right = PLAIN_CORNER;
    style.bottom_left = PLAIN_CORNER;
    return with_templates(style);
}

namespace {

// The widest line of a frame: the indent, a corner, a title's text and horizontals up to
// the width, a corner; or a side, a stored row, the blanks up to the width and a side.
// In code page 437 every character is a byte.
constexpr std::size_t UTF8_ROW_ROOM = MAX_INDENT + 3 + TITLE_TEXT_MAX + 1 + 3 * INNER_MAX + 3;
static_assert(UTF8_ROW_ROOM >= MAX_INDENT + 3 + UTF8_ROW_SIZE + INNER_MAX + 3,
              "a stored row and a whole run of blanks fit the room");
static_assert(UTF8_ROW_ROOM <= STREAM_BUFFER, "a frame line fits the stream's buffer");
static_assert(Cp437::USUAL_ROW <= ROW_SIZE && Utf8::USUAL_ROW <= UTF8_ROW_SIZE,
              "a usual row fits a row of the store");
template <class Charset> constexpr std::size_t line_room() {
    return std::is_same<Charset, Cp437>::value ? ROW_ROOM : UTF8_ROW_ROOM;
}

constexpr unsigned char BLANKS[INNER_MAX] = {
    ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
    ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
    ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
    ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};

// A frame character of one byte is stored as one, and a row's bytes are its columns: the
// frames of code page 437 without the glyphs' and rows' lengths read from memory take
// about a quarter fewer instructions (write_frame, 5.9 M against 4.4 M on a 5 MB reply).
template <class Charset> unsigned char *put(unsigned char *p, const Glyph &g) {
    if (Charset::ONE_BYTE) {
        *p = g.bytes[0];
        return p + 1;
    }
    std::memcpy(p, g.bytes.data(), 3);
    return p + g.length;
}

} // namespace

template <class Charset> FrameChars frame_chars(const Style &style) {
    FrameChars u;
    u.side = Charset::glyph(style.side);
    u.horizontal = Charset::glyph(style.horizontal);
    u.top_left = Charset::glyph(style.title[0]);
    u.top_right = Charset::glyph(style.top_right);
    u.bottom_left = Charset::glyph(style.bottom_left);
    u.bottom_right = Charset::glyph(style.bottom[TEMPLATE_RIGHT]);
    for (int i = 0; i < INNER_MAX; ++i)
        std::memcpy(u.horizontals.data() +
                        static_cast<std::size_t>(i) * static_cast<std::size_t>(u.horizontal.length),
                    u.horizontal.bytes.data(), static_cast<std::size_t>(u.horizontal.length));
    return u;
}
template FrameChars frame_chars<Cp437>(const Style &);
template FrameChars frame_chars<Utf8>(const Style &);

// A frame of inner width W (in columns) is every line W + 2 columns wide behind the
// indent: the title a corner, then W columns of its text and horizontals (a name is cut
// to the width), and a corner; a content row the side, its text, blanks up to W columns
// and the side; the bottom line a corner, W horizontals and a corner.
//
// Every line is built in place in the output, in copies of fixed lengths where it can
// (as for the stored rows, cheaper than copies of each line's own length): the blanks of
// the indent; a whole usual row and a whole line of blanks behind the row's text, each
// overwritten from where the line goes on; and the line end. No part of a frame line
// holds a newline (a stored row is a line's text without its newline).
//
// The room a frame's lines may touch, built one after another: each line's bytes and what
// its fixed-length copies write past them. In code page 437 a line is at most line_max
// bytes; under -u that bound is 631, far above a usual row, and reserving it for every
// row left the buffers part-full when they were written, so there a row counts its own
// bytes: the indent's blanks, a side, its bytes or the usual row's longer copy, a whole
// line of blanks, the other side and the line end. -u on a 50 MB reply in place: 1,111
// writes against 1,411, and 88 ms against 99 ms (medians of 20, alternating).
template <class Charset> std::size_t frame_room(const Run &run) {
    if (run.rows < 0 || run.rows > ROW_COUNT)
        std::abort(); // a run never holds more rows than the store
    constexpr std::size_t line_max = line_room<Charset>() + 2;
    const std::size_t rows = static_cast<std::size_t>(run.rows);
    if (Charset::ONE_BYTE)
        return line_max * (rows + 2);
    constexpr std::size_t row_max = MAX_INDENT + 3 + Charset::USUAL_ROW + INNER_MAX + 3 + 2;
    static_assert(2 * line_max + ROW_COUNT * (row_max + UTF8_ROW_SIZE) <= STREAM_BUFFER,
                  "a whole frame fits the buffer");
    std::size_t room = 2 * line_max; // the title and the bottom line
    for (std::size_t row = 0; row < rows; ++row)
        room += row_max + run.row_bytes[row];
    return room;
}

// The whole frame is built in one piece of the output reserved at its start, and what
// the frame needs of the run, the characters and the stream is read into locals first:
// a byte written through a pointer may be any object's as far as the compiler knows, so
// a line reserved and ended in the stream one by one read the stream's fields back after
// every store, and the rows took about 60 instructions each on the benchmark reply.
template <class Charset>
void write_frame(const Run &run, const FrameChars &chars, const typename Charset::Title &title,
                 TextOut *out) {
    constexpr std::size_t room = line_room<Charset>();
    constexpr std::size_t line_max = room + 2; // a line and its line end
    static_assert(line_max * (ROW_COUNT + 2) <= STREAM_BUFFER, "a whole frame fits the buffer");
    const int w = run.width;
    const int indent = run.centred ? (INNER_MAX - w) / 2 : 0;
    const int rows = run.rows;
    const unsigned char *const store = run.store;
    const Glyph side = chars.side;
    const unsigned char eol_first = out->eol_first;
    const std::size_t eol_len = out->eol_len;
    const std::size_t reserved = frame_room<Charset>(run);
    unsigned char *const frame = text_out_reserve(out, reserved);
    unsigned char *next = frame; // where the next line begins

    auto start_line = [&next, indent]() {
        if (indent > 0) // the same for every line of a frame
            std::memset(next, ' ', MAX_INDENT);
        return next;
    };
    auto end_line = [&next, eol_first, eol_len](unsigned char *end) {
        end[0] = eol_first;
        end[1] = '\n';
        next = end + eol_len;
    };
    // In code page 437 the title's text and the horizontals are copied as INNER_MAX bytes
    // each, a length known here, and overwritten from where the line goes on (the room
    // holds them): a copy of each one's own length is a call, and costs the frames of a
    // 5 MB reply about 0.6 M instructions (a tenth of write_frame). Under -u they are
    // copied as WHOLE bytes, a whole line of horizontals, where that many can be read:
    // the copy library's choice among its ways for each length was a guess the processor
    // lost from frame to frame, and with it the line pass over the 1 MB benchmark reply
    // took -u 2 % longer, timed once in a fresh process.
    constexpr int WHOLE = static_cast<int>(std::tuple_size<decltype(chars.horizontals)>::value);
    static_assert(Charset::ONE_BYTE || MAX_INDENT + 3 + 3 + TITLE_TEXT_MAX + WHOLE <= room,
                  "a title's text and a whole line of horizontals after it fit the room");
    auto copy = [](unsigned char *p, const unsigned char *from, int n, int readable) {
        if (Charset::ONE_BYTE)
            std::memcpy(p, from, INNER_MAX);
        else if (n <= WHOLE && readable >= WHOLE)
            std::memcpy(p, from, WHOLE);
        else
            std::memcpy(p, from, static_cast<std::size_t>(n));
        return p + n;
    };
    auto horizontals = [&chars, copy](unsigned char *p, int n) {
        return copy(p, chars.horizontals.data(), n * chars.horizontal.length, WHOLE);
    };

    TitleView shown = Charset::view(title);
    unsigned char *p = put<Charset>(start_line() + indent, chars.top_left);
    int col = 0;
    if (shown.start > 1 && w >= 1) {
        p = horizontals(p, 1);
        col = 1;
    }
    Cut cut = Charset::cut(shown.bytes, shown.length, w - col, shown.readable);
    static_assert(INNER_MAX <= ROW_ROOM - MAX_INDENT - 1 - INNER_MAX, "the copies fit the room");
    p = copy(p, shown.bytes, cut.bytes, shown.readable);
    col += cut.columns;
    if (cut.wide_left_out) {
        *p++ = ' ';
        ++col;
    }
    p = horizontals(p, w - col);
    end_line(put<Charset>(p, chars.top_right));

    for (int row = 0; row < rows; ++row) {
        int t = run.row_len[static_cast<std::size_t>(row)];
        int n = Charset::ONE_BYTE ? t : run.row_bytes[static_cast<std::size_t>(row)];
        p = put<Charset>(start_line() + indent, side);
        const unsigned char *stored = store + static_cast<std::size_t>(row) * Charset::ROW;
        if (Charset::ONE_BYTE || n <= Charset::USUAL_ROW)
            std::memcpy(p, stored, Charset::USUAL_ROW);
        else
            std::memcpy(p, stored, static_cast<std::size_t>(n));
        p += n;
        std::memcpy(p, BLANKS, INNER_MAX);
        p += w - t;
        end_line(put<Charset>(p, side));
    }

    p = put<Charset>(start_line() + indent, chars.bottom_left);
    p = horizontals(p, w);
    end_line(put<Charset>(p, chars.bottom_right));
    text_out_commit(out, frame, reserved, static_cast<std::size_t>(next - frame));
}
template void write_frame<Cp437>(const Run &, const FrameChars &, const Template &, TextOut *);
template void write_frame<Utf8>(const Run &, const FrameChars &, const TitleText &, TextOut *);
