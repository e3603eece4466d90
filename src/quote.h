// Quote recognition: the quote markers at the start of a body line, their persons and the
// nesting depth. The rules are here, inline, for the line loop to have them in place.
#pragma once

#include "attribution.h"
#include "charset.h"
#include "vembra.h"

// What the markers at the start of a line say. A third person's initials are not copied
// in: the record stays four numbers, kept in registers through the line loop. Holding the
// initials, it was built in memory and read back whole on every line, a load the stores
// before it could not forward: about a tenth of the line loop's time on the benchmark
// reply, at that one load.
struct Markers {
    Who who = Who::nobody; // the innermost marker's person; nobody: the line is not quoted
    bool centred = false;  // the innermost marker closes with '<'
    int depth = 0;         // how many markers were read
    int text_start = 0;    // where the text after them starts
    int other_at = 0;      // for a third person's marker, where its letters start (its '>'
                           // is the byte before text_start)
};

// The rules of the markers, for read_markers below.
namespace quote_rules {

// '<' is not a marker byte: it asks for a centred frame and is tested before them.
constexpr unsigned char CENTRE_MARK = '<';

// A third person's initials: the letters from start to close, in capitals (under -u by
// the simple case mapping, which may change a letter's length: each is at most four
// bytes, THIRD_INITIALS_MAX in all).
template <class Charset> inline Initials third_initials(const Line &line, int start, int close) {
    Initials initials;
    int n = close - start;
    const unsigned char *letters = slice(line.bytes, start, n);
    for (int pos = 0; pos < n;) {
        Unit c = Charset::unit(letters + pos, n - pos);
        pos += c.length;
        unsigned char *at = slice(initials.bytes, initials.length, 4);
        initials.length += Charset::encode(Charset::upper(c.value), at);
    }
    return initials;
}

template <class Charset>
int match_reader(const Line &line, int pos, const ReaderInitials &initials) {
    return match_reader_initials<Charset>(line.bytes.data() + pos, line.len - pos, initials);
}

// An initial that is still 0 is unset and matches nothing.
inline bool is_initial(int c, Initial initial) {
    return initial != 0 && c == initial;
}

inline bool is_blank_or_dash(int c) {
    return c == ' ' || c == '-';
}

// The person of a '-' or blank lead comes from its place on the line: the first marker
// is the sender's, the second the recipient's, and so on.
inline Who by_place(int depth) {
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
template <class Charset> inline Marker close_marker(const Line &line, int pos, Who who) {
    Unit c = Charset::at(line, pos);
    if (c.value == CENTRE_MARK)
        return {who, true, pos + 1};
    if (Charset::is_marker(c.value))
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
template <class Charset>
[[gnu::always_inline]] inline Marker read_marker(const Line &line, int pos, int depth,
                                                 int prev_depth, const Person &sender,
                                                 const Person &recipient, bool initial_lead) {
    Unit lead = Charset::at(line, pos);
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
    Marker closed = close_marker<Charset>(line, pos, who);
    if (closed.who != Who::nobody)
        return closed;

    Unit second = Charset::at(line, pos);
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
    return close_marker<Charset>(line, pos + second.length, who);
}

// The markers other readers write, with -a, for persons named by a header or attribution
// line (the others have no reader initials):
//
//   reader marker := reader initials close        the sender's first, then the recipient's
//   reader initials := their three or two letters, compared in either case
//
// tried at a marker's place when the marker above fails there.
template <class Charset>
inline Marker read_reader_marker(const Line &line, int pos, const Person &sender,
                                 const Person &recipient) {
    // The first letter is compared here, before the call that compares them all: at most
    // places it is not the first initial, and the calls for both persons at every
    // marker's place cost -a on the benchmark reply 7 % more instructions (60.1 M on
    // 5 MB against 56.0 M; -a -u 88.3 M against 72.6 M, with the ASCII test of
    // Utf8::same_letter).
    Unit first = Charset::at(line, pos);
    for (Who who : {Who::sender, Who::recipient}) {
        const Person &person = who == Who::sender ? sender : recipient;
        Initial letter = person.reader.letters[0];
        // The letter is compared first, before the tests that it is set: it is seldom
        // the same, and the other order took -a on the benchmark reply 5 % more
        // instructions (40.6 M on 5 MB against 38.5 M).
        if (!Charset::same_letter(first.value, letter) || person.reader.count < 1 || letter == 0)
            continue;
        int n = match_reader<Charset>(line, pos, person.reader);
        if (n > 0) {
            Marker closed = close_marker<Charset>(line, pos + n, who);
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
template <class Charset> inline Marker read_third_marker(const Line &line, int pos) {
    // Where the first three characters are a byte each (in code page 437 always, under -u
    // in ASCII), the '>' can only stand two or three bytes on: tested first, as at most
    // places a word goes on there. -a on the benchmark reply 32.2 M instructions on 5 MB
    // against 33.0 M, -a -u 43.4 M against 44.4 M; the default 27.5 M against 27.4 M, as its
    // loop shares registers with this one. These bytes may lie past the line's terminator,
    // so they alone are read with a test of the length.
    auto byte = [&line](int at) {
        return at < line.len ? line.bytes[static_cast<std::size_t>(at)] : 0;
    };
    int third = byte(pos + 2);
    if ((Charset::ONE_BYTE || (byte(pos) < 0x80 && byte(pos + 1) < 0x80 && third < 0x80)) &&
        third != '>' && byte(pos + 3) != '>')
        return {};
    int n = 0;
    for (; n < THIRD_LETTERS_MAX; ++n) {
        Unit c = Charset::at(line, pos);
        if (!Charset::is_letter(c.value))
            break;
        pos += c.length;
    }
    if (n < 2 || Charset::at(line, pos).value != '>')
        return {};
    return {Who::other, false, pos + 1};
}

template <bool OTHER_READERS, class Charset>
[[gnu::always_inline]] inline Marker
read_any_marker(const Line &line, int pos, int depth, int prev_depth, const Person &sender,
                const Person &recipient, bool initial_lead = false) {
    Marker found =
        read_marker<Charset>(line, pos, depth, prev_depth, sender, recipient, initial_lead);
    if (!OTHER_READERS || found.who != Who::nobody)
        return found;
    // A blank, where the markers of most quoted lines end, leads neither of the others:
    // reader initials are the first characters of a name's words, and a third person's
    // are letters. Without this test -a took 5 % more instructions on the benchmark reply
    // (38.5 M on 5 MB against 36.7 M; -a -u 48.3 M against 45.9 M).
    if (Charset::at(line, pos).value == ' ')
        return found;
    found = read_reader_marker<Charset>(line, pos, sender, recipient);
    if (found.who != Who::nobody)
        return found;
    return read_third_marker<Charset>(line, pos);
}

// With -a, a blank before the first marker belongs to it when that marker's lead is an
// initial (a person's first initial, reader initials, or a third person's initials):
// " JD> x" reads as "JD> x", and the blank is not shown. The line is read as it is first,
// so a line that has markers without the skip keeps them: with sender JOHN DOE, " D> x"
// after a quoted line is still John's (a blank lead and his second initial), whoever
// else has the initial D. Built twice, with and without -a, so that the usual way has no
// test of it: one version for both costs the benchmark reply about 7 % more time. Built
// for bytes and for UTF-8 as well, so that the usual way decodes nothing. Inline by force:
// the compiler made the -a version and the UTF-8 one calls, their record returned through
// memory, and -a took 9 % more instructions on the benchmark reply (44.2 M on 5 MB against
// 40.5 M; -u 43.5 M against 39.9 M, -a -u 59.5 M against 55.3 M).
template <bool OTHER_READERS, class Charset>
[[gnu::always_inline]] inline Markers markers_of(const Line &line, const Person &sender,
                                                 const Person &recipient, int prev_depth) {
    int first = 0;
    Marker found =
        read_any_marker<OTHER_READERS, Charset>(line, 0, 0, prev_depth, sender, recipient);
    if (OTHER_READERS && found.who == Who::nobody && Charset::at(line, 0).value == ' ' &&
        line.len > 1) {
        Marker skipped = read_any_marker<OTHER_READERS, Charset>(line, 1, 0, prev_depth, sender,
                                                                 recipient, true);
        if (skipped.who != Who::nobody) {
            found = skipped;
            first = 1;
        }
    }
    int pos = found.who != Who::nobody ? found.end : first;
    // A frame of an earlier pass quoted once more: not quoted, and written from behind
    // its first marker, so that it comes back as it was.
    if (Charset::is_frame(Charset::at(line, pos).value))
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
        found = read_any_marker<OTHER_READERS, Charset>(line, pos, depth, prev_depth, sender,
                                                        recipient);
    }
    return {who, centred, depth, pos, last_at};
}

} // namespace quote_rules

// The markers of line, with the initials of the two persons, after a body line that had
// prev_depth markers; other_readers (-a): also the markers other readers write, and those
// of third persons. Under -u (Utf8) markers are read in characters.
// Inline in the line loop, with all of the above: as a call it took about 7 % more
// instructions on the benchmark reply (39.4 M on 5 MB against 36.8 M; -a 55.0 M against
// 50.7 M, -u 47.6 M against 47.1 M).
template <class Charset>
[[gnu::always_inline]] inline Markers read_markers(const Line &line, const Person &sender,
                                                   const Person &recipient, int prev_depth,
                                                   bool other_readers) {
    if (other_readers)
        return quote_rules::markers_of<true, Charset>(line, sender, recipient, prev_depth);
    return quote_rules::markers_of<false, Charset>(line, sender, recipient, prev_depth);
}

// The initials of a third person's marker (who == Who::other), in capitals.
template <class Charset> inline Initials third_person_of(const Line &line, const Markers &markers) {
    return quote_rules::third_initials<Charset>(line, markers.other_at, markers.text_start - 1);
}
