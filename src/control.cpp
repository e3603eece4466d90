// Program control: options, files, the line loop and the outcome.
#include "control.h"

#include "frames.h"
#include "names.h"
#include "platform.h"

#include <cstring>
#include <memory>
#include <new>

const char *const USAGE_TEXT = "\n\n USAGE: vembra [-s -l] filename\n";

// Every option on a line of its own, for --help.
const char *const HELP_TEXT =
    "Usage: vembra [OPTION]... FILE   rewrite the reply message FILE in place\n"
    "       vembra [OPTION]... -      read it from standard input, write standard output\n"
    "Frames the quoted lines of a reply message and drops the quoted header.\n"
    "\n"
    "  -s         a blank on each side of the name in frame titles\n"
    "  -l         every frame has the full inner width of 76\n"
    "  -f         plain frames drawn with |, - and blanks\n"
    "  -rN        the header labels stand at column N (a digit 0 to 9)\n"
    "  -?         the short usage text, on standard error\n"
    "  /s /l /f /rN /?   the same as -s -l -f -rN -?; letters in either case\n"
    "  -          as the last argument: standard input to standard output\n"
    "  --help     this text\n"
    "  --version  the version and the licence\n"
    "\n"
    "A file named - is given as ./-. The manual page tells every rule, message and\n"
    "exit status.\n";

#ifndef VEMBRA_VERSION
#error "VEMBRA_VERSION comes from the project version in CMakeLists.txt"
#endif
const char *const VERSION_TEXT =
    "vembra " VEMBRA_VERSION "\n"
    "MIT licence: free to use, copy, change and pass on, with no warranty.\n";

namespace {

void not_valid(std::FILE *err, const char *arg) {
    std::fprintf(err, "\n\n Not a valid parameter %s", arg);
}

// The long options, whole words only: "--hello" is no more an option than "-x".
Asked long_option(const char *arg) {
    if (std::strcmp(arg, "--help") == 0)
        return Asked::help;
    if (std::strcmp(arg, "--version") == 0)
        return Asked::version;
    return Asked::rewrite;
}

} // namespace

bool is_filter_argument(const char *arg) {
    return std::strcmp(arg, "-") == 0;
}

// Options come first; the message file is the last argument. Examination stops at the
// first argument that begins with neither '-' nor '/', so options after the file name are
// never read as options, and when every argument is an option, the last one is also the
// file name. The second character chooses the option, in either case; later characters
// are ignored but for the digit of -R. A complaint never ends the program. --help and
// --version are whole words; the first of them among the options is what is asked, and
// the other options are still examined (and complained about).
Asked examine_options(Filter &f, int argc, const char *const *argv, std::FILE *err,
                      bool slash_paths) {
    Asked asked = Asked::rewrite;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        unsigned char lead = static_cast<unsigned char>(arg[0]);
        if (lead != '-' && lead != '/')
            break;
        // An absolute path such as /srv/msg.txt is the file name, not the option /s.
        if (lead == '/' && slash_paths && i == argc - 1)
            break;
        if (i == argc - 1 && is_filter_argument(arg))
            break;
        if (lead == '-' && arg[1] == '-') {
            Asked word = long_option(arg);
            if (word == Asked::rewrite)
                not_valid(err, arg);
            else if (asked == Asked::rewrite)
                asked = word;
            continue;
        }
        unsigned char digit = 0;
        switch (arg[1]) {
        case 's':
        case 'S':
            f.space = 2;
            break;
        case 'l':
        case 'L':
            f.len = INNER_MAX;
            break;
        case 'f':
        case 'F':
            set_plain_style(f);
            break;
        case 'r':
        case 'R':
            digit = static_cast<unsigned char>(arg[2]);
            if (digit >= '0' && digit <= '9')
                f.reader = digit - '0';
            else
                not_valid(err, arg); // a label column outside 0 to 9 is no column
            break;
        case '?':
            std::fputs(USAGE_TEXT, err);
            break;
        default:
            not_valid(err, arg);
            break;
        }
    }
    return asked;
}

// The line tests, made on every line and all of them, letter case included:
//
//   header    columns 50-69 are "====================", or the six columns from
//             `reader` are " BBS: ", "Date: " or "Subj: "
//   closing   columns 50-69 are "--------------------" and column 0 is '-'
//   from      the six columns from `reader` are "From: "
//   to        the six columns from `reader` are "  To: "
//   blank     column 0 is the newline
//
// A test looks only at the line's own characters: a column past them (a short line)
// matches nothing, whatever an earlier line left in the buffer.
//
// Every line is tested, so the tests look first at what rules most lines out at once:
// every label ends in ": " and both separators have eight of their characters at column
// 50. The bytes are taken as numbers (the buffer holds all the positions looked at,
// whatever the line's length), and a test then asks whether the line reaches them.
namespace {

// Eight bytes as one number, the first in the lowest byte (compilers make this one load
// where that is the machine's order).
inline std::uint64_t eight_at(const unsigned char *p) {
    return std::uint64_t{p[0]} | std::uint64_t{p[1]} << 8 | std::uint64_t{p[2]} << 16 |
           std::uint64_t{p[3]} << 24 | std::uint64_t{p[4]} << 32 | std::uint64_t{p[5]} << 40 |
           std::uint64_t{p[6]} << 48 | std::uint64_t{p[7]} << 56;
}

// The first n bytes of a text, the same way.
constexpr std::uint64_t key(const char *text, int n) {
    std::uint64_t k = 0;
    for (int i = n - 1; i >= 0; --i)
        k = k << 8 | static_cast<unsigned char>(text[i]);
    return k;
}

constexpr std::uint64_t LOW_SIX = 0xFFFFFFFFFFFF;
constexpr std::uint64_t LABEL_END_MASK = 0xFFFF00000000; // the label's fifth and sixth bytes
constexpr std::uint64_t LABEL_END = key("    : ", 6) & LABEL_END_MASK;
constexpr std::uint64_t LOW_FOUR = 0xFFFFFFFF;
constexpr std::uint64_t ONES = 0x0101010101010101;

// Columns 58 to 69 all hold c (the caller has seen it in 50 to 57).
bool rest_of_twenty(const unsigned char *col50, unsigned char c) {
    std::uint64_t run = ONES * c;
    return eight_at(col50 + 8) == run && (eight_at(col50 + 16) & LOW_FOUR) == (run & LOW_FOUR);
}

// The tests, made in the line loop itself (every line comes here).
[[gnu::always_inline]] inline int tests_of(const Filter &f) {
    int found = 0;
    std::uint64_t label = eight_at(slice(f.line, f.reader, 8)) & LOW_SIX;
    if ((label & LABEL_END_MASK) == LABEL_END && f.reader + 6 <= f.line_len) {
        if (label == key(" BBS: ", 6) || label == key("Date: ", 6) || label == key("Subj: ", 6))
            found |= LINE_HEADER;
        if (label == key("From: ", 6))
            found |= LINE_FROM;
        if (label == key("  To: ", 6))
            found |= LINE_TO;
    }
    const unsigned char *col50 = slice(f.line, 50, 24);
    std::uint64_t eight = eight_at(col50);
    if ((eight == ONES * '=' || eight == ONES * '-') && f.line_len >= 70) {
        if (eight == ONES * '=' && rest_of_twenty(col50, '='))
            found |= LINE_HEADER;
        if (eight == ONES * '-' && rest_of_twenty(col50, '-') && f.line[0] == '-')
            found |= LINE_CLOSING;
    }
    bool blank = (f.line[0] == '\n') & (f.line_len >= 1); // a blank line comes any time
    return found | blank * LINE_BLANK;
}

} // namespace

int line_tests(const Filter &f) {
    return tests_of(f);
}

bool read_message(Filter &f) {
    // A write error ends the pass: the rest of the message would be read for nothing (and
    // an endless one for ever).
    while (!f.New_fp->error) {
        f.line_buffer = 0;
        f.line_len = text_in_line(f.Old_fp, slice(f.line, 0, LINE_MAX + 1), LINE_MAX);
        if (f.line_len == 0)
            break;
        int found = tests_of(f);
        // A header line ends an open run the way the end of the file does, so the run
        // keeps the title it had before a From or To line changes it.
        if (found & (LINE_HEADER | LINE_CLOSING | LINE_FROM | LINE_TO))
            close_run(f);
        if (found & LINE_FROM)
            take_sender(f);
        if (found & LINE_TO)
            take_recipient(f);
        if (found & LINE_BLANK)
            ++f.blank_lines;
        if (found == 0)
            body_line(f);
    }
    // Pending blank lines at the end are dropped.
    close_run(f);
    return !f.Old_fp->error;
}

bool filter_memory(Filter &f, const unsigned char *data, std::size_t size, std::string *out) {
    build_templates(f);
    std::array<unsigned char, STORE_SIZE> store;
    f.array = store.data();
    static TextIn in;
    static TextOut sink;
    text_in_memory(&in, data, size);
    text_out_memory(&sink, out);
    f.Old_fp = &in;
    f.New_fp = &sink;
    bool ok = read_message(f);
    text_out_finish(&sink);
    f.array = nullptr;
    f.Old_fp = nullptr;
    f.New_fp = nullptr;
    return ok;
}

namespace {

const char *const STDOUT_ERROR = "\nError: writing standard output\n";

// --help and --version answer on standard output and touch no file.
int answer(Asked asked) {
    std::fputs(asked == Asked::help ? HELP_TEXT : VERSION_TEXT, stdout);
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fputs(STDOUT_ERROR, stderr);
        return 3;
    }
    return 0;
}

// Filter mode: the message from standard input, its new text to standard output, through
// the same pass as the rewrite in place. There is no work file and nothing to replace, so
// no success text either: standard output holds the new text alone.
int filter_standard_streams(Filter &f) {
    build_templates(f);
    std::unique_ptr<unsigned char[]> store(new (std::nothrow) unsigned char[STORE_SIZE]);
    if (!store) {
        std::fputs("\nError: unable to allocate 3200 contiguos bytes memory\n", stderr);
        return 2;
    }
    f.array = store.get();

    os_binary_standard_streams();
    // The streams' buffers are fixed; static storage keeps them off the stack.
    static TextIn in;
    static TextOut out;
    text_in_fd(&in, STANDARD_INPUT);
    text_out_attach(&out, STANDARD_OUTPUT);
    f.Old_fp = &in;
    f.New_fp = &out;
    bool read_ok = read_message(f);
    text_in_close(&in);
    bool write_ok = text_out_finish(&out);
    f.Old_fp = nullptr;
    f.New_fp = nullptr;
    if (!read_ok) {
        std::fputs("\nError: reading standard input\n", stderr);
        return 3;
    }
    if (!write_ok) {
        std::fputs(STDOUT_ERROR, stderr);
        return 3;
    }
    return 0;
}

void not_plain(const char *name) {
    std::fprintf(stderr, "\nError: %s is not a plain file\n", name);
}

// The work file for this run alone, or the message that says why not.
bool take_work_file(int *fd) {
    switch (os_take_work_file(WORK_FILE, fd)) {
    case WorkFile::taken:
        return true;
    case WorkFile::not_yours:
        std::fprintf(stderr, "\nError: %s is not a plain file of yours\n", WORK_FILE);
        return false;
    case WorkFile::in_use:
        std::fprintf(stderr, "\nError: %s is in use by another run\n", WORK_FILE);
        return false;
    case WorkFile::failed:
        break;
    }
    std::fputs("\nError: opening output file\n", stderr);
    return false;
}

// Standard output is written to its end and closed here, where a failure can still be
// told: later, at exit, it would be lost.
bool close_standard_output() {
    bool ok = std::fflush(stdout) == 0 && !std::ferror(stdout);
    return std::fclose(stdout) == 0 && ok;
}

} // namespace

int vembra_main(int argc, const char *const *argv) {
    if (argc < 2) {
        // No file is named; the program's own file is never taken for the message.
        std::fputs(USAGE_TEXT, stderr);
        return 1;
    }
    Filter f;
    Asked asked = examine_options(f, argc, argv, stderr, SLASH_STARTS_PATHS);
    if (asked != Asked::rewrite)
        return answer(asked);
    if (is_filter_argument(argv[argc - 1]))
        return filter_standard_streams(f);
    build_templates(f);

    std::unique_ptr<unsigned char[]> store(new (std::nothrow) unsigned char[STORE_SIZE]);
    if (!store) {
        std::fputs("\nError: unable to allocate 3200 contiguos bytes memory\n", stderr);
        return 2;
    }
    f.array = store.get();

    const char *name = argv[argc - 1];
    // Creating the work file empties it, so the message must not be that file.
    if (os_same_file(WORK_FILE, name)) {
        std::fprintf(stderr, "\nError: %s is the work file\n", name);
        return 3;
    }
    // A FIFO, a device or a socket is no message, and would not be one once replaced.
    if (os_kind_of_name(name) == FileKind::other) {
        not_plain(name);
        return 3;
    }
    int work = -1;
    if (!take_work_file(&work))
        return 3;
    // The streams' buffers are fixed; static storage keeps them off the stack.
    static TextOut out;
    static TextIn in;
    text_out_attach(&out, work);
    // A message that only came to exist as the work file just created did not exist.
    if (!text_in_open(&in, name) || os_same_open_file(in.fd, work)) {
        std::fprintf(stderr, "Error: Cannot open %s", name);
        return 3;
    }
    // What was opened may not be what the name denoted a moment before.
    if (os_kind_of_open(in.fd) == FileKind::other) {
        not_plain(name);
        return 3;
    }
    f.Old_fp = &in;
    f.New_fp = &out;

    bool read_ok = read_message(f);
    text_in_close(&in);
    bool write_ok = text_out_finish(&out);
    if (!read_ok) {
        std::fprintf(stderr, "\nError: reading %s\n", name);
        return 3;
    }
    if (!write_ok) {
        std::fputs("\nError: writing output file\n", stderr);
        return 3;
    }
    Replaced replaced = os_replace(work, WORK_FILE, name);
    os_close(work); // the lock goes with it
    if (replaced == Replaced::text_in_work_file) {
        std::fprintf(stderr, "\nError: cannot replace %s; the new text is in %s\n", name,
                     WORK_FILE);
        return 3;
    }
    if (replaced == Replaced::no) {
        std::fprintf(stderr, "\nError: cannot replace %s\n", name);
        return 3;
    }
    std::fputs(" rep_vembra successful ", stdout);
    // The message is rewritten either way; the status tells whether the report was seen.
    if (!close_standard_output()) {
        std::fputs(STDOUT_ERROR, stderr);
        return 4;
    }
    return 0;
}
