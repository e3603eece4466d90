// Quote recognition: quote markers, quote kinds and nesting depth.
#include "quote.h"

namespace {

// The marker set, in its order. '<' is not in it: it asks for a centred frame and is
// tested before the set.
constexpr unsigned char MARKERS[16] = {0x3E, 0x7C, 0xB3, 0xB4, 0xC3, 0xBA, 0xF9, 0xF8,
                                       0xFA, 0xF0, 0x3A, 0xF7, 0xB0, 0xB1, 0xB2, 0xAF};
constexpr unsigned char CENTRE_MARK = '<';

// A frame drawn by an earlier pass: its side, bottom-left and top-left characters.
constexpr unsigned char FRAME_SIDE = BOX_VERTICAL;
constexpr unsigned char FRAME_BOTTOM = BOX_BOTTOM_LEFT;
constexpr unsigned char FRAME_TOP = BOX_TOP_LEFT;

// The end of the line's text matches nothing: no lead, initial, filler or marker byte.
constexpr int END_OF_TEXT = -1;

int at(const Filter &f, int pos) {
    return pos < f.line_len ? f.line[static_cast<std::size_t>(pos)] : END_OF_TEXT;
}

// An initial that is still 0 is unset and matches no byte.
bool is_initial(int c, unsigned char initial) {
    return initial != 0 && c == initial;
}

bool is_blank_or_dash(int c) {
    return c == ' ' || c == '-';
}

// The person of a '-' or blank lead comes from its place on the line: the first marker
// is the sender's, the second the recipient's, and so on.
int kind_by_place(int depth) {
    return depth % 2 == 0 ? QUOTE_SENDER : QUOTE_RECIPIENT;
}

// Every body line asks for one or more markers: a table answers at once.
struct MarkerTable {
    bool is[256] = {};
    constexpr MarkerTable() {
        for (unsigned char m : MARKERS)
            is[m] = true;
    }
};
constexpr MarkerTable MARKER_TABLE;

// After the lead (or lead and second character) comes '<' or a set byte, or the marker
// fails. Returns the kind with *end past the marker, or 0.
inline int close_marker(const Filter &f, int pos, int q, int *end) {
    int c = at(f, pos);
    if (c == CENTRE_MARK) {
        *end = pos + 1;
        return q + CENTRED;
    }
    if (c != END_OF_TEXT && MARKER_TABLE.is[c]) {
        *end = pos + 1;
        return q;
    }
    return 0;
}

// One quote marker at pos, on a line with `depth` markers so far, after a body line with
// `cur_depth`:
//
//   marker := lead [ second ] close
//   lead   := f1 (sender) | s1 (recipient) | '-' | blank     '-' and blank by place
//   second := f2 after the sender's lead | s2 after the recipient's
//           | blank or '-' after a blank or '-' lead (a filler)
//   close  := '<' (centred: kind + 2) | a byte of the marker set
//
// A blank leads a marker only while this line's markers so far differ in number from the
// previous body line's depth. When f1 equals s1 the second initial chooses the person.
//
// Returns the kind, with *end past the marker, or 0 with *end as it was (a marker that
// fails or meets the end of the text). *q takes each kind as it is found on the way.
// Works on its arguments alone, so that a line's markers are read in registers; inline,
// so that is_quote has it in place.
inline int read_marker(const Filter &f, int pos, int depth, int cur_depth, int *q, int *end) {
    int lead = at(f, pos);
    int kind;
    if (is_initial(lead, f.f1)) {
        kind = QUOTE_SENDER;
    } else if (is_initial(lead, f.s1)) {
        kind = QUOTE_RECIPIENT;
    } else if (lead == '-') {
        kind = kind_by_place(depth);
    } else if (lead == ' ') {
        if (depth == cur_depth)
            return 0;
        kind = kind_by_place(depth);
    } else {
        return 0;
    }
    *q = kind;

    ++pos;
    if (int found = close_marker(f, pos, kind, end))
        return found;

    int second = at(f, pos);
    if (second == END_OF_TEXT)
        return 0;
    if (!(is_blank_or_dash(second) && is_blank_or_dash(lead))) {
        if (f.f1 == f.s1) {
            if (is_initial(second, f.f2))
                kind = QUOTE_SENDER;
            else if (is_initial(second, f.s2))
                kind = QUOTE_RECIPIENT;
            else
                return 0;
            *q = kind;
        }
        if ((kind == QUOTE_SENDER && !is_initial(second, f.f2)) ||
            (kind == QUOTE_RECIPIENT && !is_initial(second, f.s2)))
            return 0;
    }

    ++pos;
    return close_marker(f, pos, kind, end);
}

} // namespace

bool isMarker(unsigned char mark) {
    return MARKER_TABLE.is[mark];
}

int isQuoteMarker(Filter &f) {
    return read_marker(f, f.line_buffer, f.depth, f.curDepth, &f.q, &f.line_buffer);
}

int is_quote(Filter &f) {
    int cur_depth = f.depth;
    f.curDepth = cur_depth;
    int pos = f.line_buffer;
    int q = f.q;
    int found = read_marker(f, pos, 0, cur_depth, &q, &pos);
    // A frame of an earlier pass quoted once more: not quoted, and written from behind
    // its first marker, so that it comes back as it was.
    int c = at(f, pos);
    if (c == FRAME_SIDE || c == FRAME_BOTTOM || c == FRAME_TOP) {
        f.depth = 0;
        f.line_buffer = pos;
        f.q = found;
        return QUOTE_NONE;
    }
    int depth = 0;
    int kind = QUOTE_NONE;
    while (found != QUOTE_NONE) {
        ++depth;
        kind = found;
        found = read_marker(f, pos, depth, cur_depth, &q, &pos);
    }
    f.depth = depth;
    f.line_buffer = pos;
    f.q = found;
    return kind;
}
