// The line classes: header, closing, From, To, blank and body lines.
#include "control.h"
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

struct LineRow {
    std::string text;
    int reader;
    int found;
};

const std::string EQUALS(79, '=');
const std::string DASHES(79, '-');

const LineRow LINE_ROWS[] = {
    {EQUALS + "\n", 0, LINE_HEADER},
    {DASHES + "\n", 0, LINE_CLOSING},
    {" " + std::string(69, '-') + "\n", 0, 0}, // a closing line starts with '-'
    {std::string(50, ' ') + std::string(20, '=') + "\n", 0, LINE_HEADER},
    {std::string(50, ' ') + std::string(19, '=') + "\n", 0, 0},
    {" BBS: THE BOARD\n", 0, LINE_HEADER},
    {"Date: 01-02-93\n", 0, LINE_HEADER},
    {"Subj: Hello\n", 0, LINE_HEADER},
    {"date: 01-02-93\n", 0, 0}, // letter case counts
    {"Date:\n", 0, 0},          // the label is six characters, its blank included
    {"From: JOHN DOE\n", 0, LINE_FROM},
    {"  To: MARY SMITH\n", 0, LINE_TO},
    {" To: MARY SMITH\n", 0, 0},
    {"From: JOHN DOE" + std::string(36, ' ') + std::string(20, '=') + "\n", 0,
     LINE_HEADER | LINE_FROM},
    {"\n", 0, LINE_BLANK},
    {"   \n", 0, 0}, // blanks only: a body line
    {"From: JOHN DOE\n", 2, 0},
    {"  From: JOHN DOE\n", 2, LINE_FROM},
    {"  Date: today\n", 2, LINE_HEADER},
    {"From: JOHN DOE", 0, LINE_FROM}, // no newline at the end of the file
    {"Subj: ", 0, LINE_HEADER},
};

TEST(LineTests, Table) {
    for (const LineRow &row : LINE_ROWS) {
        SCOPED_TRACE(row.text + " reader " + std::to_string(row.reader));
        EXPECT_EQ(line_class(line_of(row.text), row.reader), row.found);
    }
}

// A short line is tested on its own characters only: what a longer line left in the
// buffer past its terminator decides nothing.
TEST(LineTests, LeftoversOfEarlierLinesMatchNothing) {
    const std::string earlier[] = {EQUALS + "\n", DASHES + "\n", "From: JOHN DOE\n",
                                   "  To: MARY SMITH\n", "Date: today\n"};
    const std::string shorter[] = {"-\n", "-", "ab\n", "x", "Fr"};
    for (const std::string &e : earlier)
        for (const std::string &s : shorter) {
            SCOPED_TRACE(testing::Message() << e << " then " << s);
            Line line = line_of(e);
            std::copy(s.begin(), s.end(), line.bytes.begin());
            line.bytes[s.size()] = 0;
            line.len = static_cast<int>(s.size());
            EXPECT_EQ(line_class(line, 0), 0);
        }
}

// Whole messages through the line loop: what is dropped, held back and written.
struct LoopRow {
    const char *what;
    std::string message;
    std::string written; // with newlines; the work file has CR LF
};

const LoopRow LOOP_ROWS[] = {
    {"header and blank lines only", "Date: x\n\nSubj: y\n\n\n", ""},
    {"a body line passes unchanged", "hello world\n", "hello world\n"},
    {"blank lines are held until the next written line", "a\n\n\nb\n", "a\n\n\nb\n"},
    {"blank lines at the end are dropped", "a\n\n\n\n", "a\n"},
    {"a header line between blank lines", "a\n\nDate: x\n\nb\n", "a\n\n\nb\n"},
    {"a line of blanks is a body line", "   \n", "   \n"},
    {"the reply's own Date line is dropped", "I wrote:\nDate: soon\nbye\n", "I wrote:\nbye\n"},
    {"a last line without a newline", "a\nb", "a\nb"},
    {"carriage returns are dropped", "a\r\n\r\r\nb\r\n", "a\n\nb\n"},
    {"Ctrl-Z ends the file",
     "a\nb\x1A"
     "c\nd\n",
     "a\nb"},
    {"a line of 99 characters comes in pieces of 89 and 10", std::string(99, 'x') + "\n",
     std::string(99, 'x') + "\n"},
    {"a piece of a long line is classified on its own", std::string(89, 'x') + "Date: x\nend\n",
     std::string(89, 'x') + "end\n"},
    // The newline after 89 characters is a piece of its own, a blank line, and blank
    // lines at the end are dropped.
    {"a last line of 89 characters loses its line end", "a\n" + std::string(89, 'x') + "\n\n",
     "a\n" + std::string(89, 'x')},
    {"a last line of 89 characters without a newline stays so", std::string(89, 'x'),
     std::string(89, 'x')},
};

TEST(LineLoop, Table) {
    for (const LoopRow &row : LOOP_ROWS) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(run_filter(row.message), crlf(row.written));
    }
}

} // namespace
