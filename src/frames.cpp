// Frames: style templates, quoted runs and frame output.
#include "frames.h"

#include "platform.h"
#include "quote.h"

#include <algorithm>
#include <cstring>

namespace {

// Tells the compiler that c is almost never true, so that the usual way through a line
// runs straight on (GCC and Clang take the hint; other compilers see the condition).
inline bool rarely(bool c) {
#if defined(__GNUC__)
    return __builtin_expect(c, 0) != 0;
#else
    return c;
#endif
}

void write_pending_blank_lines(Filter &f) {
    if (f.blank_lines == 0)
        return;
    if (f.blank_lines == 1) // the usual case, written at once
        text_out_newline(f.New_fp);
    else
        text_out_repeat(f.New_fp, '\n', f.blank_lines);
    f.blank_lines = 0;
}

// The widest indent, that of a centred frame of width 0, and the room a frame line is
// built in: the indent, the side, a text of up to INNER_MAX and INNER_MAX blanks after it
// (more than a whole template, a whole stored row, and any line with its line end).
constexpr int MAX_INDENT = INNER_MAX / 2;
constexpr std::size_t ROW_ROOM = MAX_INDENT + 1 + 2 * INNER_MAX;
static_assert(ROW_ROOM >= MAX_INDENT + 1 + ROW_SIZE, "a stored row fits the room");
static_assert(ROW_ROOM >= MAX_INDENT + TEMPLATE_SIZE, "a template fits the room");

bool is_centred(int kind) {
    return kind == QUOTE_SENDER_CENTRED || kind == QUOTE_RECIPIENT_CENTRED;
}

// A frame of inner width W is a slice of the templates: every line is W + 2 wide behind
// the indent. The title shows template positions 0 to W, so a name is cut to the width;
// a content row ends with the tail of mid_line that holds the blanks up to W, the side
// and the newline; the bottom line is bottom_line from 77 - W.
//
// Every line is built in place in the output, in copies of fixed lengths, which cost
// less than copies of each line's own length: the blanks of the indent; then what the
// line starts with, copied whole and overwritten from where the line goes on; the right
// end at W + 1; and the line end, written by the stream. No part of a frame line holds a
// newline (a stored row is a line's text without its newline; the templates have theirs
// at position 78 only).
void write_frame(Filter &f) {
    int w = f.length;
    int indent = is_centred(f.quote) ? (INNER_MAX - w) / 2 : 0;
    TextOut *out = f.New_fp;
    auto start_line = [out, indent]() {
        unsigned char *p = text_out_reserve(out, ROW_ROOM);
        if (indent > 0) // the same for every line of a frame
            std::memset(p, ' ', MAX_INDENT);
        return p + indent;
    };
    auto end_line = [out, indent, w]() {
        text_out_end_line(out, static_cast<std::size_t>(indent + w + 2));
    };

    // Title: positions 0 to W of the title template, then top_char.
    unsigned char *q = start_line();
    std::memcpy(q, f.top_line->data(), TEMPLATE_SIZE);
    q[1 + w] = f.top_char;
    end_line();

    // Content rows: the side; the whole stored row, its text and what follows it;
    // mid_line's inner blanks from the end of the text on; mid_line's right side.
    const unsigned char *blanks = slice(f.mid_line, 1, INNER_MAX);
    for (int row = 0; row * ROW_SIZE < f.index; ++row) {
        int t = f.row_len[static_cast<std::size_t>(row)];
        q = start_line();
        q[0] = f.side_char;
        std::memcpy(q + 1, f.array + row * ROW_SIZE, ROW_SIZE);
        std::memcpy(q + 1 + t, blanks, INNER_MAX);
        q[1 + w] = f.mid_line[TEMPLATE_RIGHT];
        end_line();
    }

    // Bottom line: bottom_char; bottom_line's inner run of hor_char, W of them; its
    // right corner at position 77.
    q = start_line();
    q[0] = f.bottom_char;
    std::memcpy(q + 1, slice(f.bottom_line, 1, INNER_MAX), INNER_MAX);
    q[1 + w] = f.bottom_line[TEMPLATE_RIGHT];
    end_line();
}

// Stores the n characters at text as the next row. `copied` bytes are copied, n or more:
// a copy of a fixed length costs less than one of each line's own, and what lies past
// the terminator in a row is never shown.
void store_row(Filter &f, const unsigned char *text, int copied, int n) {
    int row = f.index / ROW_SIZE;
    if (row >= ROW_COUNT || n > copied || copied > ROW_SIZE - 1)
        std::abort();           // the run is ended before the store could overflow
    if (copied == ROW_SIZE - 1) // the common case, as a copy of a length known here
        std::memcpy(f.array + f.index, text, ROW_SIZE - 1);
    else if (copied > 0) // an empty row has no text to copy from
        std::memcpy(f.array + f.index, text, static_cast<std::size_t>(copied));
    f.array[f.index + n] = 0;
    f.row_len[static_cast<std::size_t>(row)] = static_cast<unsigned char>(n);
    f.index += ROW_SIZE;
}

} // namespace

void set_plain_style(Filter &f) {
    f.side_char = PLAIN_SIDE;
    f.hor_char = PLAIN_HORIZONTAL;
    f.top_char = PLAIN_CORNER;
    f.bottom_char = PLAIN_CORNER;
}

// The corners come from two places: top left is title position 0 and bottom right is
// bottom position 77, both chosen by the style (line-drawing when the side is 0xB3);
// top right is top_char and bottom left bottom_char, both set by -F.
void build_templates(Filter &f) {
    bool drawing = f.side_char == BOX_VERTICAL;
    f.to_name[0] = drawing ? BOX_TOP_LEFT : ' ';
    f.to_name[TEMPLATE_RIGHT] = drawing ? BOX_TOP_RIGHT : ' ';
    f.bottom_line[0] = drawing ? BOX_BOTTOM_LEFT : ' ';
    f.bottom_line[TEMPLATE_RIGHT] = drawing ? BOX_BOTTOM_RIGHT : ' ';
    f.mid_line[0] = f.mid_line[TEMPLATE_RIGHT] = f.side_char;
    for (Template *t : {&f.mid_line, &f.bottom_line, &f.to_name}) {
        (*t)[TEMPLATE_NEWLINE] = '\n';
        (*t)[TEMPLATE_NEWLINE + 1] = 0;
    }
    for (int i = 1; i <= INNER_MAX; ++i) {
        f.bottom_line[static_cast<std::size_t>(i)] = f.hor_char;
        f.to_name[static_cast<std::size_t>(i)] = f.hor_char;
        f.mid_line[static_cast<std::size_t>(i)] = ' ';
    }
    f.from_name = f.to_name;
    f.top_line = &f.to_name;
}

void body_line(Filter &f) {
    f.q = is_quote(f);

    // A run is one kind at one depth, at most 39 rows; and it must leave room in the
    // store for the blank lines it would take in with this line (without any, a run of
    // at most 39 rows always has room for one more).
    bool no_room = f.blank_lines > 0 && f.quote != QUOTE_NONE && f.q == f.quote &&
                   f.blank_lines + 1 > static_cast<std::uint64_t>(ROW_COUNT - f.index / ROW_SIZE);
    if (f.q != f.quote || f.index > RUN_FULL_INDEX || f.curDepth != f.depth || no_room) {
        if (f.quote != QUOTE_NONE)
            write_frame(f);
        write_pending_blank_lines(f);
        f.length = f.len;
        f.index = 0;
        if (f.q == QUOTE_SENDER || f.q == QUOTE_SENDER_CENTRED)
            f.top_line = &f.from_name;
        else if (f.q == QUOTE_RECIPIENT || f.q == QUOTE_RECIPIENT_CENTRED)
            f.top_line = &f.to_name;
        f.quote = f.q;
    }

    int start = f.line_buffer;
    if (f.quote == QUOTE_NONE) {
        write_pending_blank_lines(f);
        // A piece of a line holds at most one newline, as its last character. The whole
        // buffer from the cursor is copied (a fixed length), and the line ended after
        // its own text.
        int n = f.line_len - start;
        if (n > 0 && f.line[static_cast<std::size_t>(f.line_len - 1)] == '\n') {
            int copied = LINE_SIZE - start;
            unsigned char *p = text_out_reserve(f.New_fp, LINE_SIZE + 2);
            if (start == 0) // the common case, as a copy of a length known here
                std::memcpy(p, f.line.data(), LINE_SIZE);
            else
                std::memcpy(p, slice(f.line, start, copied), static_cast<std::size_t>(copied));
            text_out_end_line(f.New_fp, static_cast<std::size_t>(n - 1));
        } else {
            text_out_raw(f.New_fp, slice(f.line, start, n), static_cast<std::size_t>(n));
        }
        return;
    }

    for (; rarely(f.blank_lines > 0); --f.blank_lines)
        store_row(f, nullptr, 0, 0);
    // A row keeps the text without its newline; a text with no newline (the file's last
    // line) keeps every character. A frame shows at most 76 of them.
    int end = f.line_len;
    if (end > start && f.line[static_cast<std::size_t>(end - 1)] == '\n')
        --end;
    int n = std::min(end - start, INNER_MAX);
    f.length = std::max(f.length, n);
    int copied = std::min(ROW_SIZE - 1, LINE_SIZE - start);
    store_row(f, slice(f.line, start, copied), copied, n);
    f.line_buffer = 0;
}

void close_run(Filter &f) {
    if (f.quote != QUOTE_NONE)
        write_frame(f);
    f.quote = QUOTE_NONE;
}
