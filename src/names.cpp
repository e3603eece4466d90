// Header names: initials and titles from the From and To lines.
#include "names.h"

#include "attribution.h"
#include "charset.h"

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

const unsigned char BLANK = ' ';

// A title that shows the n bytes at text: from position 2, or with -s from position 1
// with a blank before them and the character after (after_length bytes at after) behind
// them. In code page 437 the title is the style's template with the text written in; in
// UTF-8 the text alone, which the frame writer puts between the corner and the
// horizontals, cut to the room it has.
void fill_title(Template &title, const unsigned char *text, int n, const unsigned char *after,
                int /*after_length*/, const Options &options) {
    title = options.style.title;
    unsigned char *shown = slice(title, options.spaced_titles ? 1 : 2, n + 2);
    if (options.spaced_titles)
        *shown++ = BLANK;
    std::copy_n(text, n, shown);
    if (options.spaced_titles)
        shown[n] = after[0];
}

void fill_title(TitleText &title, const unsigned char *text, int n, const unsigned char *after,
                int after_length, const Options &options) {
    title.start = options.spaced_titles ? 1 : 2;
    title.length = 0;
    auto put = [&title](const unsigned char *bytes, int count) {
        count = std::min(count, TITLE_TEXT_MAX - title.length);
        std::copy_n(bytes, count, title.bytes.begin() + title.length);
        title.length += count;
    };
    if (options.spaced_titles)
        put(&BLANK, 1);
    put(text, n);
    if (options.spaced_titles)
        put(after, after_length);
}

// The person a name gives: the initials and the title a From line's walk leaves (see
// header_name), and the reader's initials. With -s the title has the blank before the
// name and the character after it (a blank where the field is padded) on its sides.
// after and after_length: that character's bytes.
template <class Charset>
Person named_person(const unsigned char *name, int length, const unsigned char *after,
                    int after_length, const Options &options, const Person &before) {
    Person person = before;
    person.reader = reader_initials<Charset>(name, length);
    HeaderName taken = header_name<Charset>(name, length, before.first, before.second);
    person.first = taken.first;
    person.second = taken.second;
    fill_title(Charset::title(person), taken.text.data(), taken.length, after, after_length,
               options);
    return person;
}

// Under -u column 34 is a display column: the name field ends with the character that
// covers it, and the code points of no width after it belong to it.
template <class Charset> int name_field_end(const Line &line, int own) {
    int pos = 0, col = 0;
    while (pos < own && col <= NAME_FIELD_END) {
        Unit c = Charset::unit(line.bytes.data() + pos, own - pos);
        col += Charset::columns(c.value);
        pos += c.length;
    }
    while (pos < own) {
        Unit c = Charset::unit(line.bytes.data() + pos, own - pos);
        if (Charset::columns(c.value) != 0)
            break;
        pos += c.length;
    }
    return pos;
}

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
template <class Charset>
Person take_name_in(const Line &line, const Options &options, const Person &before) {
    Padded text(line);
    int name_start = options.label_column + LABEL_SIZE;
    int end = name_field_end<Charset>(line, text.own);
    int last = std::max(end, NAME_FIELD_END + 1) - 1;
    while (last >= name_start && text[last] == ' ')
        --last;
    if (last < name_start)
        return before;
    int length = last + 1 - name_start;
    unsigned char blank = ' ';
    const unsigned char *after = &blank;
    int after_length = 1;
    if (last + 1 < text.own) {
        after = slice(line.bytes, last + 1, 1);
        // That character comes with the code points of no width after it: a title never
        // parts a letter from its combining marks.
        int room = text.own - last - 1;
        after_length = Charset::unit(after, room).length;
        while (after_length < room) {
            Unit c = Charset::unit(after + after_length, room - after_length);
            if (Charset::columns(c.value) != 0)
                break;
            after_length += c.length;
        }
    }
    return named_person<Charset>(slice(line.bytes, name_start, length), length, after, after_length,
                                 options, before);
}

} // namespace

Person take_name(const Line &line, const Options &options, const Person &before) {
    if (options.utf8)
        return take_name_in<Utf8>(line, options, before);
    return take_name_in<Cp437>(line, options, before);
}

Person attributed_person(const unsigned char *name, int length, const Options &options,
                         const Person &before) {
    // A name is at most ATTRIBUTION_NAME_MAX long: with its blanks it fits any title.
    if (options.utf8)
        return named_person<Utf8>(name, length, &BLANK, 1, options, before);
    return named_person<Cp437>(name, length, &BLANK, 1, options, before);
}

template <class Charset>
typename Charset::Title third_person_title(const Initials &initials, const Options &options) {
    typename Charset::Title title;
    fill_title(title, initials.bytes.data(), initials.length, &BLANK, 1, options);
    return title;
}
template Template third_person_title<Cp437>(const Initials &, const Options &);
template TitleText third_person_title<Utf8>(const Initials &, const Options &);
