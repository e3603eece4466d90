// Attribution lines, the initials other readers write, and names taken as a header line
// takes them.
#include "attribution.h"
#include "control.h"
#include "frames.h"
#include "names.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

// Forms by name in failure messages.
static void PrintTo(AttributionForm form, std::ostream *os) {
    *os << (form == AttributionForm::none      ? "none"
            : form == AttributionForm::dropped ? "dropped"
                                               : "kept");
}

namespace {

// The pointer is into the string itself, so the string has to outlive its use and stay unchanged.
// The cast gives bytes from 0x80 up, as in the rows with \x8E, their unsigned values.
const unsigned char *bytes(const std::string &s) {
    return reinterpret_cast<const unsigned char *>(s.data());
}

// Counts the bytes, any 0 byte inside included: the row built with an explicit count of 23 goes to
// the parser whole, where a length found with strlen would end at its J.
int size(const std::string &s) {
    return static_cast<int>(s.size());
}

// A Span counts from the first byte of the text that was parsed, so it has to be cut from that
// same line. A start beyond the end, or a negative one, which becomes huge in the cast, makes
// substr throw, and the test fails instead of comparing stray bytes.
std::string text_of(const std::string &line, Span s) {
    return line.substr(static_cast<std::size_t>(s.start), static_cast<std::size_t>(s.length));
}

using Form = AttributionForm;

// One line and what the parser is to find in it. With Form::none the names are left empty and are
// not compared.
struct AttributionRow {
    std::string line;
    // True where the line starts a paragraph. The same text can stand in the table twice with
    // different answers: "Ann Lee wrote to All:" is kept after a break and is no attribution
    // without one.
    bool after_break;
    Form form;
    std::string sender, recipient;
};

// Some rows come in pairs around a limit: a sender of 28 characters (14, a blank and 13) is taken,
// and the same name with one letter more is not, in the arrow form and in the kept form. Literals
// are split after \x8E because a hex escape runs on through hex digits and would swallow the B and
// E of "BEL".
const AttributionRow ATTRIBUTION_ROWS[] = {
    // The arrow forms, anywhere in the text.
    {"-=> JOHN Q PUBLIC wrote to SYSOP <=-\n", false, Form::dropped, "JOHN Q PUBLIC", "SYSOP"},
    {"-=> Quoting Joe Public to All <=-\n", false, Form::dropped, "Joe Public", "All"},
    {"  -=> Quoting Joe Public to All <=-   \n", true, Form::dropped, "Joe Public", "All"},
    {"-=> Ann Lee wrote to All <=-", false, Form::dropped, "Ann Lee", "All"},
    {"-=> joe wrote to all <=-\n", false, Form::dropped, "joe", "all"},
    {"-=> Quoting Ann to Bob to All <=-\n", false, Form::dropped, "Ann", "Bob to All"},
    {"-=> ABCDEFGHIJKLMN OPQRSTUVWXYZA wrote to X <=-\n", false, Form::dropped,
     "ABCDEFGHIJKLMN OPQRSTUVWXYZA", "X"},
    {"-=> O'BRIEN-SMITH wrote to J\x8ERG \x8E"
     "BEL <=-\n",
     false, Form::dropped, "O'BRIEN-SMITH",
     "J\x8ERG \x8E"
     "BEL"},
    // The kept forms, at the start of a paragraph.
    {"On Sunday June 13 1993, Ann Lee wrote to All:\n", true, Form::kept, "Ann Lee", "All"},
    {"Tuesday June 22 1993 02:38, Mary Smith wrote to All:\n", true, Form::kept, "Mary Smith",
     "All"},
    {"On Sunday, June 13 1993,Ann Lee wrote to All:\n", true, Form::kept, "Ann Lee", "All"},
    {"Ann Lee wrote to All:\n", true, Form::kept, "Ann Lee", "All"},
    {"   Ludwig van Beethoven wrote to All:  \n", true, Form::kept, "Ludwig van Beethoven", "All"},
    {"Ann Lee (alee@example.org) wrote to Bob Hart on 14 Jun 93 09:12 :\n", true, Form::kept,
     "Ann Lee", "Bob Hart"},
    {"Ann Lee (at home) wrote to Bob on <14 Jun 93>:", true, Form::kept, "Ann Lee", "Bob"},

    // Near misses: text.
    {"-=> JOHN DOE wrote to MARY SMITH\n", false, Form::none, "", ""},
    {"-=> JOHN DOE wrote to MARY SMITH <=\n", false, Form::none, "", ""},
    {"-=> JOHN DOE wrote to MARY SMITH <=- too\n", false, Form::none, "", ""},
    {"x -=> JOHN DOE wrote to MARY SMITH <=-\n", true, Form::none, "", ""},
    {"-=> JOHN DOE to MARY SMITH <=-\n", false, Form::none, "", ""},
    {"-=> Quoting JOHN DOE <=-\n", false, Form::none, "", ""},
    {"-=> Quoting <=-\n", false, Form::none, "", ""},
    {"-=> JOHN DOE wrote to <=-\n", false, Form::none, "", ""},
    {"-=>  JOHN DOE wrote to MARY <=-\n", false, Form::none, "", ""},
    {"-=> Quoting  to Bob <=-\n", false, Form::none, "", ""},
    {"-=> J\x7F"
     "E wrote to X <=-\n",
     false, Form::none, "", ""},
    {"-=> JOHN  DOE wrote to MARY <=-\n", false, Form::none, "", ""},
    {"-=> Doe, John wrote to All <=-\n", false, Form::none, "", ""},
    {"-=> ABCDEFGHIJKLMN OPQRSTUVWXYZAB wrote to X <=-\n", false, Form::none, "", ""},
    {"-=> <=-\n", false, Form::none, "", ""},
    {"-=>  <=-\n", false, Form::none, "", ""},
    {"-=> 1993 wrote to All <=-\n", false, Form::none, "", ""},
    {std::string("-=> J\0E wrote to X <=-\n", 23), false, Form::none, "", ""},
    // In the middle of a paragraph.
    {"On Sunday June 13 1993, Ann Lee wrote to All:\n", false, Form::none, "", ""},
    {"Ann Lee wrote to All:\n", false, Form::none, "", ""},
    {"Ann Lee (alee@example.org) wrote to Bob on 14 Jun 93 :\n", false, Form::none, "", ""},
    // Words that are no names, dates that are none.
    {"So he wrote to Bob:\n", true, Form::none, "", ""},
    {"Ann Lee wrote to mary:\n", true, Form::none, "", ""},
    {"Later, Bob wrote to All:\n", true, Form::none, "", ""},
    {"On June 13 1993 Ann Lee wrote to All:\n", true, Form::none, "", ""},
    {"Ann Lee wrote to All: see below\n", true, Form::none, "", ""},
    {"Ann Lee wrote to All :\n", true, Form::none, "", ""},
    {"Ann Lee wrote to All\n", true, Form::none, "", ""},
    {"ABCDEFGHIJKLMN OPQRSTUVWXYZAB wrote to All:\n", true, Form::none, "", ""},
    {"Ann Lee (alee@example.org) wrote to Bob Hart:\n", true, Form::none, "", ""},
    {"Ann Lee () wrote to Bob on 14 Jun 93 :\n", true, Form::none, "", ""},
    {"Ann Lee (a(b) wrote to Bob on 14 Jun 93 :\n", true, Form::none, "", ""},
    {"Ann Lee (a)b) wrote to Bob on 14 Jun 93 :\n", true, Form::none, "", ""},
    {"On June 13 1993, wrote to All:\n", true, Form::none, "", ""},
    {"Ann Lee (alee) wrote to Bob on Monday :\n", true, Form::none, "", ""},
    {"Ann Lee (alee) wrote to Bob on 14 Jun 93 : really\n", true, Form::none, "", ""},
    {"(alee) wrote to Bob on 14 Jun 93 :\n", true, Form::none, "", ""},
    {" wrote to All:\n", true, Form::none, "", ""},
    {"\n", true, Form::none, "", ""},
    {"", true, Form::none, "", ""},
};

TEST(AttributionLines, Table) {
    for (const AttributionRow &row : ATTRIBUTION_ROWS) {
        SCOPED_TRACE("line \"" + row.line + "\"" + (row.after_break ? " after a break" : ""));
        Attribution a = read_attribution<Cp437>(bytes(row.line), size(row.line), row.after_break);
        EXPECT_EQ(a.form, row.form);
        // Spans mean something only where a form was found. If just one side is none, the
        // comparison above has already reported it, and cutting out names would add noise or
        // throw.
        if (a.form == Form::none || row.form == Form::none)
            continue;
        EXPECT_EQ(text_of(row.line, a.sender), row.sender);
        EXPECT_EQ(text_of(row.line, a.recipient), row.recipient);
    }
}

// Every line cut short anywhere, in a block of exactly its length (so that the address
// sanitizer sees a read past it): nothing is read beyond the length, and the names found
// lie inside it.
TEST(AttributionLines, ReadsNothingPastTheLength) {
    for (const AttributionRow &row : ATTRIBUTION_ROWS) {
        // Runs from the empty line to the whole one, both included, so a cut falls inside each
        // marker, name and date of the row.
        for (std::size_t n = 0; n <= row.line.size(); ++n) {
            SCOPED_TRACE("line \"" + row.line + "\" cut to " + std::to_string(n));
            std::unique_ptr<unsigned char[]> cut(new unsigned char[n == 0 ? 1 : n]);
            // Copied by count, since a row may hold a 0 byte; no terminator follows the copy, so a
            // parser that looked for one would leave the block.
            std::memcpy(cut.get(), row.line.data(), n);
            int length = static_cast<int>(n);
            // Both values are tried whatever the row says, so that the cuts also go through the
            // forms that are recognised only at the start of a paragraph.
            for (bool after_break : {false, true}) {
                Attribution a = read_attribution<Cp437>(cut.get(), length, after_break);
                if (a.form == Form::none)
                    continue;
                // For the uncut "-=> Ann Lee wrote to All <=-" of 28 bytes the sender is start 4,
                // length 7, and the recipient start 21, length 3, which ends at 24. A form that
                // was found must have two names, neither of them empty.
                for (Span s : {a.sender, a.recipient}) {
                    EXPECT_GE(s.start, 0);
                    EXPECT_GT(s.length, 0);
                    EXPECT_LE(s.start + s.length, length);
                }
            }
        }
    }
}

// The first count letters are the initials; what the array holds after them is left out of the
// comparison.
std::string letters_of(const ReaderInitials &r) {
    return std::string(r.letters.begin(), r.letters.begin() + r.count);
}

// The rows fix the rule: one letter a word for up to three words; with more, the first two words
// and the last (MARY ANN DE LA CRUZ gives M, A, C); for a single word its first two letters, or
// one if it has no more. The letters keep their case, and runs of blanks count as one gap.
TEST(ReaderInitials, Table) {
    const struct {
        std::string name, initials;
    } rows[] = {
        {"JOHN Q PUBLIC", "JQP"},
        {"JOHN DOE", "JD"},
        {"SYSOP", "SY"},
        {"Sysop", "Sy"},
        {"MARY ANN DE LA CRUZ", "MAC"},
        {"J. R. EWING", "JRE"},
        {"  JOHN   DOE  ", "JD"},
        {"X", "X"},
        {"X Y", "XY"},
        {"", ""},
        {"   ", ""},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE("name \"" + row.name + "\"");
        EXPECT_EQ(letters_of(reader_initials<Cp437>(bytes(row.name), size(row.name))),
                  row.initials);
    }
}

TEST(ReaderInitials, MatchInEitherCase) {
    const struct {
        std::string name, text;
        // The number of bytes of text that the initials take up, or 0. A partial match counts as
        // none: JQX against JQP gives 0, not 2. What follows the initials does not matter, so
        // "SYSOP" matches SY with 2.
        int matched;
    } rows[] = {
        {"JOHN Q PUBLIC", "JQP> x", 3},
        {"JOHN Q PUBLIC", "jqp>", 3},
        {"john q public", "JqP", 3},
        {"SYSOP", "Sy> x", 2},
        {"SYSOP", "SYSOP", 2},
        {"JOHN Q PUBLIC", "JQX> x", 0},
        {"JOHN Q PUBLIC", "JQ", 0}, // the text ends before the last letter
        {"SYSOP", " SY> x", 0},     // a blank before them is the caller's to skip
        {"SYSOP", "> x", 0},
        {"X", "x>", 1},
        // Only A to Z and a to z have two cases: bytes 0x20 apart are not the same letter.
        {"@BC", "`b", 0},
        {"[BC", "{b", 0},
        {"\x8E"
         "BEL",
         "\x8E"
         "b",
         2},
        {"\x8E"
         "BEL",
         "\x84"
         "b",
         0},
        // A name with no word gives initials that match nothing; nor does a 0 byte.
        {"", "", 0},
        {"", "JD>", 0},
        {std::string("\0A", 2), std::string("\0A", 2), 0},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE("name \"" + row.name + "\" text \"" + row.text + "\"");
        ReaderInitials initials = reader_initials<Cp437>(bytes(row.name), size(row.name));
        // In a block of exactly the text's length, so that a read past it shows.
        std::vector<unsigned char> text(row.text.begin(), row.text.end());
        // An empty text gives length 0 and a data() that may be null, so the matcher has to look
        // at the length before the first byte.
        EXPECT_EQ(
            match_reader_initials<Cp437>(text.data(), static_cast<int>(text.size()), initials),
            row.matched);
    }
}

// A name taken from its bytes leaves the title text and the initials that a From line
// with the same name field leaves, after the same earlier From line.
TEST(HeaderName, AsTheFromLineTakesIt) {
    const struct {
        // The name on the From line before this one, or empty for no such line; then both initials
        // start from 0.
        std::string earlier, name;
    } rows[] = {
        {"", "JOHN Q PUBLIC"},
        {"JOHN DOE", "SYSOP"},
        {"", "SYSOP"},
        {"", "McDONALD"},
        {"", "J\x8ERG \x8E"
             "BEL"},
        {"JOHN DOE", "JOHN  DOE"},
        {"JOHN DOE", " MARY SMITH"},
        {"JOHN DOE", "AB:CD EF"},
        {"", "O'BRIEN-SMITH"},
        {"MARY SMITH", "X"},
        {"", "ABCDEFGHIJKLMNOPQRSTUVWXYZ AB"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE("name \"" + row.name + "\" after \"" + row.earlier + "\"");
        Options o;
        Person sender;
        // The title starts as the style's template without a name, so the bytes around the name
        // can be checked after it is filled in.
        sender.title = o.style.title;
        Initial first = 0, second = 0;
        // Two paths run side by side: take_name carries its state in sender, header_name in first
        // and second. Each result is the input for the next name, because a one-word name takes
        // its second initial from the earlier name: SYSOP after JOHN DOE gives S and J.
        for (const std::string &name : {row.earlier, row.name}) {
            if (name.empty())
                continue;
            Line line = line_of(header_line("From: ", name));
            // Tests the one bit, because a line can be of several classes at once. The assertion
            // ends the test here, as take_name would otherwise be given a line that is not a From
            // line.
            ASSERT_TRUE(line_class(line, 0) & LINE_FROM);
            sender = take_name(line, o, sender);
            HeaderName taken = header_name<Cp437>(bytes(name), size(name), first, second);
            first = taken.first;
            second = taken.second;
            std::string text(taken.text.begin(), taken.text.begin() + taken.length);
            // The name begins at index 2 of the title, after the corner and one line character.
            EXPECT_EQ(text, std::string(sender.title.begin() + 2,
                                        sender.title.begin() + 2 + taken.length));
            // The byte after the name must be line again. Without this check a text cut short by
            // header_name would pass as a prefix of the title. It also shows that a longer earlier
            // name is gone: after JOHN DOE at 2 to 9, SYSOP fills 2 to 6 and index 7 is line.
            EXPECT_EQ(sender.title[static_cast<std::size_t>(2 + taken.length)], BOX_HORIZONTAL);
            EXPECT_EQ(first, sender.first);
            EXPECT_EQ(second, sender.second);
        }
    }
}

TEST(HeaderName, FromAnAttributionLine) {
    const std::string line = "-=> JOHN Q PUBLIC wrote to SYSOP <=-\n";
    Attribution a = read_attribution<Cp437>(bytes(line), size(line), false);
    // The spans are used as offsets into line below, so the test stops here if no attribution was
    // found.
    ASSERT_EQ(a.form, Form::dropped);
    // The name is read in place from the middle of the line, start 4 and length 13, with no
    // terminator after it. M and S stand for the initials of an earlier sender; a name of several
    // words replaces both.
    HeaderName sender = header_name<Cp437>(bytes(line) + a.sender.start, a.sender.length, 'M', 'S');
    HeaderName recipient =
        header_name<Cp437>(bytes(line) + a.recipient.start, a.recipient.length, 'J', 'D');
    // Names in capitals come out with small letters after the first of each word, as in a title.
    EXPECT_EQ(std::string(sender.text.begin(), sender.text.begin() + sender.length),
              "John Q Public");
    EXPECT_EQ(sender.first, 'J');
    // Taken from the second word, not the last: a header name has two initials, where
    // reader_initials gives JQP for the same name.
    EXPECT_EQ(sender.second, 'Q');
    EXPECT_EQ(std::string(recipient.text.begin(), recipient.text.begin() + recipient.length),
              "Sysop");
    EXPECT_EQ(recipient.first, 'S');
    EXPECT_EQ(recipient.second, 'J'); // a one-word name keeps the old first initial
}

} // namespace
