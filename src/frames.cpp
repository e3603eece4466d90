// Frames: style templates, quoted runs and frame output.
#include "frames.h"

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
