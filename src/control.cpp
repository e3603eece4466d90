// Program control: options, files, the line loop and the outcome.
#include "control.h"

#include "attribution.h"
#include "charset.h"
#include "names.h"
#include "os.h"
#include "packet.h"
#include "quote.h"

#include <cstring>
#include <memory>
#include <new>

const char *const USAGE_TEXT = "\n\n USAGE: vembra [-s -l] filename\n";

// Every option on a line of its own, for --help.
const char *const HELP_TEXT =
    "Usage: vembra [OPTION]... FILE   rewrite the reply message FILE in place\n"
    "       vembra [OPTION]... -      read it from standard input, write standard output\n"
    "       vembra -p [OPTION]... PACKET   frame every reply in a reader's reply packet\n"
    "Frames the quoted lines of a reply message and drops the quoted header.\n"
    "\n"
    "  -s         a blank on each side of the name in frame titles\n"
    "  -l         every frame has the full inner width of 76\n"
    "  -f         plain frames drawn with |, - and blanks\n"
    "  -a         also the quotes and attribution lines other readers write, and\n"
    "             line feeds alone when the message's first line ends in one\n"
    "  -u         the message is in UTF-8: frames in Unicode, widths in display columns\n"
    "  -rN        the header labels stand at column N (a digit 0 to 9)\n"
    "  -p         FILE is a reply packet (QWK or Blue Wave, ZIP or a bare MSG file):\n"
    "             each message in it is framed as with -a, and the packet replaced\n"
    "  -?         the short usage text, on standard error\n"
    "  /s /l /f /a /u /p /rN /?   the same with '/'; option letters in either case\n"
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
Asked examine_options(Options &options, int argc, const char *const *argv, std::FILE *err,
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
            options.spaced_titles = true;
            break;
        case 'l':
        case 'L':
            options.full_width = true;
            break;
        case 'f':
        case 'F':
            options.style = plain_style();
            break;
        case 'a':
        case 'A':
            options.other_readers = true;
            break;
        case 'u':
        case 'U':
            options.utf8 = true;
            break;
        case 'p':
        case 'P':
            options.packet = true;
            break;
        case 'r':
        case 'R':
            digit = static_cast<unsigned char>(arg[2]);
            if (digit >= '0' && digit <= '9')
                options.label_column = digit - '0';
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
//   header    columns 50-69 are "====================", or the six columns from the
//             label column are " BBS: ", "Date: " or "Subj: "
//   closing   columns 50-69 are "--------------------" and column 0 is '-'
//   from      the six columns from the label column are "From: "
//   to        the six columns from the label column are "  To: "
//   blank     column 0 is the newline
//
// A test looks only at the line's own characters: a column past them (a short line)
// matches nothing, whatever an earlier line left in the buffer.
namespace {

constexpr int LABEL_SIZE = 6;
constexpr int SEPARATOR_COLUMN = 50;
constexpr int SEPARATOR_SIZE = 20;

bool is_label(const unsigned char *at, const char *label) {
    return std::memcmp(at, label, LABEL_SIZE) == 0;
}

bool is_separator(const unsigned char *at, unsigned char c) {
    for (int i = 0; i < SEPARATOR_SIZE; ++i)
        if (at[i] != c)
            return false;
    return true;
}

} // namespace

namespace {

// In place in the line loop: as a call it took about 1.3 % more instructions on the
// benchmark reply (35.6 M on 5 MB against 35.2 M; -u 2 %).
[[gnu::always_inline]] inline int classify(const Line &line, int label_column) {
    // The columns are read first and the line's length asked only where they match: the
    // buffer holds them whatever the length (past the line's end, bytes of an earlier
    // line or 0), and text seldom matches. Whether a line is long enough is a guess the
    // processor loses on text, short lines and long ones alike: asked first, the line
    // pass over the 1 MB benchmark reply took 10 % longer (-a 6 %, -u the same), timed
    // as it runs, once in a fresh process.
    int found = 0;
    const unsigned char *label = slice(line.bytes, label_column, LABEL_SIZE);
    // Every label ends in ": ": most lines fail that one test, and the five whole
    // comparisons took 9 instructions a line on the benchmark reply.
    if (label[4] == ':' && label[5] == ' ' && label_column + LABEL_SIZE <= line.len) {
        if (is_label(label, " BBS: ") || is_label(label, "Date: ") || is_label(label, "Subj: "))
            found |= LINE_HEADER;
        if (is_label(label, "From: "))
            found |= LINE_FROM;
        if (is_label(label, "  To: "))
            found |= LINE_TO;
    }
    const unsigned char *separator = slice(line.bytes, SEPARATOR_COLUMN, SEPARATOR_SIZE);
    if ((separator[0] == '=' || separator[0] == '-') &&
        SEPARATOR_COLUMN + SEPARATOR_SIZE <= line.len) {
        if (is_separator(separator, '='))
            found |= LINE_HEADER;
        if (is_separator(separator, '-') && line.bytes[0] == '-')
            found |= LINE_CLOSING;
    }
    if ((line.bytes[0] == '\n') & (line.len >= 1))
        found |= LINE_BLANK;
    return found;
}

} // namespace

int line_class(const Line &line, int label_column) {
    return classify(line, label_column);
}

namespace {

// Writes the open run's frame, if a run is open, and closes it. Pending blank lines stay
// pending.
template <class Charset> void close_run(Filter &f) {
    if (f.run.who == Who::nobody)
        return;
    if (f.run.who == Who::other) {
        write_frame<Charset>(f.run, f.chars, third_person_title<Charset>(f.run.other, f.options),
                             f.out);
    } else {
        const Person &person = f.run.who == Who::sender ? f.sender : f.recipient;
        write_frame<Charset>(f.run, f.chars, Charset::title(person), f.out);
    }
    f.run.who = Who::nobody;
}

// A line that is not quoted, from text_start on, with its line end. A piece of a line
// holds at most one newline, as its last character.
//
// The usual line is copied as PASS_COPY bytes, a length known to the compiler, into room
// reserved in the output, which keeps only its own bytes: a copy of each line's own
// length is a call, and took about 70 instructions a line. In place in the line loop:
// as a call, 1 to 2 % more instructions (27.9 M on 5 MB against 27.6 M, -u 35.2 M
// against 34.7 M).
constexpr int PASS_COPY = 96;
static_assert(PIECE_MAX + PASS_COPY <= LINE_ROOM + 1, "a usual line's copy stays in the line");
[[gnu::always_inline]] inline void pass_through(const Line &line, int text_start, TextOut *out) {
    int n = line.len - text_start;
    const unsigned char *text = slice(line.bytes, text_start, n);
    bool ended = n > 0 && line.bytes[static_cast<std::size_t>(line.len - 1)] == '\n';
    int k = ended ? n - 1 : n;
    if (ended && k <= PASS_COPY && text_start <= PIECE_MAX) {
        unsigned char *p = text_out_reserve(out, PASS_COPY + 2);
        std::memcpy(p, slice(line.bytes, text_start, PASS_COPY), PASS_COPY);
        text_out_end_line(out, static_cast<std::size_t>(k));
        return;
    }
    text_out_raw(out, text, static_cast<std::size_t>(k));
    if (ended)
        text_out_newline(out);
}

// A body line: the open run goes on with it, or ends; a quoted line that does not go on
// in it starts a run of its own, and a line that is not quoted is written. In place by
// force: under -u the compiler made it a call, and -u took 8 % more instructions on the
// benchmark reply (36.1 M on 5 MB against 33.5 M).
template <class Charset> [[gnu::always_inline]] inline void body_line(Filter &f, const Line &line) {
    Markers markers =
        read_markers<Charset>(line, f.sender, f.recipient, f.prev_depth, f.options.other_readers);
    f.prev_depth = markers.depth;
    if (!goes_on<Charset>(f.run, markers, line)) {
        close_run<Charset>(f);
        write_blank_lines(f.run, f.out);
        if (markers.who == Who::nobody) {
            pass_through(line, markers.text_start, f.out);
            return;
        }
        start_run<Charset>(f.run, markers, line, f.options);
    }
    add_line<Charset>(f.run, line, markers.text_start);
}

// With -a, an attribution line names both persons, as a From and a To line do, and ends
// an open run as they do; true when it is one of the forms that are dropped.
template <class Charset> bool attribution_line(Filter &f, const Line &line) {
    Attribution a = read_attribution<Charset>(line.bytes.data(), line.len, f.after_break);
    if (a.form == AttributionForm::none)
        return false;
    close_run<Charset>(f);
    f.sender =
        attributed_person(line.bytes.data() + a.sender.start, a.sender.length, f.options, f.sender);
    f.recipient = attributed_person(line.bytes.data() + a.recipient.start, a.recipient.length,
                                    f.options, f.recipient);
    return a.form == AttributionForm::dropped;
}

// The line loop, built for code page 437 and for UTF-8 (-u) apart, so that the usual
// way reads its pieces and markers in bytes with no test of -u.
template <class Charset> void filter_lines(Filter &f) {
    const Options &options = f.options;
    Line line;
    // A write error ends the pass: the rest of the message would be read for nothing (and
    // an endless one for ever).
    while (!f.out->error) {
        line.len = Charset::read_piece(f.tail, f.in, line);
        if (line.len == 0)
            break;
        int found = classify(line, options.label_column);
        // A header line ends an open run the way the end of the file does, so the run
        // keeps the title it had before a From or To line changes it.
        if (found & (LINE_HEADER | LINE_CLOSING | LINE_FROM | LINE_TO))
            close_run<Charset>(f);
        if (found & LINE_FROM)
            f.sender = take_name(line, options, f.sender);
        if (found & LINE_TO)
            f.recipient = take_name(line, options, f.recipient);
        if (found & LINE_BLANK)
            ++f.run.blank_lines;
        bool dropped = false;
        if (found == 0 && options.other_readers)
            dropped = attribution_line<Charset>(f, line);
        if (found == 0 && !dropped)
            body_line<Charset>(f, line);
        f.after_break = found != 0 || dropped;
    }
    // Pending blank lines at the end are dropped.
    close_run<Charset>(f);
}

} // namespace

int store_size(const Options &options) {
    return options.utf8 ? UTF8_STORE_SIZE : STORE_SIZE;
}

bool filter_text(const Options &options, unsigned char *store, TextIn *in, TextOut *out,
                 const KnownPersons *known) {
    Filter f;
    f.options = options;
    f.sender.title = f.recipient.title = options.style.title;
    if (known != nullptr) {
        f.sender = known->sender;
        f.recipient = known->recipient;
    }
    f.run.store = store;
    f.in = in;
    f.out = out;
    // With -a the lines end as the message's first line ends: other readers write line
    // feeds alone and read a carriage return back as a character of the line. Taken before
    // the first line is read, since a frame can be written before a long first line's
    // newline is.
    if (options.other_readers)
        text_out_line_end(out, text_in_first_line_end(in));
    if (options.utf8) {
        f.chars = frame_chars<Utf8>(options.style);
        filter_lines<Utf8>(f);
    } else {
        f.chars = frame_chars<Cp437>(options.style);
        filter_lines<Cp437>(f);
    }
    return !f.in->error;
}

bool filter_memory(const Options &options, const unsigned char *data, std::size_t size,
                   std::string *out, const KnownPersons *known) {
    static std::array<unsigned char, UTF8_STORE_SIZE> store;
    static_assert(UTF8_STORE_SIZE >= STORE_SIZE, "either store fits");
    static TextIn in;
    static TextOut sink;
    text_in_memory(&in, data, size);
    text_out_memory(&sink, out);
    bool ok = filter_text(options, store.data(), &in, &sink, known);
    text_out_finish(&sink);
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
int filter_standard_streams(const Options &options, unsigned char *store) {
    os_binary_standard_streams();
    // The streams' buffers are fixed; static storage keeps them off the stack.
    static TextIn in;
    static TextOut out;
    text_in_fd(&in, STANDARD_INPUT);
    text_out_attach(&out, STANDARD_OUTPUT);
    long long input_size = os_size_of_open(STANDARD_INPUT); // a file given as standard input
    if (input_size > 0)
        text_out_expect(&out, static_cast<std::uint64_t>(input_size));
    bool read_ok = filter_text(options, store, &in, &out);
    text_in_close(&in);
    bool write_ok = text_out_finish(&out);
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
    Options options;
    Asked asked = examine_options(options, argc, argv, stderr, SLASH_STARTS_PATHS);
    if (asked != Asked::rewrite)
        return answer(asked);

    int size = store_size(options);
    std::unique_ptr<unsigned char[]> store(
        new (std::nothrow) unsigned char[static_cast<std::size_t>(size)]);
    if (!store) {
        std::fprintf(stderr, "\nError: unable to allocate %d contiguos bytes memory\n", size);
        return 2;
    }
    if (options.packet) {
        if (is_filter_argument(argv[argc - 1])) {
            std::fputs("\nError: -p rewrites a reply packet file, not standard input\n", stderr);
            return 1;
        }
        return packet_main(options, argv[argc - 1]);
    }
    if (is_filter_argument(argv[argc - 1]))
        return filter_standard_streams(options, store.get());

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
    // A reply packet rewritten as one text would be destroyed: its messages are framed
    // with -p, one by one.
    if (file_is_packet(name)) {
        std::fprintf(stderr,
                     "\nError: %s is a reply packet (a ZIP archive or a QWK MSG file); "
                     "give -p to frame the replies in it\n",
                     name);
        return STATUS_PACKET_WITHOUT_P;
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
    long long message_size = os_size_of_open(in.fd);
    if (message_size > 0)
        text_out_expect(&out, static_cast<std::uint64_t>(message_size));
    bool read_ok = filter_text(options, store.get(), &in, &out);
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
