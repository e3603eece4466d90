// Frames: style templates, quoted runs and frame output.
#include "frames.h"

#include "utf8.h"

#include <algorithm>
#include <cstring>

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

bool goes_on(const Run &run, const Markers &markers) {
    if (run.who == Who::nobody || markers.who != run.who || markers.centred != run.centred ||
        markers.depth != run.depth || run.rows >= RUN_FULL_ROWS ||
        (run.who == Who::other && markers.other != run.other))
        return false;
    // Without pending blank lines, a run of at most 39 rows always has room for one more.
    return run.blank_lines + 1 <= static_cast<std::uint64_t>(ROW_COUNT - run.rows);
}

void start_run(Run &run, const Markers &markers, const Options &options) {
    run.who = markers.who;
    run.other = markers.other;
    run.centred = markers.centred;
    run.depth = markers.depth;
    run.width = options.full_width ? INNER_MAX : 0;
    run.rows = 0;
}

namespace {

// Stores the n characters at text as the next row. `copied` bytes are copied, n or more:
// what lies past the terminator in a row is never shown. A copy of the fixed length 79
// for the usual row, rather than of each line's own length, makes the benchmark reply
// about 8 % faster.
void store_row(Run &run, const unsigned char *text, int copied, int n) {
    if (run.rows >= ROW_COUNT || n > copied || copied > ROW_SIZE - 1)
        std::abort(); // the run is ended before the store could overflow
    unsigned char *row = run.store + static_cast<std::size_t>(run.rows) * ROW_SIZE;
    if (copied == ROW_SIZE - 1) // the usual case, as a copy of a length known here
        std::memcpy(row, text, ROW_SIZE - 1);
    else if (copied > 0) // an empty row has no text to copy from
        std::memcpy(row, text, static_cast<std::size_t>(copied));
    row[n] = 0;
    run.row_len[static_cast<std::size_t>(run.rows)] = static_cast<unsigned char>(n);
    ++run.rows;
}

} // namespace

void add_line(Run &run, const Line &line, int text_start) {
    for (; run.blank_lines > 0; --run.blank_lines)
        store_row(run, nullptr, 0, 0);
    // A row keeps the text without its newline; a text with no newline (the file's last
    // line) keeps every character. A frame shows at most 76 of them.
    int end = line.len;
    if (end > text_start && line.bytes[static_cast<std::size_t>(end - 1)] == '\n')
        --end;
    int n = std::min(end - text_start, INNER_MAX);
    run.width = std::max(run.width, n);
    int copied = std::min(ROW_SIZE - 1, PIECE_SIZE - text_start);
    store_row(run, slice(line.bytes, text_start, copied), copied, n);
}

// A frame of inner width W is a slice of the templates: every line is W + 2 wide behind
// the indent. The title shows template positions 0 to W, so a name is cut to the width;
// a content row ends with the tail of the row template that holds the blanks up to W,
// the side and the newline; the bottom line is the bottom template from 77 - W.
//
// Every line is built in place in the output, in copies of fixed lengths (as for the
// stored rows, cheaper than copies of each line's own length): the blanks of
// the indent; then what the line starts with, copied whole and overwritten from where the
// line goes on; the right end at W + 1; and the line end, written by the stream. No part
// of a frame line holds a newline (a stored row is a line's text without its newline; the
// templates have theirs at position 78 only).
void write_frame(const Run &run, const Style &style, const Template &title, TextOut *out) {
    int w = run.width;
    int indent = run.centred ? (INNER_MAX - w) / 2 : 0;
    auto start_line = [out, indent]() {
        unsigned char *p = text_out_reserve(out, ROW_ROOM);
        if (indent > 0) // the same for every line of a frame
            std::memset(p, ' ', MAX_INDENT);
        return p + indent;
    };
    auto end_line = [out, indent, w]() {
        text_out_end_line(out, static_cast<std::size_t>(indent + w + 2));
    };

    // Title: positions 0 to W of the title, then the top right corner.
    unsigned char *q = start_line();
    std::memcpy(q, title.data(), TEMPLATE_SIZE);
    q[1 + w] = style.top_right;
    end_line();

    // Content rows: the side; the whole stored row, its text and what follows it; the
    // row template's inner blanks from the end of the text on; its right side.
    const unsigned char *blanks = slice(style.row, 1, INNER_MAX);
    for (int row = 0; row < run.rows; ++row) {
        int t = run.row_len[static_cast<std::size_t>(row)];
        q = start_line();
        q[0] = style.side;
        std::memcpy(q + 1, run.store + static_cast<std::size_t>(row) * ROW_SIZE, ROW_SIZE);
        std::memcpy(q + 1 + t, blanks, INNER_MAX);
        q[1 + w] = style.row[TEMPLATE_RIGHT];
        end_line();
    }

    // Bottom line: the bottom left corner; the bottom template's inner run of horizontals,
    // W of them; its right corner at position 77.
    q = start_line();
    q[0] = style.bottom_left;
    std::memcpy(q + 1, slice(style.bottom, 1, INNER_MAX), INNER_MAX);
    q[1 + w] = style.bottom[TEMPLATE_RIGHT];
    end_line();
}

namespace {

Glyph glyph_of(unsigned char c) {
    // Code page 437 line-drawing bytes and their code points' last byte after E2 94.
    static const struct {
        unsigned char cp437, last;
    } box[] = {{BOX_VERTICAL, 0x82},  {BOX_HORIZONTAL, 0x80},  {BOX_TOP_LEFT, 0x8C},
               {BOX_TOP_RIGHT, 0x90}, {BOX_BOTTOM_LEFT, 0x94}, {BOX_BOTTOM_RIGHT, 0x98}};
    for (const auto &b : box)
        if (b.cp437 == c)
            return {{0xE2, 0x94, b.last}, 3};
    return {{c, 0, 0}, 1};
}

// The widest line of a UTF-8 frame: the indent, a corner, a title's text and
// horizontals up to the width, a corner; or a side, a stored row, the blanks up to the
// width and a side.
constexpr std::size_t UTF8_ROW_ROOM = MAX_INDENT + 3 + TITLE_TEXT_MAX + 1 + 3 * INNER_MAX + 3;
static_assert(UTF8_ROW_ROOM >= MAX_INDENT + 3 + UTF8_ROW_SIZE + INNER_MAX + 3,
              "a stored row and a whole run of blanks fit the room");
static_assert(UTF8_ROW_ROOM <= STREAM_BUFFER, "a frame line fits the stream's buffer");

// The bytes of a usual row: copies of this fixed length in place of each row's own make
// -u on the benchmark reply about a tenth faster.
constexpr int USUAL_ROW = 96;
static_assert(USUAL_ROW <= UTF8_ROW_SIZE, "a usual row fits a row of the store");
constexpr unsigned char BLANKS[INNER_MAX] = {
    ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
    ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
    ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
    ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};

unsigned char *put(unsigned char *p, const Glyph &g) {
    std::memcpy(p, g.bytes.data(), 3);
    return p + g.length;
}

} // namespace

Utf8Style utf8_style(const Style &style) {
    Utf8Style u;
    u.side = glyph_of(style.side);
    u.horizontal = glyph_of(style.horizontal);
    u.top_left = glyph_of(style.title[0]);
    u.top_right = glyph_of(style.top_right);
    u.bottom_left = glyph_of(style.bottom_left);
    u.bottom_right = glyph_of(style.bottom[TEMPLATE_RIGHT]);
    for (int i = 0; i < INNER_MAX; ++i)
        std::memcpy(u.horizontals.data() +
                        static_cast<std::size_t>(i) * static_cast<std::size_t>(u.horizontal.length),
                    u.horizontal.bytes.data(), static_cast<std::size_t>(u.horizontal.length));
    return u;
}

void add_line_utf8(Run &run, const Line &line, int text_start) {
    if (run.rows + static_cast<std::int64_t>(run.blank_lines) >= ROW_COUNT)
        std::abort(); // the run is ended before the store could overflow
    for (; run.blank_lines > 0; --run.blank_lines) {
        run.row_len[static_cast<std::size_t>(run.rows)] = 0;
        run.row_bytes[static_cast<std::size_t>(run.rows)] = 0;
        ++run.rows;
    }
    int end = line.len;
    if (end > text_start && line.bytes[static_cast<std::size_t>(end - 1)] == '\n')
        --end;
    const unsigned char *text = slice(line.bytes, text_start, end - text_start);
    Cut cut = cut_columns(text, end - text_start, INNER_MAX,
                          static_cast<int>(line.bytes.size()) - text_start);
    unsigned char *row = run.store + static_cast<std::size_t>(run.rows) * UTF8_ROW_SIZE;
    // As store_row does, the usual row as a copy of a length known here: what follows the
    // text in the row is never shown.
    if (cut.bytes <= USUAL_ROW && text_start + USUAL_ROW <= LINE_ROOM + 1)
        std::memcpy(row, text, USUAL_ROW);
    else
        std::memcpy(row, text, static_cast<std::size_t>(cut.bytes));
    int bytes = cut.bytes, cols = cut.columns;
    if (cut.wide_left_out) {
        row[bytes++] = ' ';
        ++cols;
    }
    run.width = std::max(run.width, cols);
    run.row_len[static_cast<std::size_t>(run.rows)] = static_cast<unsigned char>(cols);
    run.row_bytes[static_cast<std::size_t>(run.rows)] = static_cast<std::uint16_t>(bytes);
    ++run.rows;
}

// A frame of inner width W in columns, as write_frame draws it: the title shows the
// corner, then W columns of its text and horizontals; a row the side, its text, blanks
// up to W columns and the side; the bottom line a corner, W horizontals and a corner.
// Each line is built in place in the output, as there.
void write_frame_utf8(const Run &run, const Utf8Style &style, const TitleText &title,
                      TextOut *out) {
    int w = run.width;
    int indent = run.centred ? (INNER_MAX - w) / 2 : 0;
    auto start_line = [out, indent]() {
        unsigned char *p = text_out_reserve(out, UTF8_ROW_ROOM);
        if (indent > 0) // the same for every line of a frame
            std::memset(p, ' ', MAX_INDENT);
        return p + indent;
    };
    auto end_line = [out](const unsigned char *begin, const unsigned char *end) {
        text_out_end_line(out, static_cast<std::size_t>(end - begin));
    };
    auto horizontals = [&style](unsigned char *p, int n) {
        std::size_t k = static_cast<std::size_t>(n * style.horizontal.length);
        std::memcpy(p, style.horizontals.data(), k);
        return p + k;
    };

    unsigned char *begin = text_out_reserve(out, UTF8_ROW_ROOM);
    unsigned char *p = put(start_line(), style.top_left);
    int col = 0;
    if (title.start > 1 && w >= 1) {
        p = horizontals(p, 1);
        col = 1;
    }
    Cut cut = cut_columns(title.bytes.data(), title.length, w - col, TITLE_TEXT_MAX);
    std::memcpy(p, title.bytes.data(), static_cast<std::size_t>(cut.bytes));
    p += cut.bytes;
    col += cut.columns;
    if (cut.wide_left_out) {
        *p++ = ' ';
        ++col;
    }
    p = horizontals(p, w - col);
    p = put(p, style.top_right);
    end_line(begin, p);

    for (int row = 0; row < run.rows; ++row) {
        int t = run.row_len[static_cast<std::size_t>(row)];
        int n = run.row_bytes[static_cast<std::size_t>(row)];
        begin = text_out_reserve(out, UTF8_ROW_ROOM);
        p = put(start_line(), style.side);
        const unsigned char *stored = run.store + static_cast<std::size_t>(row) * UTF8_ROW_SIZE;
        if (n <= USUAL_ROW)
            std::memcpy(p, stored, USUAL_ROW);
        else
            std::memcpy(p, stored, static_cast<std::size_t>(n));
        p += n;
        std::memcpy(p, BLANKS, INNER_MAX);
        p += w - t;
        p = put(p, style.side);
        end_line(begin, p);
    }

    begin = text_out_reserve(out, UTF8_ROW_ROOM);
    p = put(start_line(), style.bottom_left);
    p = horizontals(p, w);
    p = put(p, style.bottom_right);
    end_line(begin, p);
}
