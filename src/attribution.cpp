// Attribution lines and the initials other readers write.
#include "attribution.h"

#include "utf8.h"
#include "vembra.h"

#include <algorithm>
#include <cstddef>

static_assert(HEADER_NAME_ROOM >= PIECE_MAX, "a header name holds a whole piece of a line");

namespace {

constexpr int NOT_FOUND = -1;

template <std::size_t N> constexpr int size_of(const char (&)[N]) {
    return static_cast<int>(N - 1);
}

template <std::size_t N>
bool has_at(const unsigned char *line, int pos, int end, const char (&text)[N]) {
    if (pos < 0 || end - pos < size_of(text))
        return false;
    for (int i = 0; i < size_of(text); ++i)
        if (line[pos + i] != static_cast<unsigned char>(text[i]))
            return false;
    return true;
}

// The first position of text in [from, end), or NOT_FOUND.
template <std::size_t N>
int find(const unsigned char *line, int from, int end, const char (&text)[N]) {
    for (int pos = from; pos + size_of(text) <= end; ++pos)
        if (has_at(line, pos, end, text))
            return pos;
    return NOT_FOUND;
}

int last_of(const unsigned char *line, int from, int end, unsigned char c) {
    for (int pos = end - 1; pos >= from; --pos)
        if (line[pos] == c)
            return pos;
    return NOT_FOUND;
}

bool has_parenthesis(const unsigned char *line, int from, int end) {
    for (int pos = from; pos < end; ++pos)
        if (line[pos] == '(' || line[pos] == ')')
            return true;
    return false;
}

bool is_digit(unsigned char c) {
    return c >= '0' && c <= '9';
}

bool is_lower(unsigned char c) {
    return c >= 'a' && c <= 'z';
}

bool is_letter(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || is_lower(c);
}

bool has_digit(const unsigned char *line, int from, int end) {
    for (int pos = from; pos < end; ++pos)
        if (is_digit(line[pos]))
            return true;
    return false;
}

unsigned char lowered(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

// The punctuation that parts an attribution line's pieces never belongs to a name.
bool is_name_byte(unsigned char c) {
    switch (c) {
    case ',':
    case ':':
    case '(':
    case ')':
    case '<':
    case '>':
        return false;
    default:
        return c > ' ' && c != 0x7F;
    }
}

// Under -u (utf8) a name's length counts characters, and a small letter is one of
// Unicode's. A code point of no width belongs to the character before it (so É written
// as E and a combining acute is one character), unless it is the name's first.
int name_length(const unsigned char *line, int begin, int end, bool utf8) {
    if (!utf8)
        return end - begin;
    int n = 0;
    for (int pos = begin; pos < end;) {
        CodePoint c = decode(line + pos, end - pos);
        if (pos == begin || columns_of(c.value) != 0)
            ++n;
        pos += c.length;
    }
    return n;
}

bool starts_small(const unsigned char *line, int pos, int end, bool utf8) {
    if (!utf8 || line[pos] < 0x80)
        return is_lower(line[pos]);
    return is_small_letter(decode(line + pos, end - pos).value);
}

bool is_name(const unsigned char *line, int begin, int end, bool capitalised, bool utf8) {
    int length = name_length(line, begin, end, utf8);
    if (length < 1 || length > ATTRIBUTION_NAME_MAX)
        return false;
    int last_word = begin;
    bool only_digits = true; // in the word so far
    for (int pos = begin; pos < end; ++pos) {
        unsigned char c = line[pos];
        if (c == ' ') {
            if (pos == begin || pos + 1 == end || line[pos + 1] == ' ' || only_digits)
                return false;
            last_word = pos + 1;
            only_digits = true;
        } else if (is_name_byte(c)) {
            only_digits = only_digits && is_digit(c);
        } else {
            return false;
        }
    }
    return !only_digits && (!capitalised || (!starts_small(line, begin, end, utf8) &&
                                             !starts_small(line, last_word, end, utf8)));
}

Attribution named(const unsigned char *line, AttributionForm form, Span sender, Span recipient,
                  bool capitalised, bool utf8) {
    if (!is_name(line, sender.start, sender.start + sender.length, capitalised, utf8) ||
        !is_name(line, recipient.start, recipient.start + recipient.length, capitalised, utf8))
        return {};
    return {form, sender, recipient};
}

Span between(int begin, int end) {
    return {begin, end - begin};
}

// The "-=> " and " <=-" are gone: what is left is the two names and what parts them.
Attribution dropped_form(const unsigned char *line, int begin, int end, bool utf8) {
    if (has_at(line, begin, end, "Quoting ")) {
        begin += size_of("Quoting ");
        int to = find(line, begin, end, " to ");
        if (to == NOT_FOUND)
            return {};
        return named(line, AttributionForm::dropped, between(begin, to),
                     between(to + size_of(" to "), end), false, utf8);
    }
    int wrote = find(line, begin, end, " wrote to ");
    if (wrote == NOT_FOUND)
        return {};
    return named(line, AttributionForm::dropped, between(begin, wrote),
                 between(wrote + size_of(" wrote to "), end), false, utf8);
}

Attribution kept_form(const unsigned char *line, int begin, int end, bool utf8) {
    int wrote = find(line, begin, end, " wrote to ");
    if (wrote == NOT_FOUND)
        return {};
    int recipient = wrote + size_of(" wrote to ");
    if (end <= recipient || line[end - 1] != ':')
        return {};

    if (wrote > begin && line[wrote - 1] == ')') {
        int open = find(line, begin, wrote, " (");
        int address = open + size_of(" (");
        int on = find(line, recipient, end, " on ");
        if (open == NOT_FOUND || address >= wrote - 1 ||
            has_parenthesis(line, address, wrote - 1) || on == NOT_FOUND ||
            !has_digit(line, on + size_of(" on "), end - 1))
            return {};
        return named(line, AttributionForm::kept, between(begin, open), between(recipient, on),
                     true, utf8);
    }

    int sender = begin;
    int comma = last_of(line, begin, wrote, ',');
    if (comma != NOT_FOUND) {
        if (!has_digit(line, begin, comma))
            return {};
        sender = comma + 1;
        while (sender < wrote && line[sender] == ' ')
            ++sender;
    }
    return named(line, AttributionForm::kept, between(sender, wrote), between(recipient, end - 1),
                 true, utf8);
}

} // namespace

// An attribution line, after optional blanks and before optional blanks and the newline:
//
//   attribution := dropped | kept
//   dropped     := "-=> Quoting " name " to " name " <=-"
//                | "-=> " name " wrote to " name " <=-"
//   kept        := [ date "," { blank } ] cname " wrote to " cname ":"
//                | cname " (" address ") wrote to " cname " on " date ":"
//   name        := word { blank word }              1 to 28 bytes, one blank between words
//                                                   (under -u 1 to 28 characters)
//   cname       := a name whose first and last words do not begin with a to z
//   word        := namebyte { namebyte }        not digits only
//   namebyte    := a byte above the blank, but DEL and , : ( ) < >
//   address     := one or more bytes, neither ( nor )
//   date        := bytes of which at least one is a digit
//
// The names are parted at the first " to " after "Quoting " and at the first " wrote to ";
// the address form's recipient ends at the first " on ". A line that does not match as a
// whole is text. Letter case counts everywhere.
//
// The kept forms are ordinary words, so they count only where an attribution stands, at
// the start of a paragraph (after_break): inside one, "... and Ann Lee wrote to All:" is
// text. For the same reason their names must look like names and their dates like dates:
// "So he wrote to Bob:" opening a paragraph is text ("he"), and so is "Later, Bob wrote to
// All:" (no digit); a word of digits only belongs to a date, so "On June 13 1993 Ann Lee
// wrote to All:" (no comma) is text too. The arrow forms are never ordinary words and count
// anywhere.
Attribution read_attribution(const unsigned char *line, int length, bool after_break, bool utf8) {
    int begin = 0;
    int end = std::max(length, 0);
    if (end > begin && line[end - 1] == '\n')
        --end;
    while (begin < end && line[begin] == ' ')
        ++begin;
    while (end > begin && line[end - 1] == ' ')
        --end;

    if (has_at(line, begin, end, "-=> ")) {
        int inner = begin + size_of("-=> ");
        int close = end - size_of(" <=-");
        if (close < inner || !has_at(line, close, end, " <=-"))
            return {};
        return dropped_form(line, inner, close, utf8);
    }
    if (!after_break)
        return {};
    return kept_form(line, begin, end, utf8);
}

// The words are what blanks part, however many; a one-word name gives its first two
// bytes (one, for a name of one byte). Under -u the same in characters: a character is
// one code point here, and a blank is one byte in either.
ReaderInitials reader_initials(const unsigned char *name, int length, bool utf8) {
    auto unit = [name, length, utf8](int pos) {
        return utf8 ? decode(name + pos, length - pos) : CodePoint{name[pos], 1};
    };
    int words = 0;
    Initial first = 0, second = 0, last = 0, after_first = 0;
    bool has_after = false;
    for (int pos = 0; pos < length; pos += unit(pos).length) {
        if (name[pos] == ' ' || (pos > 0 && name[pos - 1] != ' '))
            continue;
        CodePoint c = unit(pos);
        if (words == 0) {
            first = c.value;
            int next = pos + c.length;
            has_after = next < length && name[next] != ' ';
            after_first = has_after ? unit(next).value : 0;
        } else if (words == 1) {
            second = c.value;
        }
        last = c.value;
        ++words;
    }
    ReaderInitials initials;
    if (words == 0)
        return initials;
    if (words == 1 && has_after)
        initials = {{first, after_first, 0}, 2};
    else if (words == 1)
        initials = {{first, 0, 0}, 1};
    else if (words == 2)
        initials = {{first, second, 0}, 2};
    else
        initials = {{first, second, last}, 3};
    return initials;
}

// A 0 byte is no letter: it matches nothing, as an unset initial does.
int match_reader_initials(const unsigned char *text, int length, const ReaderInitials &initials) {
    int n = initials.count;
    if (n < 1 || n > READER_INITIALS_MAX || length < n)
        return 0;
    for (int i = 0; i < n; ++i) {
        unsigned char c = text[i];
        Initial letter = initials.letters[static_cast<std::size_t>(i)];
        if (letter <= 0 || letter > 0xFF)
            return 0;
        unsigned char l = static_cast<unsigned char>(letter);
        bool same = c == l || (is_letter(c) && is_letter(l) && lowered(c) == lowered(l));
        if (!same)
            return 0;
    }
    return n;
}

int match_reader_initials_utf8(const unsigned char *text, int length,
                               const ReaderInitials &initials) {
    int n = initials.count;
    if (n < 1 || n > READER_INITIALS_MAX)
        return 0;
    int pos = 0;
    for (int i = 0; i < n; ++i) {
        Initial letter = initials.letters[static_cast<std::size_t>(i)];
        if (pos >= length || letter == 0)
            return 0;
        CodePoint c = decode(text + pos, length - pos);
        if (!same_folded(c.value, letter))
            return 0;
        pos += c.length;
    }
    return pos;
}

// Walking back from the last byte to the first, each byte after a blank starts a word (it
// becomes the first initial, the old first initial the second) and every other byte is
// lowered; a blank stands before the name, as the label's does on a header line, and a
// ':' ends the walk, as the label's colon does. So JOHN DOE gives John Doe with J and D,
// SYSOP gives Sysop with S and the old first initial, and two blanks in a row make a
// blank an initial, all as a From line has them.
HeaderName header_name(const unsigned char *name, int length, unsigned char first,
                       unsigned char second) {
    HeaderName taken;
    int n = std::clamp(length, 0, HEADER_NAME_ROOM);
    std::copy_n(name, n, taken.text.begin());
    taken.length = n;
    taken.first = first;
    taken.second = second;
    for (int pos = n - 2; pos >= -1; --pos) {
        unsigned char c = pos < 0 ? ' ' : taken.text[static_cast<std::size_t>(pos)];
        if (c == ':')
            break;
        unsigned char &next = taken.text[static_cast<std::size_t>(pos + 1)];
        if (c == ' ') {
            taken.second = taken.first;
            taken.first = next;
        } else {
            next = lowered(next);
        }
    }
    return taken;
}
