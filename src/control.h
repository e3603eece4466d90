// Program control: the command line, the message and work files, the line loop and the
// outcome.
#pragma once

#include "vembra.h"

#include <cstddef>
#include <cstdio>
#include <string>

// What the tests of one line found; a line with none of them is a body line.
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

// Reads the options into f, writing complaints to err. The message file is always the
// last argument; a last argument "-" is standard input and output. slash_paths: '/' also
// begins absolute paths, so a last argument that begins with '/' is a file name, not an
// option.
Asked examine_options(Filter &f, int argc, const char *const *argv, std::FILE *err,
                      bool slash_paths);

// The last argument that stands for standard input and output instead of a file.
bool is_filter_argument(const char *arg);

// The line tests of the line in f.line.
int line_tests(const Filter &f);

// The line loop over f.Old_fp into f.New_fp, with the end-of-input step; it stops at the
// first failed write. False when the message file could not be read to its end.
bool read_message(Filter &f);

// Runs the filter, with the options already in f, over a message held in memory; the
// rewritten text (CR LF line ends) is appended to out. False on a read error.
bool filter_memory(Filter &f, const unsigned char *data, std::size_t size, std::string *out);

// The whole program; returns the exit status.
int vembra_main(int argc, const char *const *argv);
