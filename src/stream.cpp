// DOS text-mode streams over the operating system's plain byte reads and writes.
#include "platform.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr unsigned char CR = 13;
constexpr unsigned char CTRL_Z = 26;

// Called only when next has met end, since a new read overwrites the whole buffer. Once at_end is
// set it stays set, so no read follows an end or a failure; only a negative count also sets error.
// A memory stream has fd -1 and ends here without reading.
bool refill(TextIn *in) {
    if (in->at_end || in->fd < 0) {
        in->at_end = true;
        return false;
    }
    long got = os_read(in->fd, in->buf.data(), in->buf.size());
    if (got <= 0) {
        in->error = got < 0;
        in->at_end = true;
        return false;
    }
    in->next = in->buf.data();
    in->end = in->buf.data() + got;
    return true;
}

// The first carriage return or Ctrl-Z among n bytes, or nullptr.
const unsigned char *find_control(const unsigned char *p, std::size_t n) {
    const void *cr = std::memchr(p, CR, n);
    std::size_t upto =
        cr ? static_cast<std::size_t>(static_cast<const unsigned char *>(cr) - p) : n;
    // Searching only the bytes before the carriage return makes a hit here the earlier of the two:
    // with CR at 3 and Ctrl-Z at 2, the result is 2.
    const void *z = std::memchr(p, CTRL_Z, upto);
    return static_cast<const unsigned char *>(z ? z : cr);
}

void flush(TextOut *out) {
    if (out->used == 0)
        return;
    if (!out->error) {
        if (out->fd >= 0)
            out->error = !os_write_all(out->fd, out->buf.data(), out->used);
        else if (out->mem)
            out->mem->append(reinterpret_cast<const char *>(out->buf.data()), out->used);
    }
    // Emptied even when the write failed or was skipped, so that put_raw finds room again and its
    // loop ends; the error flag stays set for text_out_finish to report.
    out->used = 0;
}

void put_raw(TextOut *out, const unsigned char *p, std::size_t n) {
    while (n > 0) {
        // A buffer filled exactly is flushed only when more bytes come, or by text_out_finish.
        if (out->used == out->buf.size())
            flush(out);
        std::size_t k = std::min(n, out->buf.size() - out->used);
        std::memcpy(out->buf.data() + out->used, p, k);
        out->used += k;
        p += k;
        n -= k;
    }
}

} // namespace

bool text_in_open(TextIn *in, const char *name) {
    in->fd = os_open_read(name);
    // Equal pointers mean nothing is buffered, so the first text_in_line reads.
    in->next = in->end = nullptr;
    in->at_end = false;
    in->error = false;
    return in->fd >= 0;
}

void text_in_memory(TextIn *in, const unsigned char *data, std::size_t size) {
    in->fd = -1;
    in->next = data;
    in->end = data + size;
    in->at_end = false;
    in->error = false;
}

// Needs max + 1 bytes at dst, for the closing zero. A line longer than max comes back in pieces,
// and only the last holds the newline. With max above 0, a return of 0 means the end of the input.
int text_in_line(TextIn *in, unsigned char *dst, int max) {
    int n = 0;
    while (n < max) {
        if (in->next == in->end && !refill(in))
            break;
        std::size_t room = static_cast<std::size_t>(max - n);
        std::size_t avail = static_cast<std::size_t>(in->end - in->next);
        std::size_t lim = std::min(room, avail);
        const void *nl = std::memchr(in->next, '\n', lim);
        std::size_t take =
            nl ? static_cast<std::size_t>(static_cast<const unsigned char *>(nl) - in->next) + 1
               : lim;
        const unsigned char *ctl = find_control(in->next, take);
        if (!ctl) {
            std::memcpy(dst + n, in->next, take);
            n += static_cast<int>(take);
            in->next += take;
            if (nl)
                break;
            // No newline within lim: either dst is full, which ends the loop, or the buffer is
            // used up and the line goes on after a refill.
            continue;
        }
        std::size_t before = static_cast<std::size_t>(ctl - in->next);
        std::memcpy(dst + n, in->next, before);
        n += static_cast<int>(before);
        if (*ctl == CTRL_Z) {
            // Text mode ends the file at the first Ctrl-Z; nothing after it is read.
            in->at_end = true;
            in->next = in->end = nullptr;
            break;
        }
        in->next = ctl + 1; // a carriage return is dropped
    }
    dst[n] = 0;
    return n;
}

void text_in_close(TextIn *in) {
    if (in->fd >= 0)
        os_close(in->fd);
    in->fd = -1;
}

bool text_out_create(TextOut *out, const char *name) {
    out->fd = os_create(name);
    out->mem = nullptr;
    out->used = 0;
    out->error = false;
    return out->fd >= 0;
}

void text_out_memory(TextOut *out, std::string *sink) {
    out->fd = -1;
    out->mem = sink;
    out->used = 0;
    out->error = false;
}

// Each newline goes out as CR and newline, so "a\nb" becomes four bytes. A CR already in the text
// is passed on unchanged.
void text_out_write(TextOut *out, const unsigned char *text, std::size_t n) {
    static const unsigned char crlf[2] = {CR, '\n'};
    while (n > 0) {
        const void *nl = std::memchr(text, '\n', n);
        if (!nl) {
            put_raw(out, text, n);
            return;
        }
        std::size_t k = static_cast<std::size_t>(static_cast<const unsigned char *>(nl) - text);
        put_raw(out, text, k);
        put_raw(out, crlf, 2);
        text += k + 1;
        n -= k + 1;
    }
}

void text_out_repeat(TextOut *out, unsigned char c, std::uint64_t n) {
    std::array<unsigned char, 256> run;
    run.fill(c);
    while (n > 0) {
        // At most 128 bytes a round: 300 goes out as 128, 128 and 44.
        std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(n, run.size() / 2));
        text_out_write(out, run.data(), k);
        n -= k;
    }
}

bool text_out_finish(TextOut *out) {
    flush(out);
    bool ok = !out->error;
    if (out->fd >= 0) {
        // The call stands before ok, so the file is synced and closed even after an earlier
        // failure.
        ok = os_sync(out->fd) && ok;
        ok = os_close(out->fd) && ok;
        out->fd = -1;
    }
    return ok;
}
