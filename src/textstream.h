// DOS text-mode streams, the same code on every system.
//
// Reading in text mode drops every carriage return (byte 13) and ends the file at the
// first Ctrl-Z (byte 26); writing turns each newline into carriage return + line feed,
// or, when asked (for a message whose lines end so), keeps it a line feed alone.
// The streams buffer a fixed amount, so memory does not grow with the file. They reach
// files only through the OS services of os.h.
//
// The line reader has a 16-byte vector way where the compiler targets SSE2 (every x86-64
// build), and the portable word-at-a-time way elsewhere; which one is built depends on
// the instruction set, not on the operating system, so it lives here and not behind the
// OS services.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

struct Reader;
struct Writer;
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

constexpr std::size_t STREAM_BUFFER = std::size_t{64} * 1024;

// How lines end: carriage return + line feed, as text mode writes them, or line feed alone.
enum class LineEnd { crlf, lf };

struct TextIn {
    int fd = -1;                         // -1 when reading from memory
    const unsigned char *next = nullptr; // next unread byte
    const unsigned char *end = nullptr;  // end of the bytes at hand
    bool at_end = false;                 // nothing more to read, or Ctrl-Z seen
    bool error = false;                  // a read failed
    // Once a plain file's input is big, the bytes at hand are a buffer of the reader
    // thread's ring (reader.h), which reads the next one while these are read.
    Reader *reader = nullptr;
    bool reader_tried = false;
    std::uint64_t read = 0; // bytes read so far without the reader
    std::array<unsigned char, STREAM_BUFFER> buf;
};

struct TextOut {
    int fd = -1;                // -1 when writing to memory
    std::string *mem = nullptr; // the memory sink, when fd is -1
    std::size_t used = 0;       // bytes waiting in buf
    bool error = false;         // a write failed; later writes are dropped
    // The line end: its first byte (a carriage return, or the line feed of a line feed
    // alone) and its length, 2 or 1; a line end is always written as both bytes and
    // counted as eol_len, so that writing one takes no test.
    unsigned char eol_first = 13;
    std::size_t eol_len = 2;
    // The buffer being filled, of cap bytes: buf, or once the output is big, a buffer of
    // the writer thread's ring (writer.h), which writes each one while the next is filled.
    unsigned char *data = nullptr;
    std::size_t cap = 0;
    Writer *writer = nullptr;
    std::uint64_t written = 0;  // bytes written so far without the writer
    bool writer_chosen = false; // text_out_expect chose: the count above starts none
    std::array<unsigned char, STREAM_BUFFER> buf;
};

bool text_in_open(TextIn *in, const char *name);
void text_in_fd(TextIn *in, int fd); // a file already open, such as standard input
void text_in_memory(TextIn *in, const unsigned char *data, std::size_t size);
// Reads at most max characters into dst and stops after the first newline; dst[count] is
// set to 0. Returns the count, 0 at the end of the file or after a read error. The quick
// way is inline, in the line loop: as a call it took 4.5 % more instructions on the
// benchmark reply (35.2 M on 5 MB against 33.6 M; -a 49.1 M against 47.7 M), though -u,
// whose piece reader has it in place too, takes 1.6 % more (42.6 M against 43.3 M).
int text_in_line_slow(TextIn *in, unsigned char *dst, int max);
#if defined(__SSE2__)
namespace text_quick {
constexpr unsigned char CR = 13;
constexpr unsigned char CTRL_Z = 26;
// The usual line, whole in the buffer and ended by a newline or CR LF within its first 80
// characters, read the short way: its first 80 bytes are copied and tested sixteen at a
// time, all of them, so that where the line ends costs no guess. The test is for any
// byte below 27 (one comparison for the three special bytes); the first such byte must
// be the line end. Returns the count, or -1 for the general way (a line at the end of
// the buffer, a long line, a tab or other control byte, a lone carriage return, Ctrl-Z,
// or a piece shorter than 80).
constexpr int QUICK = 80;

inline unsigned controls(const unsigned char *p, unsigned char *dst) {
    const __m128i highest = _mm_set1_epi8(static_cast<char>(CTRL_Z));
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst), v);
    __m128i below = _mm_cmpeq_epi8(_mm_min_epu8(v, highest), v);
    return static_cast<unsigned>(_mm_movemask_epi8(below));
}

inline int quick_line(TextIn *in, unsigned char *dst, int max) {
    const unsigned char *p = in->next;
    if (max < QUICK || in->end - p < QUICK + 1)
        return -1;
    std::uint64_t low = std::uint64_t{controls(p, dst)} |
                        std::uint64_t{controls(p + 16, dst + 16)} << 16 |
                        std::uint64_t{controls(p + 32, dst + 32)} << 32 |
                        std::uint64_t{controls(p + 48, dst + 48)} << 48;
    // The fifth block is tested for every line, though most lines end within the first
    // four, and the block that holds the line end is taken by a select, not a branch:
    // whether a line of text ends before its 64th byte is a guess the processor often
    // loses. About 15 instructions a line more, but with the branch the line pass over
    // the 1 MB benchmark reply took 7 % longer (-a 4 %, -u the same), timed once in a
    // fresh process.
    unsigned high = controls(p + 64, dst + 64);
    std::uint64_t none = std::uint64_t{0} - std::uint64_t{low == 0}; // all ones, or 0
    std::uint64_t ends = low | (std::uint64_t{high} & none);
    int base = static_cast<int>(none & 64);
    if (ends == 0)
        return -1;
    int k = base + __builtin_ctzll(ends); // k < 80: p[k + 1] is at hand
    // Both bytes are read at once, not the second after the first: CR LF, or a newline.
    unsigned char first = p[k], second = p[k + 1];
    bool crlf = first == CR && second == '\n';
    if (!crlf && first != '\n')
        return -1;
    int skip = crlf ? 1 : 0; // the carriage return of CR LF is dropped
    dst[k] = '\n';
    dst[k + 1] = 0;
    in->next = p + k + 1 + skip;
    return k + 1;
}
} // namespace text_quick
#endif
inline int text_in_line(TextIn *in, unsigned char *dst, int max) {
#if defined(__SSE2__)
    int quick = text_quick::quick_line(in, dst, max);
    if (quick >= 0)
        return quick;
#endif
    return text_in_line_slow(in, dst, max);
}
// How the file's first line ends, as its bytes have it (text mode drops the carriage
// returns the lines would tell it by): lf when the byte before its newline is no carriage
// return, crlf when it is, and also when there is no newline before the end of the file or
// a Ctrl-Z. Asked before the first line is read: it reads ahead until the bytes at hand
// hold that newline, the end of the file, or the whole buffer; from a file, a first line
// longer than the buffer counts as crlf, since its end is not at hand (a message in memory
// is all at hand).
LineEnd text_in_first_line_end(TextIn *in);
void text_in_close(TextIn *in);

// Writes into an open file (the work file, taken by os_take_work_file), which stays the
// caller's: text_out_finish does not close it.
void text_out_attach(TextOut *out, int fd);
void text_out_memory(TextOut *out, std::string *sink);
// The output is expected to be about bytes long (the size of the message it is made
// from): a big one starts the writer thread at once, and a smaller one none at all,
// rather than past the first 2 MiB written. Called before anything is written to an
// attached stream; an unknown length (a pipe) is not told.
void text_out_expect(TextOut *out, std::uint64_t bytes);
// The line end written from now on; attaching a stream sets crlf.
void text_out_line_end(TextOut *out, LineEnd end);
// Writes c n times; a newline n times is n line ends.
void text_out_repeat(TextOut *out, unsigned char c, std::uint64_t n);
// Writes n bytes as they are, for text known to hold no newline: a newline in it would be
// written bare, not as a line end.
void text_out_raw_slow(TextOut *out, const unsigned char *text, std::size_t n);
inline void text_out_raw(TextOut *out, const unsigned char *text, std::size_t n) {
    if (n <= out->cap - out->used) {
        std::memcpy(out->data + out->used, text, n);
        out->used += n;
    } else {
        text_out_raw_slow(out, text, n);
    }
}
// Building a line in place, for lines written by the thousand (frame rows): room for n
// bytes at the end of the buffer (n at most STREAM_BUFFER), which the caller fills with
// the line's text, no newline in it, and may scribble past within the n bytes; then
// text_out_end_line keeps the first k bytes and ends the line after them.
unsigned char *text_out_reserve_slow(TextOut *out, std::size_t n);
inline unsigned char *text_out_reserve(TextOut *out, std::size_t n) {
    if (n <= out->cap - out->used)
        return out->data + out->used;
    return text_out_reserve_slow(out, n);
}
inline void text_out_end_line(TextOut *out, std::size_t k) {
    if (k + 2 > out->cap - out->used)
        std::abort(); // past the room a reserve can give
    unsigned char *end = out->data + out->used + k;
    end[0] = out->eol_first;
    end[1] = '\n';
    out->used += k + out->eol_len;
}
// Keeps the first k bytes of the n reserved at room (what text_out_reserve gave), for
// lines built there with their line ends (each eol_first, then a line feed, counted as
// eol_len).
inline void text_out_commit(TextOut *out, const unsigned char *room, std::size_t n, std::size_t k) {
    if (room != out->data + out->used || k > n || n > out->cap - out->used)
        std::abort(); // not the room reserved, or past it
    out->used += k;
}
// Writes one line end: carriage return and line feed, or the line feed alone.
inline void text_out_newline(TextOut *out) {
    if (2 <= out->cap - out->used) {
        unsigned char *end = out->data + out->used;
        end[0] = out->eol_first;
        end[1] = '\n';
        out->used += out->eol_len;
    } else {
        const unsigned char eol[2] = {out->eol_first, '\n'};
        text_out_raw_slow(out, eol + 2 - out->eol_len, out->eol_len);
    }
}
// Writes what is buffered and makes it durable; false when any write failed. The file
// stays open. After a failed write nothing more is written, and the caller may stop at once.
bool text_out_finish(TextOut *out);

// Copies what is left of one open file into another, byte for byte (no text mode),
// through os_read and os_write_all; false on any read or write error. The OS services use
// it where a rename cannot replace the message.
bool copy_file_bytes(int from, int to);
