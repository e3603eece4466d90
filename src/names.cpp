// Header names: initials and titles from the From and To lines.
#include "names.h"

#include <algorithm>

namespace {

// The name field is blank-padded at least up to this column; the name's end is searched
// from here toward the label.
constexpr int NAME_FIELD_END = 34;

unsigned char lowered(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

// A header line gives a name as
//
//   label  := "From: " | "  To: "          at column `reader`
//   field  := name blanks                  blank-padded up to column 34 at least
//   name   := word { blank word }
//
// The name ends at the last non-blank at or before column 34. Walking back from there to
// the label's colon, each character after a blank starts a word (it becomes the first
// initial, the old first initial the second) and every other character is lowered, so
// JOHN DOE gives John Doe with initials J and D.
void take_name(Filter &f, Template &title, unsigned char &first, unsigned char &second) {
    // A short line reads as if padded with blanks: its newline and every position past
    // its own text count as blanks, so nothing of an earlier line gets into the name.
    int own = f.line_len;
    if (own > 0 && f.line[static_cast<std::size_t>(own - 1)] == '\n')
        --own;
    int padded_end = NAME_FIELD_END + 2 + 1; // the cut may fall two columns past 34
    if (own < padded_end)
        std::fill_n(slice(f.line, own, padded_end - own), padded_end - own, ' ');

    int name_start = f.reader + 6;
    int e = NAME_FIELD_END;
    while (e >= name_start && f.line[static_cast<std::size_t>(e)] == ' ')
        --e;
    if (e < name_start)
        return; // a blank name field changes nothing

    f.top_line = &title;
    int cut = e + f.space; // with -S one more character is kept: the blank after the name
    f.line[static_cast<std::size_t>(cut)] = 0;
    f.line_len = cut;
    for (int i = e - 1; i >= 0 && f.line[static_cast<std::size_t>(i)] != ':'; --i) {
        unsigned char &next = f.line[static_cast<std::size_t>(i + 1)];
        if (f.line[static_cast<std::size_t>(i)] == ' ') {
            second = first;
            first = next;
        } else {
            next = lowered(next);
        }
    }

    // With -S the title starts one position earlier, at the blank before the name.
    int from = f.reader + 7 - f.space;
    int at = 3 - f.space;
    int n = cut - from;
    std::copy_n(slice(f.line, from, n), n, slice(title, at, n));
    std::fill_n(slice(title, at + n, INNER_MAX + 1 - (at + n)), INNER_MAX + 1 - (at + n),
                f.hor_char);
}

} // namespace

void take_sender(Filter &f) {
    take_name(f, f.from_name, f.f1, f.f2);
}

void take_recipient(Filter &f) {
    take_name(f, f.to_name, f.s1, f.s2);
}
