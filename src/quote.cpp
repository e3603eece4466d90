// Quote recognition: quote markers, their persons and the nesting depth.
#include "quote.h"

#include "attribution.h"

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

int at(const Line &line, int pos) {
    return pos < line.len ? line.bytes[static_cast<std::size_t>(pos)] : END_OF_TEXT;
}

// An initial that is still 0 is unset and matches no byte.
bool is_initial(int c, unsigned char initial) {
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

// After the lead (or lead and second character) comes '<' or a marker byte, or the
// marker fails.
inline Marker close_marker(const Line &line, int pos, Who who) {
    int c = at(line, pos);
    if (c == CENTRE_MARK)
        return {who, true, pos + 1};
    if (c != END_OF_TEXT && MARKER_TABLE.is[c])
        return {who, false, pos + 1};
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
//   close  := '<' (centred) | a marker byte
//
// A blank leads a marker only while this line's markers so far differ in number from the
// previous body line's depth. When both first initials are the same, the second initial
// chooses the person. initial_lead: only a lead that is an initial is read. Inline, so that
// read_markers has it in place: without the hint the compiler calls it, and the benchmark reply
// takes about 5 % longer.
inline Marker read_marker(const Line &line, int pos, int depth, int prev_depth,
                          const Person &sender, const Person &recipient, bool initial_lead) {
    int lead = at(line, pos);
    Who who;
    if (is_initial(lead, sender.first)) {
        who = Who::sender;
    } else if (is_initial(lead, recipient.first)) {
        who = Who::recipient;
    } else if (initial_lead) { // NOLINT(bugprone-branch-clone): the grammar's order: then
        return {};             // only an initial leads, not '-' or a blank
    } else if (lead == '-') {
        who = by_place(depth);
    } else if (lead == ' ') {
        if (depth == prev_depth)
            return {};
        who = by_place(depth);
    } else {
        return {};
    }

    ++pos;
    Marker closed = close_marker(line, pos, who);
    if (closed.who != Who::nobody)
        return closed;

    int second = at(line, pos);
    if (second == END_OF_TEXT)
        return {};
    if (!(is_blank_or_dash(second) && is_blank_or_dash(lead))) {
        if (sender.first == recipient.first) {
            if (is_initial(second, sender.second))
                who = Who::sender;
            else if (is_initial(second, recipient.second))
                who = Who::recipient;
            else
                return {};
        }
        const Person &person = who == Who::sender ? sender : recipient;
        if (!is_initial(second, person.second))
            return {};
    }
    return close_marker(line, pos + 1, who);
}

// The markers other readers write, with -a, for persons named by a header or attribution
// line (the others have no reader initials):
//
//   reader marker := reader initials close        the sender's first, then the recipient's
//   reader initials := their three or two letters, compared in either case
//
// tried at a marker's place when the marker above fails there.
Marker read_reader_marker(const Line &line, int pos, const Person &sender,
                          const Person &recipient) {
    const unsigned char *text = line.bytes.data() + pos;
    int left = line.len - pos;
    for (Who who : {Who::sender, Who::recipient}) {
        const Person &person = who == Who::sender ? sender : recipient;
        int n = match_reader_initials(text, left, person.reader);
        if (n > 0) {
            Marker closed = close_marker(line, pos + n, who);
            if (closed.who != Who::nobody)
                return closed;
        }
    }
    return {};
}

bool is_ascii_letter(int c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The marker of a third person, with -a, tried last at a marker's place, where neither a
// person's marker nor reader initials are:
//
//   third marker := letter letter [ letter ] '>'
//   letter       := A to Z | a to z
//
// Such a reader quotes a line that its writer had quoted with the initials of someone
// the reply names nowhere, so any initials stand for a person. One letter is text (a DOS
// prompt, "A> dir"), and so are four letters or more and initials closed by another
// marker byte ("Re: x", "PS: y"): only '>' closes them, and never centred.
inline Marker read_third_marker(const Line &line, int pos) {
    int n = 0;
    while (n < THIRD_INITIALS_MAX && is_ascii_letter(at(line, pos + n)))
        ++n;
    if (n < 2 || at(line, pos + n) != '>')
        return {};
    return {Who::other, false, pos + n + 1};
}

// The initials of a third person's marker that ends at end, in capitals. They are the
// letters before its '>': what stands before a marker (the line's start, the blank -a
// allows, another marker's closing byte) is never a letter.
Initials third_initials(const Line &line, int end) {
    Initials initials;
    int close = end - 1;
    int start = close;
    while (start > 0 && close - start < THIRD_INITIALS_MAX && is_ascii_letter(at(line, start - 1)))
        --start;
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

template <bool OTHER_READERS>
inline Marker read_any_marker(const Line &line, int pos, int depth, int prev_depth,
                              const Person &sender, const Person &recipient,
                              bool initial_lead = false) {
    Marker found = read_marker(line, pos, depth, prev_depth, sender, recipient, initial_lead);
    if (!OTHER_READERS || found.who != Who::nobody)
        return found;
    found = read_reader_marker(line, pos, sender, recipient);
    if (found.who != Who::nobody)
        return found;
    return read_third_marker(line, pos);
}

// With -a, a blank before the first marker belongs to it when that marker's lead is an
// initial (a person's first initial, reader initials, or a third person's initials):
// " JD> x" reads as "JD> x", and the blank is not shown. The line is read as it is first,
// so a line that has markers without the skip keeps them: with sender JOHN DOE, " D> x"
// after a quoted line is still John's (a blank lead and his second initial), whoever
// else has the initial D. Built twice, with and without -a, so that the usual way has no
// test of it: one version for both costs the benchmark reply about 7 % more time.
template <bool OTHER_READERS>
Markers markers_of(const Line &line, const Person &sender, const Person &recipient,
                   int prev_depth) {
    int first = 0;
    Marker found = read_any_marker<OTHER_READERS>(line, 0, 0, prev_depth, sender, recipient);
    if (OTHER_READERS && found.who == Who::nobody && at(line, 0) == ' ' && line.len > 1) {
        Marker skipped =
            read_any_marker<OTHER_READERS>(line, 1, 0, prev_depth, sender, recipient, true);
        if (skipped.who != Who::nobody) {
            found = skipped;
            first = 1;
        }
    }
    int pos = found.who != Who::nobody ? found.end : first;
    // A frame of an earlier pass quoted once more: not quoted, and written from behind
    // its first marker, so that it comes back as it was.
    int c = at(line, pos);
    if (c == FRAME_SIDE || c == FRAME_BOTTOM || c == FRAME_TOP)
        return {Who::nobody, false, 0, pos};
    // The markers are counted in plain variables and the record made once at the end: a
    // record that holds initials is not kept in registers, and updating it in the loop
    // costs the benchmark reply about 0.7 % more instructions.
    Who who = Who::nobody;
    bool centred = false;
    int depth = 0;
    while (found.who != Who::nobody) {
        ++depth;
        who = found.who;
        centred = found.centred;
        pos = found.end;
        found = read_any_marker<OTHER_READERS>(line, pos, depth, prev_depth, sender, recipient);
    }
    Markers markers{who, centred, depth, pos};
    if (OTHER_READERS && who == Who::other)
        markers.other = third_initials(line, pos);
    return markers;
}

} // namespace

Markers read_markers(const Line &line, const Person &sender, const Person &recipient,
                     int prev_depth, bool other_readers) {
    if (other_readers)
        return markers_of<true>(line, sender, recipient, prev_depth);
    return markers_of<false>(line, sender, recipient, prev_depth);
}
