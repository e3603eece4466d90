// The filter state, the quote kinds and the frame style characters.
//
// vembra is one sequential pass over one message file. Everything it knows lives in one
// Filter record owned by the entry function; the modules are plain functions over it.
// Buffers have fixed sizes and are addressed by byte positions.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

struct TextIn;
struct TextOut;

// A line is read in pieces of at most LINE_MAX characters: a longer line reaches the loop
// as several pieces, each handled as a line of its own.
constexpr int LINE_MAX = 89;
constexpr int LINE_SIZE = LINE_MAX + 1; // the characters and a terminator

// Frame geometry. A template is 80 bytes: corner, 76 inner positions, corner, newline and
// terminator. No frame is wider than 76 inside.
constexpr int TEMPLATE_SIZE = 80;
constexpr int INNER_MAX = 76;
constexpr int TEMPLATE_RIGHT = INNER_MAX + 1; // position 77: right edge / right corner
constexpr int TEMPLATE_NEWLINE = TEMPLATE_RIGHT + 1;

// The row store: one block of 40 rows of 80 bytes, obtained once at start. A run that
// has 39 rows is ended before the next line; pending blank lines inside a run can still
// add empty rows up to the 40th.
constexpr int ROW_SIZE = 80;
constexpr int ROW_COUNT = 40;
constexpr int STORE_SIZE = ROW_SIZE * ROW_COUNT; // 3200
constexpr int RUN_FULL_INDEX = 3110;             // index beyond this: 39 rows are stored

// Quote kinds.
constexpr int QUOTE_NONE = 0;
constexpr int QUOTE_SENDER = 1;
constexpr int QUOTE_RECIPIENT = 2;
constexpr int QUOTE_SENDER_CENTRED = 3;
constexpr int QUOTE_RECIPIENT_CENTRED = 4;
constexpr int CENTRED = 2; // added to a kind by the '<' marker

// Code page 437 line-drawing characters.
constexpr unsigned char BOX_VERTICAL = 0xB3;     // │
constexpr unsigned char BOX_HORIZONTAL = 0xC4;   // ─
constexpr unsigned char BOX_TOP_LEFT = 0xDA;     // ┌
constexpr unsigned char BOX_TOP_RIGHT = 0xBF;    // ┐
constexpr unsigned char BOX_BOTTOM_LEFT = 0xC0;  // └
constexpr unsigned char BOX_BOTTOM_RIGHT = 0xD9; // ┘

// The plain style chosen by -F.
constexpr unsigned char PLAIN_SIDE = '|';
constexpr unsigned char PLAIN_HORIZONTAL = '-';
constexpr unsigned char PLAIN_CORNER = ' ';

using Template = std::array<unsigned char, TEMPLATE_SIZE>;

struct Filter {
    // The line buffer. Each read overwrites it from position 0; line_len counts the line's
    // own characters (its newline included) and line[line_len] is its terminator. Bytes
    // past the terminator are leftovers of earlier lines and are never looked at.
    std::array<unsigned char, LINE_SIZE> line{};
    int line_len = 0;
    int line_buffer = 0; // the cursor: a position in line

    // Options.
    int reader = 0; // column of the header labels, 0 to 9
    int space = 1;  // title spacing: 1, or 2 for a blank on each side of the name
    int len = 0;    // inner width every frame starts with: 0, or INNER_MAX

    // Frame style.
    unsigned char side_char = BOX_VERTICAL;
    unsigned char hor_char = BOX_HORIZONTAL;
    unsigned char top_char = BOX_TOP_RIGHT;
    unsigned char bottom_char = BOX_BOTTOM_LEFT;

    // Initials of the sender (From line) and the recipient (To line). 0 until set; an
    // initial of 0 matches no byte.
    unsigned char f1 = 0, f2 = 0;
    unsigned char s1 = 0, s2 = 0;

    // Quote recognition.
    int depth = 0;    // markers found on the current body line
    int curDepth = 0; // depth of the previous body line
    int q = 0;        // quote kind just read

    // Quote runs.
    int quote = 0; // kind of the open run, QUOTE_NONE for none
    // Blank lines read but not yet written. Wide, so that no count of blank lines,
    // however long, wraps and loses some of them.
    std::uint64_t blank_lines = 0;

    // Line templates: content row, recipient's title, sender's title, bottom line.
    Template mid_line{};
    Template to_name{};
    Template from_name{};
    Template bottom_line{};
    Template *top_line = &to_name; // the current title

    // The row store, STORE_SIZE bytes obtained at start; row k starts at byte ROW_SIZE * k.
    // A row holds the characters a frame shows of one quoted line (never its newline) and
    // a terminator; row_len holds each row's character count.
    unsigned char *array = nullptr;
    std::array<unsigned char, ROW_COUNT> row_len{};
    int index = 0;  // byte offset of the next free row
    int length = 0; // inner width of the open frame, 0 to INNER_MAX

    TextIn *Old_fp = nullptr;  // the message file
    TextOut *New_fp = nullptr; // the work file
};

// A checked view of n bytes at pos of a fixed buffer: a position that would reach past
// the buffer is a fault of the program, never something to read or write through.
template <std::size_t N>
inline unsigned char *slice(std::array<unsigned char, N> &buf, int pos, int n) {
    if (pos < 0 || n < 0 || static_cast<std::size_t>(pos) + static_cast<std::size_t>(n) > N)
        std::abort();
    return buf.data() + pos;
}
template <std::size_t N>
inline const unsigned char *slice(const std::array<unsigned char, N> &buf, int pos, int n) {
    if (pos < 0 || n < 0 || static_cast<std::size_t>(pos) + static_cast<std::size_t>(n) > N)
        std::abort();
    return buf.data() + pos;
}
