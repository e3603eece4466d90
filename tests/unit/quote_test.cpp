// Quote markers: the person, centring, depth and text start of a body line.
#include "quote.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

struct Initials {
    unsigned char f1, f2, s1, s2;
};

const Initials JD_MS{'J', 'D', 'M', 'S'};
const Initials JD_JS{'J', 'D', 'J', 'S'}; // sender and recipient share the first initial
const Initials UNSET{0, 0, 0, 0};         // no From or To line read yet

// The kind of the innermost marker, as the rows give it: 0 not quoted, 1 the sender, 2
// the recipient, 3 and 4 the same centred.
int kind_of(const Markers &m) {
    int person = m.who == Who::sender ? 1 : m.who == Who::recipient ? 2 : 0;
    return person != 0 && m.centred ? person + 2 : person;
}

struct QuoteRow {
    Initials who;
    std::string line;
    int prev; // the previous body line's depth
    int kind, depth, text_start;
};

const QuoteRow QUOTE_ROWS[] = {
    {JD_MS, "JD> hello\n", 0, 1, 1, 3},
    {JD_MS, "J> hello\n", 0, 1, 1, 2},
    {JD_MS, "MS> hello\n", 0, 2, 1, 3},
    {JD_MS, "JD< centred\n", 0, 3, 1, 3},
    {JD_MS, "MS<x\n", 0, 4, 1, 3},
    {JD_MS, "MS>JD> nested\n", 0, 1, 2, 6},
    {JD_MS, "MS> JD> spaced\n", 0, 2, 1, 3},
    {JD_MS, "JD>JD>JD> deep\n", 0, 1, 3, 9},
    {JD_MS, "->->-> x\n", 0, 1, 3, 6},
    {JD_MS, "-> x\n", 0, 1, 1, 2},
    {JD_MS, "--> x\n", 0, 1, 1, 3},
    {JD_MS, "- > x\n", 0, 1, 1, 3},
    {JD_MS, "---> x\n", 0, 0, 0, 0},
    {JD_MS, " > x\n", 0, 0, 0, 0},
    {JD_MS, " > x\n", 1, 1, 1, 2},
    {JD_MS, "  > x\n", 1, 1, 1, 3},
    {JD_MS, " D> x\n", 1, 1, 1, 3},
    {JD_MS, " JD> x\n", 1, 0, 0, 0},
    {JD_MS, "JD> > x\n", 1, 1, 1, 3},
    {JD_MS, "JD> > x\n", 2, 2, 2, 5},
    {JD_MS, "JD> S> x\n", 2, 2, 2, 6},
    {JD_MS, "> plain\n", 0, 0, 0, 0},
    {JD_MS, "JX> x\n", 0, 0, 0, 0},
    {JD_MS, "J D> x\n", 0, 0, 0, 0},
    {JD_MS, "JD:x\n", 0, 1, 1, 3},
    {JD_MS, "JD| x\n", 0, 1, 1, 3},
    {JD_MS, "JD>\xB3 text\n", 0, 0, 0, 3},
    {JD_MS, "\xB3 text\n", 0, 0, 0, 0},
    {JD_MS, "JD>\xDA\xC4\xC4\xBF\n", 0, 0, 0, 3},
    {JD_MS, "MS>\xC0\xC4\xD9\n", 0, 0, 0, 3},
    // Marker bytes above 0x7F are compared as unsigned bytes.
    {JD_MS, "JD\xAF x\n", 0, 1, 1, 3},
    {JD_MS, "MS\xB2\x42\n", 0, 2, 1, 3},
    {JD_MS, "JD\xF9MS\xFA x\n", 0, 2, 2, 6},
    {JD_JS, "JS> x\n", 0, 2, 1, 3},
    {JD_JS, "JD> x\n", 0, 1, 1, 3},
    {JD_JS, "JX> x\n", 0, 0, 0, 0},
    // The end of the text matches nothing and the cursor never passes it.
    {JD_MS, "JD", 0, 0, 0, 0},
    {JD_MS, "JD>", 0, 1, 1, 3},
    {JD_MS, "J", 0, 0, 0, 0},
    {JD_MS, "-", 0, 0, 0, 0},
    {JD_MS, "JD>JD", 0, 1, 1, 3},
    {JD_MS, "JD> ", 0, 1, 1, 3},
    {JD_MS, "JD> ", 5, 1, 1, 3},
    // A piece of 89 bytes of a longer line that ends inside its 30th marker.
    {JD_MS,
     [] {
         std::string s;
         for (int i = 0; i < 29; ++i)
             s += "JD>";
         return s + "JD";
     }(),
     0, 1, 29, 87},
    // Until initials are known only '-' and blank leads start a marker.
    {UNSET, "JD> x\n", 0, 0, 0, 0},
    {UNSET, "-> x\n", 0, 1, 1, 2},
    {UNSET, " > x\n", 1, 1, 1, 2},
    {UNSET, "-x> y\n", 0, 0, 0, 0},
    {UNSET, std::string("\0> x\n", 5), 0, 0, 0, 0},
};

TEST(QuoteMarkers, Table) {
    for (const QuoteRow &row : QUOTE_ROWS) {
        SCOPED_TRACE("line \"" + row.line + "\" prev " + std::to_string(row.prev) + " initials " +
                     static_cast<char>(row.who.f1) + static_cast<char>(row.who.f2) + "/" +
                     static_cast<char>(row.who.s1) + static_cast<char>(row.who.s2));
        Person sender, recipient;
        sender.first = row.who.f1;
        sender.second = row.who.f2;
        recipient.first = row.who.s1;
        recipient.second = row.who.s2;
        Line line = line_of(row.line);
        Markers m = read_markers(line, sender, recipient, row.prev);
        EXPECT_EQ(kind_of(m), row.kind);
        EXPECT_EQ(m.depth, row.depth);
        EXPECT_EQ(m.text_start, row.text_start);
        EXPECT_LE(m.text_start, line.len);
    }
}

// The closing bytes as the manual lists them: > | : and the code page 437 bytes. Each of
// them, and no other byte, closes a marker; '<' closes one too, centred.
TEST(QuoteMarkers, ClosingBytes) {
    const std::string listed = ">|:\xB3\xB4\xC3\xBA\xF9\xF8\xFA\xF0\xF7\xB0\xB1\xB2\xAF";
    Person sender;
    sender.first = 'J';
    sender.second = 'D';
    for (int b = 0; b < 256; ++b) {
        SCOPED_TRACE("byte " + std::to_string(b));
        char c = static_cast<char>(b);
        Markers m = read_markers(line_of(std::string("JD") + c + "x\n"), sender, Person{}, 0);
        bool closes = listed.find(c) != std::string::npos;
        EXPECT_EQ(m.depth, closes || c == '<' ? 1 : 0);
        EXPECT_EQ(m.centred, c == '<');
    }
}

} // namespace
