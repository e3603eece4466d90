// The platform layer: DOS text-mode streams and the few file services vembra needs.
//
// Reading in text mode drops every carriage return (byte 13) and ends the file at the
// first Ctrl-Z (byte 26); writing turns each newline into carriage return + line feed.
// The streams buffer a fixed amount, so memory does not grow with the file.
//
// The operating-system services behind the streams (os_*) are the only code that differs
// between systems; everything above them is portable.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

constexpr std::size_t STREAM_BUFFER = 64 * 1024;

// The work file's one spelling: created and renamed under this name, so that on a file
// system that tells letter case apart it is still one file.
constexpr const char *WORK_FILE = "REPLY.tmp";

struct TextIn {
    int fd = -1;                         // -1 when reading from memory
    const unsigned char *next = nullptr; // next unread byte
    const unsigned char *end = nullptr;  // end of the bytes at hand
    bool at_end = false;                 // no byte left, or Ctrl-Z seen
    bool error = false;                  // a read failed
    std::array<unsigned char, STREAM_BUFFER> buf;
};

struct TextOut {
    int fd = -1;                // -1 when writing to memory
    std::string *mem = nullptr; // the memory sink, when fd is -1
    std::size_t used = 0;       // bytes waiting in buf
    bool error = false;         // a write failed; later writes are dropped
    std::array<unsigned char, STREAM_BUFFER> buf;
};

// Streams.
bool text_in_open(TextIn *in, const char *name);
void text_in_fd(TextIn *in, int fd); // a file already open, such as standard input
void text_in_memory(TextIn *in, const unsigned char *data, std::size_t size);
// Reads at most max characters into dst and stops after the first newline; dst[count] is
// set to 0. Returns the count, 0 at the end of the file or after a read error.
int text_in_line(TextIn *in, unsigned char *dst, int max);
void text_in_close(TextIn *in);

bool text_out_create(TextOut *out, const char *name); // created or emptied
void text_out_fd(TextOut *out, int fd); // a file already open, such as standard output
void text_out_memory(TextOut *out, std::string *sink);
void text_out_write(TextOut *out, const unsigned char *text, std::size_t n);
// Writes c n times; a newline n times is n line ends.
void text_out_repeat(TextOut *out, unsigned char c, std::uint64_t n);
// Writes n bytes as they are, for text known to hold no newline: a newline in it would be
// written bare, not as a line end.
void text_out_raw_slow(TextOut *out, const unsigned char *text, std::size_t n);
inline void text_out_raw(TextOut *out, const unsigned char *text, std::size_t n) {
    // Frames are written a few bytes at a time: the common case stays a store or a copy.
    if (n <= out->buf.size() - out->used) {
        std::memcpy(out->buf.data() + out->used, text, n);
        out->used += n;
    } else {
        text_out_raw_slow(out, text, n);
    }
}
// Building a line in place, for lines written by the thousand (frame rows): room for n
// bytes at the end of the buffer (n at most STREAM_BUFFER), which the caller fills with
// the line's text, no newline in it, and may scribble past within the n bytes; then
// text_out_end_line keeps the first k bytes and ends the line after them. Copies of a
// fixed length into that room cost less than copies of each line's own length.
unsigned char *text_out_reserve_slow(TextOut *out, std::size_t n);
inline unsigned char *text_out_reserve(TextOut *out, std::size_t n) {
    if (n <= out->buf.size() - out->used)
        return out->buf.data() + out->used;
    return text_out_reserve_slow(out, n);
}
inline void text_out_end_line(TextOut *out, std::size_t k) {
    if (k + 2 > out->buf.size() - out->used)
        std::abort(); // past the room a reserve can give
    unsigned char *end = out->buf.data() + out->used + k;
    end[0] = 13;
    end[1] = '\n';
    out->used += k + 2;
}
// Writes one line end: carriage return and line feed.
inline void text_out_newline(TextOut *out) {
    static constexpr unsigned char crlf[2] = {13, '\n'};
    text_out_raw(out, crlf, 2);
}
// Writes what is buffered, makes it durable and closes; false when any write failed.
// After a failed write nothing more is written, and the caller may stop at once.
bool text_out_finish(TextOut *out);

// Operating-system services.
extern const bool SLASH_STARTS_PATHS; // '/' begins absolute paths here
constexpr int STANDARD_INPUT = 0;
constexpr int STANDARD_OUTPUT = 1;
// Standard input and output carry the bytes of a message as they are, with no line-end
// translation and no end at Ctrl-Z by the runtime: text mode is vembra's own.
void os_binary_standard_streams();
int os_open_read(const char *name);
int os_create(const char *name);
long os_read(int fd, unsigned char *buf, std::size_t n); // -1 on error, 0 at the end
bool os_write_all(int fd, const unsigned char *buf, std::size_t n);
bool os_sync(int fd);
bool os_close(int fd);
// Copies what is left of one open file into another, through the os_* services; false
// on any read or write error.
bool copy_file_bytes(int from, int to);
// True when both names exist and denote one file (same identity, whatever the spelling).
bool os_same_file(const char *a, const char *b);
// True when both open files are one file.
bool os_same_open_file(int fd_a, int fd_b);
// Puts the closed work file in place of target, keeping target's permission bits. Never
// leaves target missing or partly written: on failure target is as it was and the work
// file still holds the text.
bool os_replace(const char *work, const char *target);
