// Names and initials from the From and To lines.
#include "control.h"
#include "names.h"
#include "support.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Template positions 0 to 77 of a title in the line-drawing style: the corner, then the
// text, then line characters up to position 76, then the right corner.
std::string title(const std::string &start) {
    // The corner is a single byte in code page 437, so the resize fills positions up to 76 with
    // the line character and would cut a longer start. An empty start gives a bare line, which is
    // what a row expects for a person whose title no line has set.
    std::string t = cp437("┌") + start;
    t.resize(77, '\xC4');
    return t + '\xBF';
}

// Position 78 is left out because it holds the newline, which the test checks on its own.
std::string shown(const Template &t) {
    return std::string(t.begin(), t.begin() + 78);
}

// The set initials, first then second.
std::string initials(const Person &p) {
    // An unset initial is 0 and adds nothing, so a person never named gives "". A blank counts as
    // set: with two blanks between JOHN and DOE the result is "J ".
    std::string s;
    for (Initial c : {p.first, p.second})
        if (c != 0)
            s += static_cast<char>(c);
    return s;
}

// The lines of a row go in order through one sender and one recipient, so a later line meets
// whatever an earlier one left there. Empty expected strings stand for a person that is still
// unset at the end.
struct NameRow {
    const char *what;
    std::vector<std::string> lines;
    bool spaced;
    int reader;
    // The initials, and the start of the title after its corner.
    std::string sender_initials, sender_title, recipient_initials, recipient_title;
};

// D and FROM_JOHN_DOE must stay above NAME_ROWS: objects at namespace scope in one source file are
// built in the order of their definitions, and the table copies both.
const std::string D = "\xC4"; // the line character before a name

const std::string FROM_JOHN_DOE = header_line("From: ", "JOHN DOE");

// clang-format off
const NameRow NAME_ROWS[] = {
    {"three words", {header_line("From: ", "JOHN Q PUBLIC")}, false, 0, "JQ", D + "John Q Public", "", ""},
    {"a one-word name after another name", {FROM_JOHN_DOE, header_line("From: ", "SYSOP")}, false, 0, "SJ", D + "Sysop", "", ""},
    {"only a word's first letter keeps its case", {header_line("From: ", "McDONALD")}, false, 0, "M", D + "Mcdonald", "", ""},
    {"bytes outside A to Z stay as they are", {header_line("From: ", "J\x8ERG \x8E" "BEL")}, false, 0, "J\x8E", D + "J\x8Erg \x8E" "bel", "", ""},
    {"a shorter second name leaves nothing of the first", {header_line("From: ", "JOHN Q PUBLIC"), header_line("From: ", "JO BO")}, false, 0, "JB", D + "Jo Bo", "", ""},
    {"-s puts a blank on each side", {FROM_JOHN_DOE}, true, 0, "JD", " John Doe ", "", ""},
    {"-r3 finds the label at column 3", {header_line("From: ", "JOHN DOE", 3)}, false, 3, "JD", D + "John Doe", "", ""},
    {"two blanks between the words", {header_line("From: ", "JOHN  DOE")}, false, 0, "J ", D + "John  Doe", "", ""},
    {"the recipient", {FROM_JOHN_DOE, header_line("  To: ", "MARY SMITH")}, false, 0, "JD", D + "John Doe", "MS", D + "Mary Smith"},
    {"the name field ends at column 34", {"From: ABCDEFGHIJKLMNOPQRSTUVWXYZ AB#CDEF\n"}, false, 0, "AA", D + "Abcdefghijklmnopqrstuvwxyz Ab", "", ""},
    {"-s keeps the character after column 34", {"From: ABCDEFGHIJKLMNOPQRSTUVWXYZ AB#CDEF\n"}, true, 0, "AA", " Abcdefghijklmnopqrstuvwxyz Ab#", "", ""},
    // A short line reads as if padded with blanks.
    {"a short line with no padding", {"From: JOHN DOE\n"}, false, 0, "JD", D + "John Doe", "", ""},
    {"a short line with no newline", {"From: JOHN DOE"}, false, 0, "JD", D + "John Doe", "", ""},
    {"a short line with -s keeps a blank", {"  To: MARY SMITH\n"}, true, 0, "", "", "MS", " Mary Smith "},
    {"a short line after a longer one", {"From: ABCDEFGHIJKLMNOPQRSTUVWXYZ ABCDEFGHIJ\n", "From: JO\n"}, false, 0, "JA", D + "Jo", "", ""},
    // A blank name field changes nothing.
    {"a blank name field", {FROM_JOHN_DOE, header_line("  To: ", "")}, false, 0, "JD", D + "John Doe", "", ""},
    {"a bare label", {header_line("  To: ", "MARY SMITH"), "From: \n"}, false, 0, "", "", "MS", D + "Mary Smith"},
};
// clang-format on

TEST(Names, Table) {
    for (const NameRow &row : NAME_ROWS) {
        SCOPED_TRACE(row.what);
        Options o;
        o.spaced_titles = row.spaced;
        o.label_column = row.reader;
        Person sender, recipient;
        // Both titles start as the style's own, so a row that names nobody still has a full title
        // to compare.
        sender.title = recipient.title = o.style.title;
        for (const std::string &text : row.lines) {
            Line line = line_of(text);
            const Line before = line;
            int found = line_class(line, o.label_column);
            // The person so far is passed in because a new name builds on it. SYSOP after JOHN DOE
            // expects "SJ", the old first initial moving to second place, and a blank name field
            // must give the person back as it was.
            if (found & LINE_FROM)
                sender = take_name(line, o, sender);
            if (found & LINE_TO)
                recipient = take_name(line, o, recipient);
            // This compares the whole buffer, so neither line_class nor take_name may leave a
            // change in the line.
            EXPECT_EQ(std::string(line.bytes.begin(), line.bytes.end()),
                      std::string(before.bytes.begin(), before.bytes.end()));
        }
        EXPECT_EQ(initials(sender), row.sender_initials);
        EXPECT_EQ(initials(recipient), row.recipient_initials);
        EXPECT_EQ(shown(sender.title), title(row.sender_title));
        EXPECT_EQ(shown(recipient.title), title(row.recipient_title));
        EXPECT_EQ(sender.title[78], '\n');
        EXPECT_EQ(recipient.title[78], '\n');
    }
}

} // namespace
