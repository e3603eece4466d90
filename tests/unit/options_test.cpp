// The option examination: which options take effect and what is said about the rest.
#include "control.h"
#include "support.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct OptionRow {
    std::vector<const char *> args; // after the program name
    bool slash_paths;
    bool spaced, full;
    int reader;
    bool plain;
    const char *said;
    Asked asked = Asked::rewrite;
    bool other_readers = false;
};

const OptionRow OPTION_ROWS[] = {
    {{"MSG.TXT"}, true, false, false, 0, false, ""},
    {{"-s", "MSG.TXT"}, true, true, false, 0, false, ""},
    {{"-S", "-L", "-F", "MSG.TXT"}, true, true, true, 0, true, ""},
    {{"/L", "MSG.TXT"}, true, false, true, 0, false, ""},
    {{"-lx", "MSG.TXT"}, true, false, true, 0, false, ""},
    {{"-r3", "MSG.TXT"}, true, false, false, 3, false, ""},
    {{"-R9x", "MSG.TXT"}, true, false, false, 9, false, ""},
    {{"-r3", "-R", "MSG.TXT"}, true, false, false, 3, false, "\n\n Not a valid parameter -R"},
    {{"-rx", "MSG.TXT"}, true, false, false, 0, false, "\n\n Not a valid parameter -rx"},
    {{"-x", "MSG.TXT"}, true, false, false, 0, false, "\n\n Not a valid parameter -x"},
    {{"-", "MSG.TXT"}, true, false, false, 0, false, "\n\n Not a valid parameter -"},
    {{"-?", "MSG.TXT"}, true, false, false, 0, false, "\n\n USAGE: vembra [-s -l] filename\n"},
    {{"-x", "-?", "-s", "MSG.TXT"},
     true,
     true,
     false,
     0,
     false,
     "\n\n Not a valid parameter -x\n\n USAGE: vembra [-s -l] filename\n"},
    // Examination stops at the first argument that is no option.
    {{"MSG.TXT", "-s"}, true, false, false, 0, false, ""},
    {{"-l", "MSG.TXT", "-s", "-x"}, true, false, true, 0, false, ""},
    // The last argument is the file name; when it looks like an option, it is read as one.
    {{"-s"}, true, true, false, 0, false, ""},
    {{"-x"}, true, false, false, 0, false, "\n\n Not a valid parameter -x"},
    // Where '/' begins absolute paths, a last argument with '/' is only a file name.
    {{"/srv/msg.txt"}, true, false, false, 0, false, ""},
    {{"/s", "/srv/msg.txt"}, true, true, false, 0, false, ""},
    {{"/srv/msg.txt"}, false, true, false, 0, false, ""},
    {{"/x"}, false, false, false, 0, false, "\n\n Not a valid parameter /x"},
    // A last argument "-" is standard input and output, with or without options before it.
    {{"-"}, true, false, false, 0, false, ""},
    {{"-s", "/L", "-"}, true, true, true, 0, false, ""},
    {{"-"}, false, false, false, 0, false, ""},
    // --help and --version are whole words among the options; the first of them counts,
    // and the other options are still examined.
    {{"--help"}, true, false, false, 0, false, "", Asked::help},
    {{"-s", "--help", "MSG.TXT"}, true, true, false, 0, false, "", Asked::help},
    {{"-x", "--version", "-"},
     true,
     false,
     false,
     0,
     false,
     "\n\n Not a valid parameter -x",
     Asked::version},
    {{"--version", "--help"}, true, false, false, 0, false, "", Asked::version},
    {{"MSG.TXT", "--help"}, true, false, false, 0, false, ""},
    {{"--hello", "MSG.TXT"}, true, false, false, 0, false, "\n\n Not a valid parameter --hello"},
    {{"--HELP", "MSG.TXT"}, true, false, false, 0, false, "\n\n Not a valid parameter --HELP"},
    {{"/-help", "MSG.TXT"}, true, false, false, 0, false, "\n\n Not a valid parameter /-help"},
    {{"-help", "MSG.TXT"}, true, false, false, 0, false, "\n\n Not a valid parameter -help"},
    // -a, /a, either case.
    {{"-a", "MSG.TXT"}, true, false, false, 0, false, "", Asked::rewrite, true},
    {{"/A", "-s", "MSG.TXT"}, true, true, false, 0, false, "", Asked::rewrite, true},
    {{"-ax", "-"}, true, false, false, 0, false, "", Asked::rewrite, true},
    {{"MSG.TXT", "-a"}, true, false, false, 0, false, "", Asked::rewrite, false},
};

TEST(Options, Table) {
    for (const OptionRow &row : OPTION_ROWS) {
        std::vector<const char *> argv{"vembra"};
        argv.insert(argv.end(), row.args.begin(), row.args.end());
        std::string trace;
        for (const char *a : row.args)
            trace += std::string(a) + " ";
        SCOPED_TRACE(trace + (row.slash_paths ? "(slash paths)" : "(slash options)"));

        Options o;
        Captured err;
        Asked asked = examine_options(o, static_cast<int>(argv.size()), argv.data(), err.file(),
                                      row.slash_paths);
        EXPECT_EQ(asked, row.asked);
        EXPECT_EQ(o.spaced_titles, row.spaced);
        EXPECT_EQ(o.full_width, row.full);
        EXPECT_EQ(o.label_column, row.reader);
        EXPECT_EQ(o.other_readers, row.other_readers);
        EXPECT_EQ(o.style.side, row.plain ? '|' : 0xB3);
        EXPECT_EQ(o.style.horizontal, row.plain ? '-' : 0xC4);
        EXPECT_EQ(o.style.top_right, row.plain ? ' ' : 0xBF);
        EXPECT_EQ(o.style.bottom_left, row.plain ? ' ' : 0xC0);
        EXPECT_EQ(err.text(), row.said);
    }
}

} // namespace
