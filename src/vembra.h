// The values the filter's parts hand each other: a line, the persons, the options and
// frame style, the limits of the fixed buffers.
//
// vembra is one sequential pass over one message. What lives from one line to the next
// is in one Filter record (control.h); everything else is handed to a function and
// returned by it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

// A line is read in pieces of at most PIECE_MAX characters: a longer line reaches the
// loop as several pieces, each handled as a line of its own.
constexpr int PIECE_MAX = 89;
constexpr int PIECE_SIZE = PIECE_MAX + 1; // the characters and a terminator
// Under -u PIECE_MAX counts display columns, and a piece is also at most PIECE_BYTES_MAX
// bytes: 89 columns of four-byte characters (combining marks take no column, so a
// column can hold more). The line reader looks one code point past the longest piece,
// to tell whether it takes a column.
constexpr int PIECE_BYTES_MAX = 4 * PIECE_MAX;
constexpr int PIECE_LOOKAHEAD = 4;
constexpr int LINE_ROOM = PIECE_BYTES_MAX + PIECE_LOOKAHEAD; // what the buffer holds at once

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
constexpr int RUN_FULL_ROWS = 39;
// Under -u a row holds what a frame shows of a piece: at most INNER_MAX columns, at most
// the piece's bytes (a blank in place of a wide character left out at the edge takes less
// room than the character).
constexpr int UTF8_ROW_SIZE = PIECE_BYTES_MAX + 1;
constexpr int UTF8_STORE_SIZE = UTF8_ROW_SIZE * ROW_COUNT;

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

// A frame character as it is written: one byte in code page 437, one to three in UTF-8.
struct Glyph {
    std::array<unsigned char, 3> bytes{};
    int length = 0;
};

// One piece of a line as read: len counts its own bytes (its newline included) and
// bytes[len] is its terminator, a 0, where the markers' reads of characters end (no
// initial, filler, lead or marker is 0). Bytes past the terminator are leftovers of
// earlier lines and decide nothing. The buffer has the room of a -u piece; without -u a
// piece is at most PIECE_MAX bytes.
struct Line {
    std::array<unsigned char, LINE_ROOM + 1> bytes{};
    int len = 0;
};

// The frame style: its characters and the templates built from them. The title template
// is a title with no name in it.
struct Style {
    unsigned char side = BOX_VERTICAL;
    unsigned char horizontal = BOX_HORIZONTAL;
    unsigned char top_right = BOX_TOP_RIGHT;
    unsigned char bottom_left = BOX_BOTTOM_LEFT;
    Template row{};
    Template title{};
    Template bottom{};
};
Style line_drawing_style();
Style plain_style();

// What the command line asks for.
struct Options {
    int label_column = 0;               // -rN: the header labels' column, 0 to 9
    bool spaced_titles = false;         // -s: a blank on each side of the name in titles
    bool full_width = false;            // -l: every frame starts with the inner width INNER_MAX
    bool other_readers = false;         // -a: also the quotes and attributions other readers write
    bool utf8 = false;                  // -u: the message is read and written as UTF-8
    bool packet = false;                // -p: the file is a reply packet of many messages
    Style style = line_drawing_style(); // -f: plain_style()
};

// A person's title under -u: the text it shows from column `start` on, the name (and
// with -s a blank before it and the character after it), in UTF-8. A name is at most a
// piece, and its lower case at most half as long again.
constexpr int TITLE_TEXT_MAX = 2 * PIECE_BYTES_MAX;
struct TitleText {
    std::array<unsigned char, TITLE_TEXT_MAX> bytes{};
    int length = 0;
    int start = 2;
};

// An initial: a byte in code page 437; under -u a code point (see utf8.h).
using Initial = std::int32_t;

// The initials a reader that writes no header block forms from a name (see
// reader_initials in attribution.h): up to three letters, count of them.
constexpr int READER_INITIALS_MAX = 3;
struct ReaderInitials {
    std::array<Initial, READER_INITIALS_MAX> letters{};
    int count = 0;
};

// The sender (From line) or the recipient (To line): the two initials of the name, 0
// until a name is read (an initial of 0 matches no character), the initials other readers
// form from it (none until a name is read; used with -a), and the title of the person's
// frames (title_utf8 under -u).
struct Person {
    Initial first = 0, second = 0;
    ReaderInitials reader;
    Template title{};
    TitleText title_utf8;
};

// other: a third person, known only by the initials of a marker (with -a).
enum class Who { nobody, sender, recipient, other };

// A third person's initials, as a marker writes them: their bytes in capitals, length
// counting bytes (up to THIRD_INITIALS_MAX). Two markers are the same third person when
// their initials are the same bytes.
constexpr int THIRD_LETTERS_MAX = 3;
constexpr int THIRD_INITIALS_MAX = 4 * THIRD_LETTERS_MAX; // under -u a letter is 1 to 4 bytes
struct Initials {
    std::array<unsigned char, THIRD_INITIALS_MAX> bytes{};
    int length = 0;
};
// Byte by byte: std::array's == calls memcmp, and the call alone makes every goes_on save
// registers: about 1.3 % more instructions on the benchmark reply.
inline bool operator==(const Initials &a, const Initials &b) {
    if (a.length != b.length)
        return false;
    for (std::size_t i = 0; i < THIRD_INITIALS_MAX; ++i)
        if (a.bytes[i] != b.bytes[i])
            return false;
    return true;
}
inline bool operator!=(const Initials &a, const Initials &b) {
    return !(a == b);
}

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
