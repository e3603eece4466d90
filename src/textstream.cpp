// DOS text-mode streams over the operating system's plain byte reads and writes.
#include "textstream.h"

#include "os.h"
#include "reader.h"
#include "writer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr unsigned char CR = 13;
constexpr unsigned char CTRL_Z = 26;

// An input of a megabyte or less never starts the reader thread: the first READER_AFTER
// bytes (2 MiB) are read here, as the writer thread starts past the first 2 MiB written,
// for the same reason (WRITER_AFTER, below): begun past 128 KiB, a 1 MB reply took 3.04
// against 2.75 ms, -u 3.39 against 3.06 (medians of 200 alternating runs). Past them the
// reads, about a third of the line loop's thread's time on a big reply, are the reader's:
// on 50 MB in place on tmpfs, in medians of 40 alternating runs, 55.1 ms against 65.1 ms
// without it (the floor 57.0); against the build before the threads watched
// (handover.h), 55.1 against 68.5 ms, -a 55.0 against 71.3, -u 65.3 against 78.0.
constexpr std::uint64_t READER_AFTER = std::uint64_t{2} << 20;
// Nor does a file of less than READER_FILE bytes: the thread first runs about 0.6 ms
// after it is started here, under a hypervisor, and the first buffer is waited for. In
// place on tmpfs, medians of 60 alternating runs, with the reader against without: 2 MB
// 5.53 against 5.01 ms, 2.5 MB 6.27 against 5.86, 3 MB 7.21 against 6.73; 4 MB 7.37
// against 7.44, 5 MB 8.73 against 9.01 (-u alike).
constexpr long long READER_FILE = 4LL << 20;

void start_reader(TextIn *in) {
    in->reader_tried = true;
    // Called when the bytes at hand are all read, so buf can be the ring's first buffer.
    // Only a plain file has a size.
    if (os_size_of_open(in->fd) >= READER_FILE)
        in->reader = reader_start(in->fd, in->buf.data(), in->buf.size());
}

bool refill(TextIn *in) {
    if (in->at_end || in->fd < 0) {
        in->at_end = true;
        return false;
    }
    if (!in->reader_tried && in->read >= READER_AFTER)
        start_reader(in);
    long got = 0;
    const unsigned char *bytes = nullptr;
    if (in->reader != nullptr) {
        bytes = reader_next(in->reader, &got);
    } else {
        bytes = in->buf.data();
        got = os_read(in->fd, in->buf.data(), in->buf.size());
    }
    if (got <= 0) {
        in->error = got < 0;
        in->at_end = true;
        return false;
    }
    in->read += static_cast<std::uint64_t>(got);
    in->next = bytes;
    in->end = bytes + got;
    return true;
}

// Text mode reads three bytes specially: the newline ends a line, a carriage return is
// dropped and Ctrl-Z ends the file. All three are below 27. The general way copies a
// line sixteen bytes at a time where the vector unit is there (this scan and the quick
// way below make the benchmark 30 to 70 % faster than a byte-at-a-time reader),
// otherwise eight (the portable way, for builds without SSE2), and a
// word test finds the first byte below 27 among the eight; only when that byte is
// another control byte (a tab, a zero) does the scan go on past it.
bool is_special(unsigned char c) {
    return c == '\n' || c == CR || c == CTRL_Z;
}

constexpr std::uint64_t ONES = 0x0101010101010101u;

// The eight bytes at p, the first in the lowest byte whatever the machine's byte order
// (compilers make this one load where that order is the machine's).
std::uint64_t load_word(const unsigned char *p) {
    return std::uint64_t{p[0]} | std::uint64_t{p[1]} << 8 | std::uint64_t{p[2]} << 16 |
           std::uint64_t{p[3]} << 24 | std::uint64_t{p[4]} << 32 | std::uint64_t{p[5]} << 40 |
           std::uint64_t{p[6]} << 48 | std::uint64_t{p[7]} << 56;
}

// The position of the first byte below 27 in w, or 8 for none. A byte's top bit in
// (w - 27 * ONES) & ~w marks it as below 27 exactly as long as no byte before it is:
// a borrow only runs toward the later bytes, so the lowest mark is always true.
int first_below_27(std::uint64_t w) {
    std::uint64_t marks = (w - ONES * 27) & ~w & (ONES * 0x80);
    if (marks == 0)
        return 8;
    std::uint64_t before = ((marks & (~marks + 1)) - 1) >> 7; // the bytes before it, all ones
    return static_cast<int>(((before & ONES) * ONES) >> 56);  // counted
}

// Copies from src to dst up to the first special byte or n bytes; returns the count.
std::size_t copy_plain(unsigned char *dst, const unsigned char *src, std::size_t n) {
    std::size_t i = 0;
#if defined(__SSE2__)
    // Where the compiler offers the 16-byte vector unit, sixteen bytes at a time.
    const __m128i newline = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8(static_cast<char>(CR));
    const __m128i ctrl_z = _mm_set1_epi8(static_cast<char>(CTRL_Z));
    while (i + 16 <= n) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + i), v);
        __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, newline), _mm_cmpeq_epi8(v, cr)),
                                   _mm_cmpeq_epi8(v, ctrl_z));
        unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
        if (mask != 0)
            return i + static_cast<std::size_t>(__builtin_ctz(mask));
        i += 16;
    }
#endif
    while (i + 8 <= n) {
        std::memcpy(dst + i, src + i, 8);
        int j = first_below_27(load_word(src + i));
        if (j == 8) {
            i += 8;
            continue;
        }
        i += static_cast<std::size_t>(j);
        if (is_special(src[i]))
            return i;
        ++i;
    }
    for (; i < n; ++i) {
        if (is_special(src[i]))
            return i;
        dst[i] = src[i];
    }
    return n;
}

// An output told no length (a pipe's) starts the writer thread only past its first
// WRITER_AFTER bytes (2 MiB), written here; only the output past them is handed over.
// Bytes, not buffers: a frame's room is reserved whole, so that a buffer may be written
// before it is full, and under -u a 1 MB reply's output took 40 of them. A thread's
// start, each hand-over that wakes the other one (about 12 us here, under a hypervisor)
// and its end cost more than the overlap gains on a small output:
// measured in place on tmpfs, alternating, a 1 MB reply (1.4 MB written) took 4.2 ms
// written here against 4.7 ms with the thread begun past 512 KiB or past 64 KiB; a 2 MB
// reply 6.7 ms either way; a 5 MB reply 14.1 ms against 11.9 ms, a 10 MB one 26.5 ms
// against 21.2 ms. With the watch (handover.h) too, begun past 64, 256 or 512 KiB, the
// 1 MB reply with -u took 4.48, 4.52 and 4.54 ms against 4.27 ms (medians of 200
// alternating runs). The ring then adds its 128 KiB to the peak of a big reply alone,
// within the 512 KiB that a 200 MB reply may take above a 1 MB one.
constexpr std::uint64_t WRITER_AFTER = std::uint64_t{2} << 20;
// A message of WRITER_EARLY bytes or more starts the writer before its first line is read
// (text_out_expect), and a smaller one none at all; a stream that is told no length (a
// pipe's) keeps WRITER_AFTER. A new thread first runs 0.1 to 2 ms after it is started
// here, under a hypervisor (os_thread_start), and the stream writes its buffers itself
// until it has, so what a thread begun at once costs a reply that ends first is its
// start, not a wait (writer_finish). Started at once against none, in place on tmpfs
// (the whole run, medians of the ratios of 300 alternating pairs, default / -u / -a):
// 512 KiB 1.09 / 1.06 / 1.09, 768 KiB 1.01 / 1.02 / 1.03, 1 MB 0.99 / 0.95 / 1.00 (in
// a calmer spell 0.96 / 0.90 / 0.95, and bench/run 0.95 / 0.90 / 0.91), 1.25 MiB 0.94 /
// 0.92 / 0.91, 1.5 MiB 0.91 / 0.85 / 0.88. Before threads were begun away from the
// starter's processor, the same 1.25 and 1.5 MB replies took 3.71 against 3.74 ms and
// 5.05 against 4.75, and 2 MiB was the mark.
constexpr std::uint64_t WRITER_EARLY = std::uint64_t{896} << 10;

void start_writer(TextOut *out) {
    // Called when buf is written and empty, so it can be the ring's first buffer.
    out->writer = writer_start(out->fd, out->buf.data(), out->buf.size());
    if (out->writer == nullptr)
        return; // no thread to be had: written here, as before
    // Nothing is handed over yet, so no write can have failed.
    out->data = writer_put(out->writer, nullptr, 0, &out->cap);
}

void flush(TextOut *out) {
    if (out->used == 0)
        return;
    if (!out->error) {
        if (out->writer != nullptr && writer_running(out->writer)) {
            std::size_t cap = 0;
            unsigned char *next = writer_put(out->writer, out->data, out->used, &cap);
            if (next != nullptr) {
                out->data = next;
                out->cap = cap;
            } else {
                out->error = true; // the buffer at hand stays, for the writes now dropped
            }
        } else if (out->fd >= 0) {
            // Written here where there is no writer, and until its thread has begun, in
            // the buffer given out, which stays this stream's: what is handed over later
            // follows it in the file.
            out->error = !os_write_all(out->fd, out->data, out->used);
            out->written += out->used;
            if (!out->error && out->writer == nullptr && out->written >= WRITER_AFTER &&
                !out->writer_chosen)
                start_writer(out);
        } else if (out->mem) {
            out->mem->append(reinterpret_cast<const char *>(out->data), out->used);
        }
    }
    out->used = 0;
}

} // namespace

namespace {

// A reader left running from the stream's last file (one never closed) ends before the
// stream takes another, and the count starts again.
void end_reader(TextIn *in) {
    if (in->reader != nullptr)
        reader_finish(in->reader);
    in->reader = nullptr;
    in->reader_tried = false;
    in->read = 0;
}

} // namespace

void text_in_fd(TextIn *in, int fd) {
    end_reader(in);
    in->fd = fd;
    in->next = in->end = nullptr;
    in->at_end = false;
    in->error = false;
}

bool text_in_open(TextIn *in, const char *name) {
    text_in_fd(in, os_open_read(name));
    return in->fd >= 0;
}

void text_in_memory(TextIn *in, const unsigned char *data, std::size_t size) {
    end_reader(in);
    in->fd = -1;
    in->next = data;
    in->end = data + size;
    in->at_end = false;
    in->error = false;
}

// Any line: what the quick way leaves, and every line where there is no quick way. Kept
// out of line, so that the quick way does not pay for its registers: inlined, it costs
// the benchmark reply about 20 % more CPU time.
[[gnu::noinline]] int text_in_line_slow(TextIn *in, unsigned char *dst, int max) {
    int n = 0;
    while (n < max) {
        if (in->next == in->end && !refill(in))
            break;
        std::size_t room = static_cast<std::size_t>(max - n);
        std::size_t avail = static_cast<std::size_t>(in->end - in->next);
        std::size_t lim = std::min(room, avail);
        std::size_t k = copy_plain(dst + n, in->next, lim);
        n += static_cast<int>(k);
        in->next += k;
        if (k == lim)
            continue;
        unsigned char c = *in->next;
        if (c == '\n') {
            dst[n++] = c;
            ++in->next;
            break;
        }
        if (c == CTRL_Z) {
            // Text mode ends the file at the first Ctrl-Z; nothing after it is read.
            in->at_end = true;
            in->next = in->end = nullptr;
            break;
        }
        // A carriage return is dropped; one before the newline, the usual line end, at once.
        ++in->next;
        if (in->next != in->end && *in->next == '\n') {
            dst[n++] = '\n';
            ++in->next;
            break;
        }
    }
    dst[n] = 0;
    return n;
}

namespace {

// The first newline or Ctrl-Z among the n bytes at p, or n.
std::size_t first_end(const unsigned char *p, std::size_t n) {
    std::size_t i = 0;
    while (i < n && p[i] != '\n' && p[i] != CTRL_Z)
        ++i;
    return i;
}

} // namespace

// Reading ahead fills the buffer from its start, read by read, so it is only done while
// no byte is at hand; a pipe may give a short first line in several reads. A failed read
// ends the file where it failed, as it does for the line reader, and the bytes read before
// it are still read as lines.
LineEnd text_in_first_line_end(TextIn *in) {
    if (in->fd >= 0 && in->next == in->end && !in->at_end) {
        std::size_t have = 0, scanned = 0;
        while (have < in->buf.size()) {
            long got = os_read(in->fd, in->buf.data() + have, in->buf.size() - have);
            if (got <= 0) {
                in->error = got < 0;
                in->at_end = true;
                break;
            }
            have += static_cast<std::size_t>(got);
            scanned += first_end(in->buf.data() + scanned, have - scanned);
            if (scanned < have)
                break;
        }
        in->next = in->buf.data();
        in->end = in->buf.data() + have;
    }
    if (in->next == nullptr)
        return LineEnd::crlf;
    std::size_t n = static_cast<std::size_t>(in->end - in->next);
    std::size_t i = first_end(in->next, n);
    if (i == n || in->next[i] == CTRL_Z)
        return LineEnd::crlf;
    return i > 0 && in->next[i - 1] == CR ? LineEnd::crlf : LineEnd::lf;
}

void text_in_close(TextIn *in) {
    end_reader(in); // it reads through the descriptor
    if (in->fd >= 0)
        os_close(in->fd);
    in->fd = -1;
}

namespace {

void text_out_start(TextOut *out, int fd, std::string *sink) {
    if (out->writer != nullptr)
        std::abort(); // a stream not finished: its thread would be left running
    out->fd = fd;
    out->mem = sink;
    out->used = 0;
    out->error = false;
    out->data = out->buf.data();
    out->cap = out->buf.size();
    out->written = 0;
    out->writer_chosen = false;
    text_out_line_end(out, LineEnd::crlf);
}

} // namespace

void text_out_attach(TextOut *out, int fd) {
    text_out_start(out, fd, nullptr);
}

void text_out_expect(TextOut *out, std::uint64_t bytes) {
    if (out->fd < 0 || out->writer != nullptr || out->used != 0 || out->written != 0)
        return;
    out->writer_chosen = true;
    if (bytes >= WRITER_EARLY)
        start_writer(out);
}

void text_out_memory(TextOut *out, std::string *sink) {
    text_out_start(out, -1, sink);
}

void text_out_line_end(TextOut *out, LineEnd end) {
    out->eol_first = end == LineEnd::lf ? '\n' : CR;
    out->eol_len = end == LineEnd::lf ? 1 : 2;
}

void text_out_raw_slow(TextOut *out, const unsigned char *text, std::size_t n) {
    while (n > 0) {
        if (out->used == out->cap)
            flush(out);
        std::size_t k = std::min(n, out->cap - out->used);
        std::memcpy(out->data + out->used, text, k);
        out->used += k;
        text += k;
        n -= k;
    }
}

unsigned char *text_out_reserve_slow(TextOut *out, std::size_t n) {
    if (n > STREAM_BUFFER)
        std::abort(); // more than the buffer holds
    flush(out);
    return out->data;
}

void text_out_repeat(TextOut *out, unsigned char c, std::uint64_t n) {
    std::size_t width = c == '\n' ? out->eol_len : 1;
    while (n > 0) {
        if (out->cap - out->used < width)
            flush(out);
        std::size_t fit = (out->cap - out->used) / width;
        std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(n, fit));
        unsigned char *p = out->data + out->used;
        if (width == 2) {
            for (std::size_t i = 0; i < k; ++i) {
                p[2 * i] = CR;
                p[2 * i + 1] = '\n';
            }
        } else {
            std::memset(p, c, k);
        }
        out->used += k * width;
        n -= k;
    }
}

bool text_out_finish(TextOut *out) {
    flush(out);
    bool ok = !out->error;
    if (out->writer != nullptr) {
        // Joined before the file is synced, and so before it is closed or renamed; the
        // last buffers' writes are only known once it is.
        ok = writer_finish(out->writer) && ok;
        out->writer = nullptr;
        out->error = !ok;
        out->data = out->buf.data();
        out->cap = out->buf.size();
        out->used = 0;
    }
    if (out->fd >= 0)
        ok = ok && os_sync(out->fd);
    return ok;
}

bool copy_file_bytes(int from, int to) {
    std::array<unsigned char, STREAM_BUFFER> buf;
    for (;;) {
        long got = os_read(from, buf.data(), buf.size());
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        if (!os_write_all(to, buf.data(), static_cast<std::size_t>(got)))
            return false;
    }
}
