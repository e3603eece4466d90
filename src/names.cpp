// Header names: initials and titles from the From and To lines.
#include "names.h"

#include "utf8.h"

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

// The name walk of header_name in characters, for -u: the same initials and title case,
// with a character's simple lower case in place of A to Z lowered. The lower case of a
// character may be longer than the character (U+023A is two bytes, its lower case three).
struct NameText {
    std::array<unsigned char, TITLE_TEXT_MAX> text{};
    int length = 0;
    Initial first = 0, second = 0;
};

// As header_name walks back from the last character, the walk stops at the last ':'
// before it (the character right after that ':' is left as it is); forward, each
// character after a blank, or the name's first with no such ':', starts a word, and the
// first two such characters are the initials; every other character is lowered.
NameText name_in_characters(const unsigned char *name, int length, Initial first, Initial second) {
    NameText taken;
    taken.first = first;
    taken.second = second;
    int colon = -1; // a ':' as the last character is never before another one
    for (int pos = 0; pos + 1 < length; ++pos)
        if (name[pos] == ':')
            colon = pos;
    int kept = colon + 1;
    if (colon >= 0 && kept < length)
        kept += decode(name + kept, length - kept).length;
    kept = std::min(kept, TITLE_TEXT_MAX);
    std::copy_n(name, kept, taken.text.begin());
    int out = kept;
    Initial starts[2] = {};
    int words = 0;
    bool after_blank = colon < 0 || (colon + 1 < length && name[colon + 1] == ' ');
    for (int pos = kept; pos < length;) {
        CodePoint c = decode(name + pos, length - pos);
        pos += c.length;
        std::int32_t shown = c.value;
        if (after_blank) {
            if (words < 2)
                starts[words] = c.value;
            ++words;
        } else {
            shown = simple_lower(c.value);
        }
        after_blank = c.value == ' ';
        unsigned char bytes[4];
        int n = encode(shown, bytes);
        if (out + n > TITLE_TEXT_MAX)
            break;
        std::copy_n(bytes, n, taken.text.begin() + out);
        out += n;
    }
    taken.length = out;
    if (words >= 2) {
        taken.first = starts[0];
        taken.second = starts[1];
    } else if (words == 1) {
        taken.second = first;
        taken.first = starts[0];
    }
    return taken;
}

const unsigned char BLANK = ' ';

// A title that shows the n bytes at text: from position 2, or with -s from position 1
// with a blank before them and the character after (after_length bytes at after) behind
// them. In code page 437 the title is the style's template with the text written in; in
// UTF-8 the text alone, which the frame writer puts between the corner and the
// horizontals, cut to the room it has.
Template title_template(const unsigned char *text, int n, const unsigned char *after,
                        const Options &options) {
    Template title = options.style.title;
    unsigned char *shown = slice(title, options.spaced_titles ? 1 : 2, n + 2);
    if (options.spaced_titles)
        *shown++ = BLANK;
    std::copy_n(text, n, shown);
    if (options.spaced_titles)
        shown[n] = after[0];
    return title;
}

TitleText title_text(const unsigned char *text, int n, const unsigned char *after, int after_length,
                     const Options &options) {
    TitleText title;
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
    return title;
}

// The person a name gives: the initials and the title a From line's walk leaves (see
// header_name), and the reader's initials. With -s the title has the blank before the
// name and the character after it (a blank where the field is padded) on its sides.
// after and after_length: that character's bytes.
Person named_person(const unsigned char *name, int length, const unsigned char *after,
                    int after_length, const Options &options, const Person &before) {
    Person person = before;
    person.reader = reader_initials(name, length, options.utf8);
    if (options.utf8) {
        NameText taken = name_in_characters(name, length, before.first, before.second);
        person.first = taken.first;
        person.second = taken.second;
        person.title_utf8 =
            title_text(taken.text.data(), taken.length, after, after_length, options);
        return person;
    }
    HeaderName taken = header_name(name, length, static_cast<unsigned char>(before.first),
                                   static_cast<unsigned char>(before.second));
    person.first = taken.first;
    person.second = taken.second;
    person.title = title_template(taken.text.data(), taken.length, after, options);
    return person;
}

// Under -u column 34 is a display column: the name field ends with the character that
// covers it. A short line reads as if padded with blanks.
int name_field_end(const Line &line, int own, bool utf8) {
    if (!utf8)
        return std::min(own, NAME_FIELD_END + 1);
    int pos = 0, col = 0;
    while (pos < own && col <= NAME_FIELD_END) {
        CodePoint c = decode(line.bytes.data() + pos, own - pos);
        col += columns_of(c.value);
        pos += c.length;
    }
    // The code points of no width after it belong to it.
    while (pos < own) {
        CodePoint c = decode(line.bytes.data() + pos, own - pos);
        if (columns_of(c.value) != 0)
            break;
        pos += c.length;
    }
    return pos;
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
    int end = name_field_end(line, text.own, options.utf8);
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
        // Under -u that character comes with the code points of no width after it: a
        // title never parts a letter from its combining marks.
        int room = text.own - last - 1;
        if (options.utf8) {
            after_length = decode(after, room).length;
            while (after_length < room) {
                CodePoint c = decode(after + after_length, room - after_length);
                if (columns_of(c.value) != 0)
                    break;
                after_length += c.length;
            }
        }
    }
    return named_person(slice(line.bytes, name_start, length), length, after, after_length, options,
                        before);
}

Person attributed_person(const unsigned char *name, int length, const Options &options,
                         const Person &before) {
    // A name is at most ATTRIBUTION_NAME_MAX long: with its blanks it fits any title.
    return named_person(name, length, &BLANK, 1, options, before);
}

Template third_person_title(const Initials &initials, const Options &options) {
    return title_template(initials.bytes.data(), initials.length, &BLANK, options);
}

TitleText third_person_title_utf8(const Initials &initials, const Options &options) {
    return title_text(initials.bytes.data(), initials.length, &BLANK, 1, options);
}
