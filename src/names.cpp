// Header names: initials and titles from the From and To lines.
#include "names.h"

#include <algorithm>

namespace {

// The name field is blank-padded at least up to this column; the name's end is searched
// from here toward the label.
constexpr int NAME_FIELD_END = 34;
constexpr int LABEL_SIZE = 6;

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

namespace {

// The person a name gives: the initials and the title a From line's walk leaves (see
// header_name), and the reader's initials. With -s the title has the blank before the
// name and the character after it (a blank where the field is padded) on its sides.
Person named_person(const unsigned char *name, int length, unsigned char after,
                    const Options &options, const Person &before) {
    HeaderName taken = header_name(name, length, before.first, before.second);
    Person person = before;
    person.first = taken.first;
    person.second = taken.second;
    person.reader = reader_initials(name, length);
    person.title = options.style.title;
    int at = options.spaced_titles ? 1 : 2;
    unsigned char *shown = slice(person.title, at, taken.length + 2);
    if (options.spaced_titles)
        *shown++ = ' ';
    std::copy_n(taken.text.begin(), taken.length, shown);
    if (options.spaced_titles)
        shown[taken.length] = after;
    return person;
}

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
// JOHN DOE gives John Doe with initials J and D. The label ends in ": ", so the walk over
// the name alone stops where it would on the line. With -s the title keeps the blanks on
// each side of the name.
Person take_name(const Line &line, const Options &options, const Person &before) {
    Padded text(line);
    int name_start = options.label_column + LABEL_SIZE;
    int last = NAME_FIELD_END;
    while (last >= name_start && text[last] == ' ')
        --last;
    if (last < name_start)
        return before;
    int length = last + 1 - name_start;
    return named_person(slice(line.bytes, name_start, length), length, text[last + 1], options,
                        before);
}

Person attributed_person(const unsigned char *name, int length, const Options &options,
                         const Person &before) {
    // A name is at most ATTRIBUTION_NAME_MAX long: with its blanks it fits any title.
    return named_person(name, length, ' ', options, before);
}

Template third_person_title(const Initials &initials, const Options &options) {
    Template title = options.style.title;
    int n = initials.length;
    int at = options.spaced_titles ? 1 : 2;
    unsigned char *shown = slice(title, at, n + 2);
    if (options.spaced_titles)
        *shown++ = ' ';
    std::copy_n(initials.bytes.begin(), n, shown);
    if (options.spaced_titles)
        shown[n] = ' ';
    return title;
}
