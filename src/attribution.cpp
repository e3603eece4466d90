// Attribution lines and the initials other readers write.
#include "attribution.h"

#include "charset.h"
#include "vembra.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

static_assert(TITLE_TEXT_MAX >= PIECE_BYTES_MAX, "a header name holds a whole piece of a line");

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

// The first position of text in [from, end), or NOT_FOUND. Looked for by its second
// character, rarer than the blank that begins each text, so that memchr steps over the
// bytes between (-a on the benchmark reply 33.0 M instructions on 5 MB against 33.4 M
// byte by byte; -a -u 44.4 M against 44.7 M).
template <std::size_t N>
int find(const unsigned char *line, int from, int end, const char (&text)[N]) {
    static_assert(N >= 3, "a text of two characters at least");
    int last = end - size_of(text); // where the text can begin at the latest
    for (int pos = from; pos <= last; ++pos) {
        const void *hit = std::memchr(line + pos + 1, static_cast<unsigned char>(text[1]),
                                      static_cast<std::size_t>(last - pos + 1));
        if (hit == nullptr)
            return NOT_FOUND;
        pos = static_cast<int>(static_cast<const unsigned char *>(hit) - line) - 1;
        if (has_at(line, pos, end, text))
            return pos;
    }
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

bool has_digit(const unsigned char *line, int from, int end) {
    for (int pos = from; pos < end; ++pos)
        if (is_digit(line[pos]))
            return true;
    return false;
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

// Under -u a name's length counts characters, and a small letter is one of Unicode's. A
// code point of no width belongs to the character before it (so É written as E and a
// combining acute is one character), unless it is the name's first.
template <class Charset> int name_length(const unsigned char *line, int begin, int end) {
    int n = 0;
    for (int pos = begin; pos < end;) {
        Unit c = Charset::unit(line + pos, end - pos);
        if (pos == begin || Charset::columns(c.value) != 0)
            ++n;
        pos += c.length;
    }
    return n;
}

template <class Charset> bool starts_small(const unsigned char *line, int pos, int end) {
    return Charset::is_small(Charset::unit(line + pos, end - pos).value);
}

template <class Charset>
bool is_name(const unsigned char *line, int begin, int end, bool capitalised) {
    int length = name_length<Charset>(line, begin, end);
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
    return !only_digits && (!capitalised || (!starts_small<Charset>(line, begin, end) &&
                                             !starts_small<Charset>(line, last_word, end)));
}

template <class Charset>
Attribution named(const unsigned char *line, AttributionForm form, Span sender, Span recipient,
                  bool capitalised) {
    if (!is_name<Charset>(line, sender.start, sender.start + sender.length, capitalised) ||
        !is_name<Charset>(line, recipient.start, recipient.start + recipient.length, capitalised))
        return {};
    return {form, sender, recipient};
}

Span between(int begin, int end) {
    return {begin, end - begin};
}

// The "-=> " and " <=-" are gone: what is left is the two names and what parts them.
template <class Charset> Attribution dropped_form(const unsigned char *line, int begin, int end) {
    if (has_at(line, begin, end, "Quoting ")) {
        begin += size_of("Quoting ");
        int to = find(line, begin, end, " to ");
        if (to == NOT_FOUND)
            return {};
        return named<Charset>(line, AttributionForm::dropped, between(begin, to),
                              between(to + size_of(" to "), end), false);
    }
    int wrote = find(line, begin, end, " wrote to ");
    if (wrote == NOT_FOUND)
        return {};
    return named<Charset>(line, AttributionForm::dropped, between(begin, wrote),
                          between(wrote + size_of(" wrote to "), end), false);
}

// Both kept forms end in ':', tested before the search for " wrote to ": a paragraph's
// first line seldom ends so, and the byte-by-byte search on every one was 13 % of the
// instructions of -a on the benchmark reply (67.7 M on 5 MB before, 60.1 M after).
template <class Charset> Attribution kept_form(const unsigned char *line, int begin, int end) {
    if (end <= begin || line[end - 1] != ':')
        return {};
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
        return named<Charset>(line, AttributionForm::kept, between(begin, open),
                              between(recipient, on), true);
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
    return named<Charset>(line, AttributionForm::kept, between(sender, wrote),
                          between(recipient, end - 1), true);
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
template <class Charset>
Attribution attribution_form(const unsigned char *line, int length, bool after_break) {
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
        return dropped_form<Charset>(line, inner, close);
    }
    if (!after_break)
        return {};
    return kept_form<Charset>(line, begin, end);
}
template Attribution attribution_form<Cp437>(const unsigned char *, int, bool);
template Attribution attribution_form<Utf8>(const unsigned char *, int, bool);

// The words are what blanks part, however many; a one-word name gives its first two
// bytes (one, for a name of one byte). Under -u the same in characters: a character is
// one code point here, and a blank is one byte in either.
template <class Charset> ReaderInitials reader_initials(const unsigned char *name, int length) {
    auto unit = [name, length](int pos) { return Charset::unit(name + pos, length - pos); };
    int words = 0;
    Initial first = 0, second = 0, last = 0, after_first = 0;
    bool has_after = false;
    for (int pos = 0; pos < length; pos += unit(pos).length) {
        if (name[pos] == ' ' || (pos > 0 && name[pos - 1] != ' '))
            continue;
        Unit c = unit(pos);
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

template ReaderInitials reader_initials<Cp437>(const unsigned char *, int);
template ReaderInitials reader_initials<Utf8>(const unsigned char *, int);

// A 0 initial is no letter: it matches nothing, as an unset initial does.
template <class Charset>
int match_reader_initials(const unsigned char *text, int length, const ReaderInitials &initials) {
    int n = initials.count;
    if (n < 1 || n > READER_INITIALS_MAX)
        return 0;
    int pos = 0;
    for (int i = 0; i < n; ++i) {
        Initial letter = initials.letters[static_cast<std::size_t>(i)];
        if (pos >= length || letter == 0)
            return 0;
        Unit c = Charset::unit(text + pos, length - pos);
        if (!Charset::same_letter(c.value, letter))
            return 0;
        pos += c.length;
    }
    return pos;
}
template int match_reader_initials<Cp437>(const unsigned char *, int, const ReaderInitials &);
template int match_reader_initials<Utf8>(const unsigned char *, int, const ReaderInitials &);

// Walking back from the last character to the first, each character after a blank starts
// a word (it becomes the first initial, the old first initial the second) and every
// other character is lowered; a blank stands before the name, as the label's does on a
// header line, and a ':' ends the walk, as the label's colon does (the character right
// after it is left as it is). So JOHN DOE gives John Doe with J and D, SYSOP gives Sysop
// with S and the old first initial, and two blanks in a row make a blank an initial, all
// as a From line has them. The walk is made forward, which gives the same: first the
// last ':' but the name's last character, then each character after a blank (or the
// first, with no such ':') starts a word, and the first two such are the initials.
template <class Charset>
HeaderName header_name(const unsigned char *name, int length, Initial first, Initial second) {
    HeaderName taken;
    taken.first = first;
    taken.second = second;
    length = std::max(length, 0);
    int colon = -1; // a ':' as the last character is never before another one
    for (int pos = 0; pos + 1 < length; ++pos)
        if (name[pos] == ':')
            colon = pos;
    int kept = colon + 1;
    if (colon >= 0 && kept < length)
        kept += Charset::unit(name + kept, length - kept).length;
    kept = std::min(kept, TITLE_TEXT_MAX);
    std::copy_n(name, kept, taken.text.begin());
    int out = kept;
    Initial starts[2] = {};
    int words = 0;
    bool after_blank = colon < 0 || (colon + 1 < length && name[colon + 1] == ' ');
    for (int pos = kept; pos < length;) {
        Unit c = Charset::unit(name + pos, length - pos);
        pos += c.length;
        int shown = c.value;
        if (after_blank) {
            if (words < 2)
                starts[words] = c.value;
            ++words;
        } else {
            shown = Charset::lower(c.value);
        }
        after_blank = c.value == ' ';
        unsigned char bytes[4];
        int n = Charset::encode(shown, bytes);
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
template HeaderName header_name<Cp437>(const unsigned char *, int, Initial, Initial);
template HeaderName header_name<Utf8>(const unsigned char *, int, Initial, Initial);
