// Quote recognition: quote markers, their persons and the nesting depth.
#include "quote.h"

#include "attribution.h"
#include "utf8.h"

namespace {

// The marker bytes, in the order they have always been listed: > | │ ┤ ├ ║ ∙ ° · ≡ : ≈ ░ ▒ ▓ ».
constexpr unsigned char MARKER_BYTES[16] = {0x3E, 0x7C, 0xB3, 0xB4, 0xC3, 0xBA, 0xF9, 0xF8,
                                            0xFA, 0xF0, 0x3A, 0xF7, 0xB0, 0xB1, 0xB2, 0xAF};
struct MarkerTable {
    bool is[256] = {};
    constexpr MarkerTable() {
        for (unsigned char m : MARKER_BYTES)
            is[m] = true;
    }
};
constexpr MarkerTable MARKER_TABLE;

// '<' is not a marker byte: it asks for a centred frame and is tested before them.
constexpr unsigned char CENTRE_MARK = '<';

// A frame drawn by an earlier pass: its side, bottom-left and top-left characters.
constexpr unsigned char FRAME_SIDE = BOX_VERTICAL;
constexpr unsigned char FRAME_BOTTOM = BOX_BOTTOM_LEFT;
constexpr unsigned char FRAME_TOP = BOX_TOP_LEFT;

// The end of the line's text matches nothing: no lead, initial, filler or marker byte.
constexpr int END_OF_TEXT = -1;

// A line read in bytes of code page 437 (Bytes) or in characters of UTF-8 (Utf8, for
// -u). at() gives the value at pos and the bytes it takes; a UTF-8 character here is one
// code point (an invalid byte is one of its own).
struct Unit {
    int value;
    int length;
};

struct Bytes {
    static bool is_letter(int c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
    // A third person's initials: the letters from start to close, in capitals.
    static Initials third_initials(const Line &line, int start, int close) {
        Initials initials;
        int n = close - start;
        const unsigned char *letters = slice(line.bytes, start, n);
        for (int i = 0; i < n; ++i) {
            unsigned char c = letters[i];
            initials.bytes[static_cast<std::size_t>(i)] =
                c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 'a' + 'A') : c;
        }
        initials.length = n;
        return initials;
    }
    static Unit at(const Line &line, int pos) {
        return {pos < line.len ? line.bytes[static_cast<std::size_t>(pos)] : END_OF_TEXT, 1};
    }
    static bool is_marker(int c) { return c != END_OF_TEXT && MARKER_TABLE.is[c]; }
    static bool is_frame(int c) { return c == FRAME_SIDE || c == FRAME_BOTTOM || c == FRAME_TOP; }
    static int match_reader(const Line &line, int pos, const ReaderInitials &initials) {
        return match_reader_initials(line.bytes.data() + pos, line.len - pos, initials);
    }
};

// Under -u the marker characters are the UTF-8 forms of the code page 437 ones, and an
// earlier pass's frame is drawn with U+2502, U+2514 and U+250C.
constexpr std::int32_t UTF8_FRAME_SIDE = 0x2502;   // │
constexpr std::int32_t UTF8_FRAME_BOTTOM = 0x2514; // └
constexpr std::int32_t UTF8_FRAME_TOP = 0x250C;    // ┌

struct Utf8 {
    static bool is_letter(int c) { return is_unicode_letter(c); }
    // In capitals by the simple case mapping, which may change a letter's length: each is
    // at most four bytes, THIRD_INITIALS_MAX in all.
    static Initials third_initials(const Line &line, int start, int close) {
        Initials initials;
        const unsigned char *letters = slice(line.bytes, start, close - start);
        for (int pos = 0; pos < close - start;) {
            CodePoint c = decode(letters + pos, close - start - pos);
            pos += c.length;
            unsigned char *at = slice(initials.bytes, initials.length, 4);
            initials.length += encode(simple_upper(c.value), at);
        }
        return initials;
    }
    static Unit at(const Line &line, int pos) {
        if (pos >= line.len)
            return {END_OF_TEXT, 1};
        CodePoint c = decode(line.bytes.data() + pos, line.len - pos);
        return {c.value, c.length};
    }
    static bool is_marker(int c) {
        if (c < 0x80)
            return c != END_OF_TEXT && MARKER_TABLE.is[c];
        // The code page 437 marker bytes above 0x7F as code points, in their order:
        // │ ┤ ├ ║ ∙ ° · ≡ ≈ ░ ▒ ▓ ».
        switch (c) {
        case 0x2502:
        case 0x2524:
        case 0x251C:
        case 0x2551:
        case 0x2219:
        case 0x00B0:
        case 0x00B7:
        case 0x2261:
        case 0x2248:
        case 0x2591:
        case 0x2592:
        case 0x2593:
        case 0x00BB:
            return true;
        default:
            return false;
        }
    }
    static bool is_frame(int c) {
        return c == UTF8_FRAME_SIDE || c == UTF8_FRAME_BOTTOM || c == UTF8_FRAME_TOP;
    }
    static int match_reader(const Line &line, int pos, const ReaderInitials &initials) {
        return match_reader_initials_utf8(line.bytes.data() + pos, line.len - pos, initials);
    }
};

// An initial that is still 0 is unset and matches nothing.
bool is_initial(int c, Initial initial) {
    return initial != 0 && c == initial;
}

bool is_blank_or_dash(int c) {
    return c == ' ' || c == '-';
}

// The person of a '-' or blank lead comes from its place on the line: the first marker
// is the sender's, the second the recipient's, and so on.
Who by_place(int depth) {
    return depth % 2 == 0 ? Who::sender : Who::recipient;
}

// One marker: its person and whether it is centred, or nobody; end is past it.
struct Marker {
    Who who = Who::nobody;
    bool centred = false;
    int end = 0;
};

// After the lead (or lead and second character) comes '<' or a marker character, or the
// marker fails.
template <class Text> inline Marker close_marker(const Line &line, int pos, Who who) {
    Unit c = Text::at(line, pos);
    if (c.value == CENTRE_MARK)
        return {who, true, pos + 1};
    if (Text::is_marker(c.value))
        return {who, false, pos + c.length};
    return {};
}

// One quote marker at pos, on a line with `depth` markers so far, after a body line with
// `prev_depth`:
//
//   marker := lead [ second ] close
//   lead   := sender's first initial | recipient's first initial | '-' | blank
//             ('-' and blank take their person by place)
//   second := the sender's second initial after the sender's lead, the recipient's after
//             the recipient's | blank or '-' after a blank or '-' lead (a filler)
//   close  := '<' (centred) | a marker character
//
// A blank leads a marker only while this line's markers so far differ in number from the
// previous body line's depth. When both first initials are the same, the second initial
// chooses the person. initial_lead: only a lead that is an initial is read. Inline, so that
// read_markers has it in place: without the hint the compiler calls it, and the benchmark reply
// takes about 5 % longer (and with -u, where the hint alone is not enough, about 20 %).
template <class Text>
[[gnu::always_inline]] inline Marker read_marker(const Line &line, int pos, int depth,
                                                 int prev_depth, const Person &sender,
                                                 const Person &recipient, bool initial_lead) {
    Unit lead = Text::at(line, pos);
    Who who;
    if (is_initial(lead.value, sender.first)) {
        who = Who::sender;
    } else if (is_initial(lead.value, recipient.first)) {
        who = Who::recipient;
    } else if (initial_lead) { // NOLINT(bugprone-branch-clone): the grammar's order: then
        return {};             // only an initial leads, not '-' or a blank
    } else if (lead.value == '-') {
        who = by_place(depth);
    } else if (lead.value == ' ') {
        if (depth == prev_depth)
            return {};
        who = by_place(depth);
    } else {
        return {};
    }

    pos += lead.length;
    Marker closed = close_marker<Text>(line, pos, who);
    if (closed.who != Who::nobody)
        return closed;

    Unit second = Text::at(line, pos);
    if (second.value == END_OF_TEXT)
        return {};
    if (!(is_blank_or_dash(second.value) && is_blank_or_dash(lead.value))) {
        if (sender.first == recipient.first) {
            if (is_initial(second.value, sender.second))
                who = Who::sender;
            else if (is_initial(second.value, recipient.second))
                who = Who::recipient;
            else
                return {};
        }
        const Person &person = who == Who::sender ? sender : recipient;
        if (!is_initial(second.value, person.second))
            return {};
    }
    return close_marker<Text>(line, pos + second.length, who);
}

// The markers other readers write, with -a, for persons named by a header or attribution
// line (the others have no reader initials):
//
//   reader marker := reader initials close        the sender's first, then the recipient's
//   reader initials := their three or two letters, compared in either case
//
// tried at a marker's place when the marker above fails there.
template <class Text>
Marker read_reader_marker(const Line &line, int pos, const Person &sender,
                          const Person &recipient) {
    for (Who who : {Who::sender, Who::recipient}) {
        const Person &person = who == Who::sender ? sender : recipient;
        int n = Text::match_reader(line, pos, person.reader);
        if (n > 0) {
            Marker closed = close_marker<Text>(line, pos + n, who);
            if (closed.who != Who::nobody)
                return closed;
        }
    }
    return {};
}

// The marker of a third person, with -a, tried last at a marker's place, where neither a
// person's marker nor reader initials are:
//
//   third marker := letter letter [ letter ] '>'
//   letter       := A to Z | a to z          (under -u a letter of Unicode)
//
// Such a reader quotes a line that its writer had quoted with the initials of someone
// the reply names nowhere, so any initials stand for a person. One letter is text (a DOS
// prompt, "A> dir"), and so are four letters or more and initials closed by another
// marker byte ("Re: x", "PS: y"): only '>' closes them, and never centred.
template <class Text> inline Marker read_third_marker(const Line &line, int pos) {
    int n = 0;
    for (; n < THIRD_LETTERS_MAX; ++n) {
        Unit c = Text::at(line, pos);
        if (!Text::is_letter(c.value))
            break;
        pos += c.length;
    }
    if (n < 2 || Text::at(line, pos).value != '>')
        return {};
    return {Who::other, false, pos + 1};
}

template <bool OTHER_READERS, class Text>
[[gnu::always_inline]] inline Marker
read_any_marker(const Line &line, int pos, int depth, int prev_depth, const Person &sender,
                const Person &recipient, bool initial_lead = false) {
    Marker found = read_marker<Text>(line, pos, depth, prev_depth, sender, recipient, initial_lead);
    if (!OTHER_READERS || found.who != Who::nobody)
        return found;
    found = read_reader_marker<Text>(line, pos, sender, recipient);
    if (found.who != Who::nobody)
        return found;
    return read_third_marker<Text>(line, pos);
}

// With -a, a blank before the first marker belongs to it when that marker's lead is an
// initial (a person's first initial, reader initials, or a third person's initials):
// " JD> x" reads as "JD> x", and the blank is not shown. The line is read as it is first,
// so a line that has markers without the skip keeps them: with sender JOHN DOE, " D> x"
// after a quoted line is still John's (a blank lead and his second initial), whoever
// else has the initial D. Built twice, with and without -a, so that the usual way has no
// test of it: one version for both costs the benchmark reply about 7 % more time. Built
// for bytes and for UTF-8 as well, so that the usual way decodes nothing.
template <bool OTHER_READERS, class Text>
Markers markers_of(const Line &line, const Person &sender, const Person &recipient,
                   int prev_depth) {
    int first = 0;
    Marker found = read_any_marker<OTHER_READERS, Text>(line, 0, 0, prev_depth, sender, recipient);
    if (OTHER_READERS && found.who == Who::nobody && Text::at(line, 0).value == ' ' &&
        line.len > 1) {
        Marker skipped =
            read_any_marker<OTHER_READERS, Text>(line, 1, 0, prev_depth, sender, recipient, true);
        if (skipped.who != Who::nobody) {
            found = skipped;
            first = 1;
        }
    }
    int pos = found.who != Who::nobody ? found.end : first;
    // A frame of an earlier pass quoted once more: not quoted, and written from behind
    // its first marker, so that it comes back as it was.
    if (Text::is_frame(Text::at(line, pos).value))
        return {Who::nobody, false, 0, pos};
    // The markers are counted in plain variables and the record made once at the end: a
    // record that holds initials is not kept in registers, and updating it in the loop
    // costs the benchmark reply about 0.7 % more instructions.
    Who who = Who::nobody;
    bool centred = false;
    int depth = 0;
    int read_at = first, last_at = first; // where found was read, and the last marker
    while (found.who != Who::nobody) {
        ++depth;
        who = found.who;
        centred = found.centred;
        last_at = read_at;
        pos = found.end;
        read_at = pos;
        found =
            read_any_marker<OTHER_READERS, Text>(line, pos, depth, prev_depth, sender, recipient);
    }
    Markers markers{who, centred, depth, pos};
    if (OTHER_READERS && who == Who::other)
        markers.other = Text::third_initials(line, last_at, pos - 1);
    return markers;
}

} // namespace

Markers read_markers(const Line &line, const Person &sender, const Person &recipient,
                     int prev_depth, bool other_readers) {
    if (other_readers)
        return markers_of<true, Bytes>(line, sender, recipient, prev_depth);
    return markers_of<false, Bytes>(line, sender, recipient, prev_depth);
}

Markers read_markers_utf8(const Line &line, const Person &sender, const Person &recipient,
                          int prev_depth, bool other_readers) {
    if (other_readers)
        return markers_of<true, Utf8>(line, sender, recipient, prev_depth);
    return markers_of<false, Utf8>(line, sender, recipient, prev_depth);
}
