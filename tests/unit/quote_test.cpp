// Quote markers: the person, centring, depth and text start of a body line.
#include "names.h"
#include "quote.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

struct Known {
    unsigned char f1, f2, s1, s2;
};

const Known JD_MS{'J', 'D', 'M', 'S'};
const Known JD_JS{'J', 'D', 'J', 'S'}; // sender and recipient share the first initial
const Known UNSET{0, 0, 0, 0};         // no From or To line read yet

// The kind of the innermost marker, as the rows give it: 0 not quoted, 1 the sender, 2
// the recipient, 3 and 4 the same centred, 5 a third person.
constexpr int THIRD = 5;
int kind_of(const Markers &m) {
    if (m.who == Who::other)
        return THIRD;
    int person = m.who == Who::sender ? 1 : m.who == Who::recipient ? 2 : 0;
    return person != 0 && m.centred ? person + 2 : person;
}

struct QuoteRow {
    Known who;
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
    {JD_MS, "DS> x\n", 0, 0, 0, 0}, // a third person's marker needs -a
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
        Markers m = read_markers<Cp437>(line, sender, recipient, row.prev, false);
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
        Markers m =
            read_markers<Cp437>(line_of(std::string("JD") + c + "x\n"), sender, Person{}, 0, false);
        bool closes = listed.find(c) != std::string::npos;
        EXPECT_EQ(m.depth, closes || c == '<' ? 1 : 0);
        EXPECT_EQ(m.centred, c == '<');
    }
}

// A person as an attribution line names them; nobody for "".
Person named(const std::string &name) {
    if (name.empty())
        return Person{};
    return attributed_person(reinterpret_cast<const unsigned char *>(name.data()),
                             static_cast<int>(name.size()), Options{}, Person{});
}

// With -a: a blank before the first marker led by an initial, and the initials other
// readers form, for persons named as a header or attribution line names them.
struct OtherReaderRow {
    const char *sender, *recipient; // names; "" for a person not named
    std::string line;
    int prev;
    int kind, depth, text_start;
};

const OtherReaderRow OTHER_READER_ROWS[] = {
    {"JOHN DOE", "MARY SMITH", " JD> x\n", 0, 1, 1, 4},
    {"JOHN DOE", "MARY SMITH", " JD> x\n", 1, 1, 1, 4},
    {"JOHN DOE", "MARY SMITH", " JD> x\n", 3, 1, 1, 4},
    {"JOHN DOE", "MARY SMITH", " MS< x\n", 0, 4, 1, 4},
    {"JOHN DOE", "MARY SMITH", " JD>MS> x\n", 0, 2, 2, 7},
    {"JOHN DOE", "MARY SMITH", " J> x\n", 0, 1, 1, 3},
    {"JOHN DOE", "MARY SMITH", " jd> x\n", 0, 1, 1, 4},
    {"JOHN DOE", "MARY SMITH", "jd> x\n", 0, 1, 1, 3},
    {"JOHN DOE", "MARY SMITH", "MS> jd> x\n", 0, 2, 1, 3}, // a blank after a marker is text
    {"JOHN DOE", "MARY SMITH", " JD>\xB3 x\xB3\n", 0, 0, 0, 4},
    // Blanks that keep their meaning.
    {"JOHN DOE", "MARY SMITH", "  JD> x\n", 0, 0, 0, 0},
    {"JOHN DOE", "MARY SMITH", " > x\n", 0, 0, 0, 0},
    {"JOHN DOE", "MARY SMITH", " > x\n", 1, 1, 1, 2},
    {"JOHN DOE", "MARY SMITH", " -> x\n", 0, 0, 0, 0},
    {"JOHN DOE", "MARY SMITH", " JX> x\n", 0, THIRD, 1, 4},
    {"JOHN DOE", "MARY SMITH", " ", 0, 0, 0, 0},
    {"", "", " JD> x\n", 0, THIRD, 1, 4}, // initials of no known person
    // The line is read as it is first: a blank lead with John's second initial.
    {"JOHN DOE", "DAN SMITH", " D> x\n", 1, 1, 1, 3},
    {"JOHN DOE", "DAN SMITH", " D> x\n", 0, 2, 1, 3},
    // Reader initials: three letters for three words, two for one word, either case.
    {"JOHN Q PUBLIC", "SYSOP", "JQP> x\n", 0, 1, 1, 4},
    {"JOHN Q PUBLIC", "SYSOP", " JQP> x\n", 0, 1, 1, 5},
    {"JOHN Q PUBLIC", "SYSOP", "JQ> x\n", 0, 1, 1, 3},
    {"JOHN Q PUBLIC", "SYSOP", " SY> x\n", 0, 2, 1, 4},
    {"JOHN Q PUBLIC", "SYSOP", "Sy< x\n", 0, 4, 1, 3},
    {"JOHN Q PUBLIC", "SYSOP", "JQP>SY> x\n", 0, 2, 2, 7},
    {"JOHN Q PUBLIC", "SYSOP", "SYS> x\n", 0, THIRD, 1, 4},
    {"JOHN Q PUBLIC", "SYSOP", "JQP x\n", 0, 0, 0, 0},
    {"JOHN Q PUBLIC", "SYSOP", "JQ", 0, 0, 0, 0},
};

// A row of the tables read with -a, by the persons it names; initials, where given, are
// the third person's that the innermost marker must carry.
template <typename Row> void expect_markers_with_a(const Row &row, const std::string *initials) {
    SCOPED_TRACE("line \"" + row.line + "\" prev " + std::to_string(row.prev) + " names " +
                 row.sender + "/" + row.recipient);
    Line line = line_of(row.line);
    Markers m = read_markers<Cp437>(line, named(row.sender), named(row.recipient), row.prev, true);
    EXPECT_EQ(kind_of(m), row.kind);
    EXPECT_EQ(m.depth, row.depth);
    EXPECT_EQ(m.text_start, row.text_start);
    if (initials != nullptr) { // the macro is an if of its own
        Initials other = m.who == Who::other ? third_person_of<Cp437>(line, m) : Initials{};
        EXPECT_EQ(std::string(other.bytes.begin(), other.bytes.begin() + std::max(0, other.length)),
                  *initials);
    }
}

TEST(QuoteMarkers, OtherReaders) {
    for (const OtherReaderRow &row : OTHER_READER_ROWS)
        expect_markers_with_a(row, nullptr);
}

// With -a: the initials of a third person, whom no header or attribution line names, and
// the near misses that stay text. initials: the innermost marker's, for a third person.
struct ThirdPersonRow {
    const char *sender, *recipient; // names; "" for a person not named
    std::string line;
    int prev;
    int kind, depth, text_start;
    std::string initials;
};

const ThirdPersonRow THIRD_PERSON_ROWS[] = {
    {"", "", "DS> x\n", 0, THIRD, 1, 3, "DS"},
    {"", "", " DS> x\n", 0, THIRD, 1, 4, "DS"},
    {"", "", " DS> x\n", 1, THIRD, 1, 4, "DS"},
    {"", "", "ds> x\n", 0, THIRD, 1, 3, "DS"},
    {"", "", "Mlj> x\n", 0, THIRD, 1, 4, "MLJ"},
    {"", "", "DS>", 0, THIRD, 1, 3, "DS"},
    // Nested: under a person's marker, a third person's, and the other way round.
    {"MARY LOU JONES", "JOHN Q PUBLIC", " MLJ>DS> x\n", 0, THIRD, 2, 8, "DS"},
    {"MARY LOU JONES", "JOHN Q PUBLIC", "DS>MLJ> x\n", 0, 1, 2, 7, ""},
    {"", "", "AB>CD>EF> x\n", 0, THIRD, 3, 9, "EF"},
    {"", "", "DS>> x\n", 0, THIRD, 1, 3, "DS"}, // a '>' alone is no marker
    // Markers that work today keep their persons.
    {"JOHN DOE", "MARY SMITH", "JD> x\n", 0, 1, 1, 3, ""},
    {"JOHN DOE", "MARY SMITH", " jd> x\n", 0, 1, 1, 4, ""},
    {"JOHN DOE", "MARY SMITH", "JX> x\n", 0, THIRD, 1, 3, "JX"},
    {"JOHN DOE", "MARY SMITH", "MSX> x\n", 0, THIRD, 1, 4, "MSX"},
    {"JOHN DOE", "DAN SMITH", " D> x\n", 1, 1, 1, 3, ""},
    {"JOHN Q PUBLIC", "SYSOP", " SY> x\n", 0, 2, 1, 4, ""},
    {"JOHN Q PUBLIC", "SYSOP", "JQP>SY> x\n", 0, 2, 2, 7, ""},
    // Near misses: text.
    {"", "", "A> dir\n", 0, 0, 0, 0, ""},
    {"", "", "C>\n", 0, 0, 0, 0, ""},
    {"", "", " C> x\n", 0, 0, 0, 0, ""},
    {"", "", "Re: x\n", 0, 0, 0, 0, ""},
    {"", "", "PS: y\n", 0, 0, 0, 0, ""},
    {"", "", "> x\n", 0, 0, 0, 0, ""},
    {"", "", " > x\n", 0, 0, 0, 0, ""},
    {"", "", "DS| x\n", 0, 0, 0, 0, ""},
    {"", "", "DS< x\n", 0, 0, 0, 0, ""},
    {"", "", "DS\xAF x\n", 0, 0, 0, 0, ""},
    {"", "", "ABCD> x\n", 0, 0, 0, 0, ""},
    {"", "", " ABCD> x\n", 0, 0, 0, 0, ""},
    {"", "", "D2> x\n", 0, 0, 0, 0, ""},
    {"", "", "12> x\n", 0, 0, 0, 0, ""},
    {"", "", "D S> x\n", 0, 0, 0, 0, ""},
    {"", "", "\x8E\x99> x\n", 0, 0, 0, 0, ""}, // letters of code page 437 are no ASCII letters
    {"", "", "DS", 0, 0, 0, 0, ""},
    {"", "", "  DS> x\n", 0, 0, 0, 0, ""},
    {"", "", "DS> > x\n", 1, THIRD, 1, 3, "DS"}, // a blank lead as after a person's marker
    {"", "", "DS> > x\n", 0, 2, 2, 5, ""},
    {"JOHN DOE", "MARY SMITH", "MS> DS> x\n", 0, 2, 1, 3, ""},
};

TEST(QuoteMarkers, ThirdPersons) {
    for (const ThirdPersonRow &row : THIRD_PERSON_ROWS)
        expect_markers_with_a(row, &row.initials);
}

// A piece that ends inside a marker, in a line buffer that still holds a longer line read
// before it: the markers are read up to the piece's terminator and not on into those
// bytes, in both character sets, with -a and without.
TEST(QuoteMarkers, LeftoversPastTheEndDecideNothing) {
    const struct {
        std::string piece, before; // before: the earlier line the buffer held
        bool other_readers;
        int depth, text_start;
    } rows[] = {
        {"JD", "JD> x\n", false, 0, 0}, {"JD>J", "JD>JD> x\n", false, 1, 3},
        {"J", "JD> x\n", false, 0, 0},  {"-", "-> x\n", false, 0, 0},
        {"JD", "JD> x\n", true, 0, 0},  {"DS", "DS> x\n", true, 0, 0},
        {"D", "DS> x\n", true, 0, 0},   {"JD>DS", "JD>DS> x\n", true, 1, 3},
    };
    Person sender, recipient;
    sender.first = 'J';
    sender.second = 'D';
    recipient.first = 'M';
    recipient.second = 'S';
    for (const auto &row : rows) {
        SCOPED_TRACE("piece \"" + row.piece + "\" after \"" + row.before + "\"" +
                     (row.other_readers ? " with -a" : ""));
        Line line = line_of(row.before);
        std::copy(row.piece.begin(), row.piece.end(), line.bytes.begin());
        line.bytes[row.piece.size()] = 0;
        line.len = static_cast<int>(row.piece.size());
        Markers cp437 = read_markers<Cp437>(line, sender, recipient, 0, row.other_readers);
        Markers utf8 = read_markers<Utf8>(line, sender, recipient, 0, row.other_readers);
        for (const Markers &m : {cp437, utf8}) {
            EXPECT_EQ(m.depth, row.depth);
            EXPECT_EQ(m.text_start, row.text_start);
        }
    }
}

} // namespace
