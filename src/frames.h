// Frames: the frame styles, the runs of quoted lines and the writing of their frames.
#pragma once

#include "charset.h"
#include "quote.h"
#include "textstream.h"
#include "vembra.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

// The quoted lines gathered for one frame, and the blank lines read and not yet written.
// A run is one person, centred or not, at one depth. Row k of the store is at byte
// Charset::ROW * k (ROW_SIZE, under -u UTF8_ROW_SIZE): the characters a frame shows of
// one quoted line (never its newline); row_len holds each row's display columns and
// row_bytes its bytes (in code page 437 the same).
struct Run {
    Who who = Who::nobody; // nobody: no run is open
    Initials other{};      // the third person's initials, for who == Who::other
    bool centred = false;
    int depth = 0;
    int width = 0; // inner width of the frame so far, 0 to INNER_MAX
    int rows = 0;
    // Blank lines read but not yet written. Wide, so that no count of blank lines,
    // however long, wraps and loses some of them.
    std::uint64_t blank_lines = 0;
    unsigned char *store = nullptr; // STORE_SIZE bytes, under -u UTF8_STORE_SIZE
    std::array<unsigned char, ROW_COUNT> row_len{};
    std::array<std::uint16_t, ROW_COUNT> row_bytes{};
};

// The frame characters of a style as the character set writes them (under -u the code
// page 437 line-drawing characters as U+250C, U+2500, U+2510, U+2502, U+2514 and U+2518,
// the plain style's as they are), and a whole line of horizontals to copy from.
struct FrameChars {
    Glyph side, horizontal, top_left, top_right, bottom_left, bottom_right;
    std::array<unsigned char, std::size_t{3} * INNER_MAX> horizontals{};
};
template <class Charset> FrameChars frame_chars(const Style &style);

// Whether a line with these markers goes on in the open run: the same person (for a
// third person, the same initials), centred or not, at the same depth, while the run has
// fewer than 39 rows and room in the store for the pending blank lines and the line.
// Inline, in the line loop: as a call it took about 3 % of the instructions on the
// benchmark reply (40.7 M on 5 MB against 39.4 M).
template <class Charset>
inline bool goes_on(const Run &run, const Markers &markers, const Line &line) {
    if (run.who == Who::nobody || markers.who != run.who || markers.centred != run.centred ||
        markers.depth != run.depth || run.rows >= RUN_FULL_ROWS ||
        (run.who == Who::other && third_person_of<Charset>(line, markers) != run.other))
        return false;
    // Without pending blank lines, a run of at most 39 rows always has room for one more.
    return run.blank_lines + 1 <= static_cast<std::uint64_t>(ROW_COUNT - run.rows);
}
// A new run for a line with these markers (a quoted one); the store and the pending
// blank lines stay.
template <class Charset>
inline void start_run(Run &run, const Markers &markers, const Line &line, const Options &options) {
    run.who = markers.who;
    if (markers.who == Who::other)
        run.other = third_person_of<Charset>(line, markers);
    run.centred = markers.centred;
    run.depth = markers.depth;
    run.width = options.full_width ? INNER_MAX : 0;
    run.rows = 0;
}
// Adds the line's text from text_start as the next row, after the pending blank lines as
// empty rows: at most INNER_MAX columns of it, cut between characters (under -u a wide
// character that would cross the edge is left out, and a blank takes its place).
//
// A row keeps the text without its newline; a text with no newline (the file's last line)
// keeps every character. The usual row is stored as a copy of a fixed length (USUAL_ROW,
// what follows the text in a row is never shown), rather than of each line's own length:
// the benchmark reply about 8 % faster, -u about a tenth. Inline in the line loop: as a
// call it took about 3 % more instructions (36.8 M on 5 MB against 35.6 M; -a 50.7 M
// against 49.6 M, -u 47.1 M against 43.4 M). Forced so: at -O2 g++ 12 kept the UTF-8
// one a call, and -u took 35.8 M instructions on 5 MB against 34.7 M forced.
//
// What the run's record gives is read into locals before the row is copied, and written
// back after: a byte's store may alias the record as far as the compiler knows, and its
// fields were read back after the copy (-u on the benchmark reply 36.3 M instructions on
// 5 MB against 39.7 M; the others 0.1 to 0.4 M fewer).
template <class Charset>
[[gnu::always_inline]] inline void add_line(Run &run, const Line &line, int text_start) {
    int rows = run.rows;
    std::uint64_t blanks = run.blank_lines;
    if (rows + static_cast<std::int64_t>(blanks) >= ROW_COUNT)
        std::abort(); // the run is ended before the store could overflow
    // One pending blank line or none, the usual case, takes no test of which: the row at
    // rows is emptied either way (rows + blanks < ROW_COUNT: it is in the store; with no
    // blank line the text's row overwrites it) and counted as blanks says. See
    // write_blank_lines.
    if (blanks <= 1) {
        run.row_len[static_cast<std::size_t>(rows)] = 0;
        run.row_bytes[static_cast<std::size_t>(rows)] = 0;
        rows += static_cast<int>(blanks);
    } else {
        for (; blanks > 0; --blanks) {
            run.row_len[static_cast<std::size_t>(rows)] = 0;
            run.row_bytes[static_cast<std::size_t>(rows)] = 0;
            ++rows;
        }
    }
    run.blank_lines = 0;
    const int width = run.width;
    unsigned char *row = run.store + static_cast<std::size_t>(rows) * Charset::ROW;
    int end = line.len;
    if (end > text_start && line.bytes[static_cast<std::size_t>(end - 1)] == '\n')
        --end;
    const unsigned char *text = slice(line.bytes, text_start, end - text_start);
    constexpr int readable = LINE_ROOM + 1;
    Cut cut = Charset::cut(text, end - text_start, INNER_MAX, readable - text_start);
    // A code page 437 row is at most INNER_MAX bytes from within a piece: always usual.
    static_assert(INNER_MAX <= Cp437::USUAL_ROW && PIECE_SIZE + Cp437::USUAL_ROW <= readable,
                  "every code page 437 row is a usual one");
    if (Charset::ONE_BYTE ||
        (cut.bytes <= Charset::USUAL_ROW && text_start + Charset::USUAL_ROW <= readable))
        std::memcpy(row, text, Charset::USUAL_ROW);
    else
        std::memcpy(row, text, static_cast<std::size_t>(cut.bytes));
    int bytes = cut.bytes, cols = cut.columns;
    if (cut.wide_left_out) {
        row[bytes++] = ' ';
        ++cols;
    }
    run.width = std::max(width, cols);
    run.row_len[static_cast<std::size_t>(rows)] = static_cast<unsigned char>(cols);
    run.row_bytes[static_cast<std::size_t>(rows)] = static_cast<std::uint16_t>(bytes);
    run.rows = rows + 1;
}
// Writes the run's frame titled with title.
template <class Charset>
void write_frame(const Run &run, const FrameChars &chars, const typename Charset::Title &title,
                 TextOut *out);
// One blank line, the usual case, is written in place: the call for it took about 50
// instructions (27.2 M on the 5 MB reply against 27.6 M).
//
// None or one is written with no test of which: the line end is put in place either way
// and counted once or not at all, as whether a blank line came before a line is a guess
// the processor often loses. With the tests, here and in add_line, the line pass over
// the 1 MB benchmark reply took 6 % longer (-a 5 %, -u the same), timed once in a fresh
// process.
inline void write_blank_lines(Run &run, TextOut *out) {
    std::uint64_t blanks = run.blank_lines;
    if (blanks <= 1 && 2 <= out->cap - out->used) {
        unsigned char *end = out->data + out->used;
        end[0] = out->eol_first;
        end[1] = '\n';
        out->used += out->eol_len * blanks;
    } else if (blanks > 0) {
        text_out_repeat(out, '\n', blanks);
    }
    run.blank_lines = 0;
}
