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

// Writes into an open file (the work file, taken by os_take_work_file), which stays the
// caller's: text_out_finish does not close it.
void text_out_attach(TextOut *out, int fd);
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
// Writes what is buffered and makes it durable; false when any write failed. The file
// stays open. After a failed write nothing more is written, and the caller may stop at once.
bool text_out_finish(TextOut *out);

// Operating-system services.
extern const bool SLASH_STARTS_PATHS; // '/' begins absolute paths here
constexpr int STANDARD_INPUT = 0;
constexpr int STANDARD_OUTPUT = 1;
// Standard input and output carry the bytes of a message as they are, with no line-end
// translation and no end at Ctrl-Z by the runtime: text mode is vembra's own.
void os_binary_standard_streams();
// Descriptors 0, 1 and 2 that are closed are opened on the null device, so that no file
// the program opens takes their place (the work file as standard output would get the
// success text). They are opened for reading only: writing to a standard stream that was
// closed still fails, as it would have.
void os_open_standard_streams();
int os_open_read(const char *name);                      // never blocks on a FIFO or a device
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

// What a name (through links) or an open file is: only plain files are messages, and a
// directory keeps the outcome it has always had.
enum class FileKind { missing, plain, directory, other };
FileKind os_kind_of_name(const char *name);
FileKind os_kind_of_open(int fd);

// How long a run waits for another run's work file before it gives up.
constexpr int WORK_FILE_WAIT_MS = 10000;

enum class WorkFile {
    taken,     // *fd: the work file, locked against every other run, empty, readable
    not_yours, // the name is not a plain file of one link (of this user): left alone
    in_use,    // another run held it for WORK_FILE_WAIT_MS: left alone
    failed,    // it could neither be opened nor created
};
// Takes the work file name for this run: an existing plain file of its own (made private
// before it is emptied), or a new one created for this run alone. The lock is held until
// the descriptor is closed, which the caller does once the message has been replaced.
WorkFile os_take_work_file(const char *name, int *fd);

enum class Replaced {
    yes,               // target holds the new text
    text_in_work_file, // target is as it was; the name work still denotes the new text
    no,                // target is as it was, and the name work is no longer this run's
};
// Puts the new text of the taken work file work_fd (named work) in place of target,
// keeping target's permission bits. Never leaves target missing or partly written, and
// never renames a file that this run did not write: where the name work no longer
// denotes work_fd, or a rename cannot do it, the text is copied from work_fd into a new
// file beside target that is renamed over it.
Replaced os_replace(int work_fd, const char *work, const char *target);
