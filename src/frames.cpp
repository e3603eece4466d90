// Frames: style templates, quoted runs and frame output.
#include "frames.h"

#include "platform.h"
#include "quote.h"

#include <algorithm>

namespace {

void put(Filter &f, const unsigned char *text, int n) {
    text_out_write(f.New_fp, text, static_cast<std::size_t>(n));
}

void put_byte(Filter &f, unsigned char c) {
    text_out_write(f.New_fp, &c, 1);
}

void write_pending_blank_lines(Filter &f) {
    text_out_repeat(f.New_fp, '\n', f.blank_lines);
    f.blank_lines = 0;
}

bool is_centred(int kind) {
    return kind == QUOTE_SENDER_CENTRED || kind == QUOTE_RECIPIENT_CENTRED;
}

// A frame of inner width W is a slice of the templates: every line is W + 2 wide behind
// the indent. The title shows template positions 0 to W, so a name is cut to the width;
// a content row ends with the tail of mid_line that holds the blanks up to W, the side
// and the newline; the bottom line is bottom_line from 77 - W.
void write_frame(Filter &f) {
    int w = f.length;
    int indent = is_centred(f.quote) ? (INNER_MAX - w) / 2 : 0;
    TextOut *out = f.New_fp;

    text_out_repeat(out, ' ', static_cast<std::uint64_t>(indent));
    put(f, slice(*f.top_line, 0, w + 1), w + 1);
    put_byte(f, f.top_char);
    put_byte(f, '\n');

    for (int row = 0; row * ROW_SIZE < f.index; ++row) {
        int t = f.row_len[static_cast<std::size_t>(row)];
        int tail = TEMPLATE_RIGHT - (w - t);
        text_out_repeat(out, ' ', static_cast<std::uint64_t>(indent));
        put_byte(f, f.side_char);
        put(f, f.array + row * ROW_SIZE, t);
        put(f, slice(f.mid_line, tail, TEMPLATE_NEWLINE + 1 - tail), TEMPLATE_NEWLINE + 1 - tail);
    }

    text_out_repeat(out, ' ', static_cast<std::uint64_t>(indent));
    put_byte(f, f.bottom_char);
    int from = TEMPLATE_RIGHT - w;
    put(f, slice(f.bottom_line, from, TEMPLATE_NEWLINE + 1 - from), TEMPLATE_NEWLINE + 1 - from);
}

void store_row(Filter &f, const unsigned char *text, int n) {
    int row = f.index / ROW_SIZE;
    if (row >= ROW_COUNT || n > ROW_SIZE - 1)
        std::abort(); // the run is ended before the store could overflow
    std::copy_n(text, n, f.array + f.index);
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
    // store for the blank lines it would take in with this line.
    int rows = f.index / ROW_SIZE;
    bool no_room = f.quote != QUOTE_NONE && f.q == f.quote &&
                   f.blank_lines + 1 > static_cast<std::uint64_t>(ROW_COUNT - rows);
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
        put(f, slice(f.line, start, f.line_len - start), f.line_len - start);
        return;
    }

    for (; f.blank_lines > 0; --f.blank_lines)
        store_row(f, nullptr, 0);
    // A row keeps the text without its newline; a text with no newline (the file's last
    // line) keeps every character. A frame shows at most 76 of them.
    int end = f.line_len;
    if (end > start && f.line[static_cast<std::size_t>(end - 1)] == '\n')
        --end;
    int n = std::min(end - start, INNER_MAX);
    f.length = std::max(f.length, n);
    store_row(f, slice(f.line, start, n), n);
    f.line_buffer = 0;
}

void close_run(Filter &f) {
    if (f.quote != QUOTE_NONE)
        write_frame(f);
    f.quote = QUOTE_NONE;
}
