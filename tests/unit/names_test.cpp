// Names and initials from the From and To lines.
#include "control.h"
#include "frames.h"
#include "names.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Reads each line as the line loop does: the line tests, then the sender or recipient
// handling.
void feed(Filter &f, const std::string &line) {
    std::memcpy(f.line.data(), line.data(), line.size());
    f.line[line.size()] = 0;
    f.line_len = static_cast<int>(line.size());
    int found = line_tests(f);
    if (found & LINE_FROM)
        take_sender(f);
    if (found & LINE_TO)
        take_recipient(f);
}

// Template positions 0 to 77 of a title in the line-drawing style: the corner, then the
// text, then line characters up to position 76, then the right corner.
std::string title(const std::string &start) {
    std::string t = cp437("┌") + start;
    t.resize(77, '\xC4');
    return t + '\xBF';
}

std::string shown(const Template &t) {
    return std::string(t.begin(), t.begin() + 78);
}

struct NameRow {
    const char *what;
    std::vector<std::string> lines;
    int space, reader;
    unsigned char f1, f2, s1, s2;
    std::string from_title, to_title;
    bool top_is_from;
};

const std::string DASH = "\xC4";

const NameRow NAME_ROWS[] = {
    {"three words",
     {header_line("From: ", "JOHN Q PUBLIC")},
     1,
     0,
     'J',
     'Q',
     0,
     0,
     title(DASH + "John Q Public"),
     title(""),
     true},
    {"a one-word name after another name",
     {header_line("From: ", "JOHN DOE"), header_line("From: ", "SYSOP")},
     1,
     0,
     'S',
     'J',
     0,
     0,
     title(DASH + "Sysop"),
     title(""),
     true},
    {"only a word's first letter keeps its case",
     {header_line("From: ", "McDONALD")},
     1,
     0,
     'M',
     0,
     0,
     0,
     title(DASH + "Mcdonald"),
     title(""),
     true},
    {"bytes outside A to Z stay as they are",
     {header_line("From: ", "J\x8ERG \x8E"
                            "BEL")},
     1,
     0,
     'J',
     0x8E,
     0,
     0,
     title(DASH + "J\x8Erg \x8E"
                  "bel"),
     title(""),
     true},
    {"a shorter second name leaves nothing of the first",
     {header_line("From: ", "JOHN Q PUBLIC"), header_line("From: ", "JO BO")},
     1,
     0,
     'J',
     'B',
     0,
     0,
     title(DASH + "Jo Bo"),
     title(""),
     true},
    {"-S puts a blank on each side",
     {header_line("From: ", "JOHN DOE")},
     2,
     0,
     'J',
     'D',
     0,
     0,
     title(" John Doe "),
     title(""),
     true},
    {"-R3 finds the label at column 3",
     {header_line("From: ", "JOHN DOE", 3)},
     1,
     3,
     'J',
     'D',
     0,
     0,
     title(DASH + "John Doe"),
     title(""),
     true},
    {"two blanks between the words",
     {header_line("From: ", "JOHN  DOE")},
     1,
     0,
     'J',
     ' ',
     0,
     0,
     title(DASH + "John  Doe"),
     title(""),
     true},
    {"the recipient",
     {header_line("From: ", "JOHN DOE"), header_line("  To: ", "MARY SMITH")},
     1,
     0,
     'J',
     'D',
     'M',
     'S',
     title(DASH + "John Doe"),
     title(DASH + "Mary Smith"),
     false},
    {"the name field ends at column 34",
     {"From: ABCDEFGHIJKLMNOPQRSTUVWXYZ AB#CDEF\n"},
     1,
     0,
     'A',
     'A',
     0,
     0,
     title(DASH + "Abcdefghijklmnopqrstuvwxyz Ab"),
     title(""),
     true},
    // A short line reads as if padded with blanks.
    {"a short line with no padding",
     {"From: JOHN DOE\n"},
     1,
     0,
     'J',
     'D',
     0,
     0,
     title(DASH + "John Doe"),
     title(""),
     true},
    {"a short line with no newline",
     {"From: JOHN DOE"},
     1,
     0,
     'J',
     'D',
     0,
     0,
     title(DASH + "John Doe"),
     title(""),
     true},
    {"a short line with -S keeps a blank",
     {"  To: MARY SMITH\n"},
     2,
     0,
     0,
     0,
     'M',
     'S',
     title(""),
     title(" Mary Smith "),
     false},
    {"a short line after a longer one",
     {"From: ABCDEFGHIJKLMNOPQRSTUVWXYZ ABCDEFGHIJ\n", "From: JO\n"},
     1,
     0,
     'J',
     'A',
     0,
     0,
     title(DASH + "Jo"),
     title(""),
     true},
    // A blank name field changes nothing.
    {"a blank name field",
     {header_line("From: ", "JOHN DOE"), header_line("  To: ", "")},
     1,
     0,
     'J',
     'D',
     0,
     0,
     title(DASH + "John Doe"),
     title(""),
     true},
    {"a bare label",
     {header_line("  To: ", "MARY SMITH"), "From: \n"},
     1,
     0,
     0,
     0,
     'M',
     'S',
     title(""),
     title(DASH + "Mary Smith"),
     false},
};

TEST(Names, Table) {
    for (const NameRow &row : NAME_ROWS) {
        SCOPED_TRACE(row.what);
        Filter f;
        f.space = row.space;
        f.reader = row.reader;
        build_templates(f);
        for (const std::string &line : row.lines)
            feed(f, line);
        EXPECT_EQ(f.f1, row.f1);
        EXPECT_EQ(f.f2, row.f2);
        EXPECT_EQ(f.s1, row.s1);
        EXPECT_EQ(f.s2, row.s2);
        EXPECT_EQ(shown(f.from_name), row.from_title);
        EXPECT_EQ(shown(f.to_name), row.to_title);
        EXPECT_EQ(f.top_line, row.top_is_from ? &f.from_name : &f.to_name);
        EXPECT_EQ(f.from_name[78], '\n');
        EXPECT_EQ(f.to_name[78], '\n');
    }
}

} // namespace
