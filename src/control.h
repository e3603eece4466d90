// Program control: the command line, the message and work files, the line loop and the
// outcome.
#pragma once

#include "frames.h"
#include "textstream.h"
#include "utf8.h"
#include "vembra.h"

#include <cstddef>
#include <cstdio>
#include <string>

// The line's class: what the tests of one line found; a line with none of them is a body
// line.
constexpr int LINE_HEADER = 1;  // a separator of '=', or a " BBS: ", "Date: " or "Subj: " label
constexpr int LINE_CLOSING = 2; // the separator of '-' that closes a header block
constexpr int LINE_FROM = 4;    // "From: " label: the sender
constexpr int LINE_TO = 8;      // "  To: " label: the recipient
constexpr int LINE_BLANK = 16;  // nothing but a newline

extern const char *const USAGE_TEXT;
extern const char *const HELP_TEXT;
extern const char *const VERSION_TEXT;

// What the options ask for besides the rewrite: --help or --version, the first of them.
enum class Asked { rewrite, help, version };

// What lives from one line to the next.
struct Filter {
    Options options;
    Person sender;      // From line
    Person recipient;   // To line
    int prev_depth = 0; // the markers of the previous body line
    // The line starts a paragraph: the first line, or one after a blank line, a header
    // line or a dropped attribution line (-a reads the dated attribution forms only there).
    bool after_break = true;
    Run run;
    FrameChars chars; // the frame characters of the style, in the character set
    PieceTail tail;   // under -u, what is read of a line past its piece
    TextIn *in = nullptr;
    TextOut *out = nullptr;
};

// Reads the options, writing complaints to err. The message file is always the
// last argument; a last argument "-" is standard input and output. slash_paths: '/' also
// begins absolute paths, so a last argument that begins with '/' is a file name, not an
// option.
Asked examine_options(Options &options, int argc, const char *const *argv, std::FILE *err,
                      bool slash_paths);

// The last argument that stands for standard input and output instead of a file.
bool is_filter_argument(const char *arg);

// The class of a line whose header labels stand at label_column.
int line_class(const Line &line, int label_column);

// The bytes of the row store the options need: STORE_SIZE, UTF8_STORE_SIZE under -u.
int store_size(const Options &options);

// The two persons known before a message's first line (a reply packet's header fields
// name them): the person quoted, who is the filter's sender, and the other one.
struct KnownPersons {
    Person sender;
    Person recipient;
};

// The line loop from in to out, with the end-of-input step, using the row store (of
// store_size(options) bytes); it stops at the first failed write. With -a it sets out's
// line end to the one of the message's first line. False when the message could not be
// read to its end.
// known, when given, names the persons before the first line; a header or attribution
// line in the text still names them anew.
bool filter_text(const Options &options, unsigned char *store, TextIn *in, TextOut *out,
                 const KnownPersons *known = nullptr);

// The filter over a message held in memory; the rewritten text (CR LF line ends, or with
// -a those of the message's first line) is appended to out. False on a read error.
bool filter_memory(const Options &options, const unsigned char *data, std::size_t size,
                   std::string *out, const KnownPersons *known = nullptr);

// The whole program; returns the exit status.
int vembra_main(int argc, const char *const *argv);
