// Quote markers: kind, depth and cursor of a body line.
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

struct QuoteRow {
    Initials who;
    std::string line;
    int prev; // the previous body line's depth
    int kind, depth, cursor;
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
        Filter f;
        f.f1 = row.who.f1;
        f.f2 = row.who.f2;
        f.s1 = row.who.s1;
        f.s2 = row.who.s2;
        std::memcpy(f.line.data(), row.line.data(), row.line.size());
        f.line_len = static_cast<int>(row.line.size());
        f.depth = row.prev;
        int kind = is_quote(f);
        EXPECT_EQ(kind, row.kind);
        EXPECT_EQ(f.depth, row.depth);
        EXPECT_EQ(f.line_buffer, row.cursor);
        EXPECT_EQ(f.curDepth, row.prev);
        EXPECT_LE(f.line_buffer, f.line_len);
    }
}

TEST(QuoteMarkers, MarkerSet) {
    const unsigned char set[] = {0x3E, 0x7C, 0xB3, 0xB4, 0xC3, 0xBA, 0xF9, 0xF8,
                                 0xFA, 0xF0, 0x3A, 0xF7, 0xB0, 0xB1, 0xB2, 0xAF};
    int members = 0;
    for (int b = 0; b < 256; ++b) {
        bool in = std::memchr(set, b, sizeof set) != nullptr;
        EXPECT_EQ(isMarker(static_cast<unsigned char>(b)), in) << "byte " << b;
        members += isMarker(static_cast<unsigned char>(b));
    }
    EXPECT_EQ(members, 16);
    EXPECT_FALSE(isMarker('<'));
}

} // namespace
