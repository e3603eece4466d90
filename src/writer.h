// The writer of a big output: a second thread that writes it while the first builds what
// follows, through a fixed ring of WRITER_RING buffers of WRITER_BUFFER bytes (the memory
// does not grow with the output). The caller fills one buffer at a time and hands it over
// whole; the thread writes the buffers in turn with os_write_all. Its first failed write
// ends it: nothing after that buffer is written, and the caller learns of it at its next
// hand-over or at the end. The same on every system: the thread and its lock are the
// platform layer's (os.h).
#pragma once

#include <cstddef>

// Three buffers, not four: the same speed within the noise (-a on 50 MB into a file: 0.106 to
// 0.123 s against 0.108 to 0.139 s, alternating), in less memory; two, or four of 64 KiB,
// were slower with -a (0.124 and 0.139 to 0.151 s against 0.111 to 0.123 s). Of 64 KiB:
// before the threads watched for each other (handover.h), three of 64 KiB were slower than
// of 96 (in place, 107 against 94 ms by default, 120 against 116 ms with -a); with the
// watch, and the reader thread, they are as fast (50 MB in place, medians of 40
// alternating runs: 60.6 against 59.8 ms, -a 65.8 against 65.0, -u 69.8 against 70.3),
// and make room for the reader's buffer. The first is the caller's own buffer, which it
// no longer fills itself once the writer runs: the ring adds two buffers, 128 KiB, to the
// memory, and with the reader's 64 KiB the peak of a 200 MB reply stays within 512 KiB of
// a 1 MB reply's (with three of 128 KiB of its own, -u as a filter was 524 KB above, with
// two 504 KB in place; with two of 96 KiB and the reader, -u in place 488 KB).
constexpr std::size_t WRITER_BUFFER = std::size_t{64} * 1024;
constexpr int WRITER_RING = 3;
struct Writer;
// Starts a writer on the open file fd, with the caller's buffer first (first_size bytes,
// free to be filled) as one of the ring's; nullptr where no thread or ring can be had, or
// the process may run on one processor only, and the caller writes the file itself, as
// without the writer.
Writer *writer_start(int fd, unsigned char *first, std::size_t first_size);
// Hands over the first n bytes of full, the buffer the last call gave out (nullptr and 0
// at the first call), and gives out an empty buffer of *cap bytes (the caller's own, or
// one of WRITER_BUFFER), waiting while every other one is still to be written. Returns
// nullptr once a write has failed.
unsigned char *writer_put(Writer *w, const unsigned char *full, std::size_t n, std::size_t *cap);
// Whether the thread has begun. Until it has, the caller writes the buffer given out
// itself and keeps it, rather than hand it over: under a hypervisor a new thread first
// runs 0.1 to 2 ms after it is started here (os_thread_start), and a hand-over before
// that waits for it, once the ring is full.
bool writer_running(const Writer *w);
// Waits until every buffer handed over is written or a write has failed, ends and joins
// the thread, and frees the writer: true when every byte handed over was written. A
// thread that has not begun was handed nothing: it is let go, not waited for, and frees
// the writer itself when it begins and finds the end. Every writer started is finished,
// on every path, before its file is synced, closed or renamed.
bool writer_finish(Writer *w);
