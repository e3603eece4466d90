// Header names: initials and titles from the From and To lines.
#include "names.h"

#include <algorithm>

namespace {

// The name field is blank-padded at least up to this column; the name's end is searched
// from here toward the label.
constexpr int NAME_FIELD_END = 34;
constexpr int LABEL_SIZE = 6;

unsigned char lowered(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

// A short line reads as if padded with blanks: its newline and every position past its
// own text count as blanks, so nothing of an earlier line gets into the name.
struct Padded {
    const Line &line;
    int own;
    explicit Padded(const Line &l) : line(l), own(l.len) {
        if (own > 0 && line.bytes[static_cast<std::size_t>(own - 1)] == '\n')
            --own;
    }
    unsigned char operator[](int pos) const {
        return pos < own ? line.bytes[static_cast<std::size_t>(pos)] : ' ';
    }
};

} // namespace

// A header line gives a name as
//
//   label  := "From: " | "  To: "          at the label column
//   field  := name blanks                  blank-padded up to column 34 at least
//   name   := word { blank word }
//
// The name ends at the last non-blank at or before column 34. Walking back from there to
// the nearest colon, each character after a blank starts a word (it becomes the first
// initial, the old first initial the second) and every other character is lowered, so
// JOHN DOE gives John Doe with initials J and D. With -s the title keeps the blanks on
// each side of the name.
Person take_name(const Line &line, const Options &options, const Person &before) {
    Padded text(line);
    int name_start = options.label_column + LABEL_SIZE;
    int last = NAME_FIELD_END;
    while (last >= name_start && text[last] == ' ')
        --last;
    if (last < name_start)
        return before;

    int spacing = options.spaced_titles ? 1 : 0;
    int from = name_start - spacing; // the title's first character on the line
    int end = last + 1 + spacing;    // past its last
    int n = end - from;
    Person person = before;
    person.reader = reader_initials(slice(line.bytes, name_start, last + 1 - name_start),
                                    last + 1 - name_start);
    Template &title = person.title;
    title = options.style.title;
    int at = 2 - spacing; // where the title shows the line's character at `from`
    unsigned char *shown = slice(title, at, n);
    for (int pos = from; pos < end; ++pos)
        shown[pos - from] = text[pos];
    for (int i = last - 1; i >= 0 && text[i] != ':'; --i) {
        if (text[i] == ' ') {
            person.second = person.first;
            person.first = text[i + 1];
        } else if (i + 1 >= from) {
            shown[i + 1 - from] = lowered(text[i + 1]);
        }
    }
    return person;
}

Person attributed_person(const unsigned char *name, int length, const Options &options,
                         const Person &before) {
    HeaderName taken = header_name(name, length, before.first, before.second);
    Person person = before;
    person.first = taken.first;
    person.second = taken.second;
    person.reader = reader_initials(name, length);
    person.title = options.style.title;
    // A name is at most ATTRIBUTION_NAME_MAX long: with its blanks it fits any title.
    int at = options.spaced_titles ? 1 : 2;
    unsigned char *shown = slice(person.title, at, taken.length + 2);
    if (options.spaced_titles)
        *shown++ = ' ';
    std::copy_n(taken.text.begin(), taken.length, shown);
    if (options.spaced_titles)
        shown[taken.length] = ' ';
    return person;
}
