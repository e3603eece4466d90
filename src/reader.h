// The reader of a big input: a second thread that reads a plain file ahead while the
// first reads lines from what came before, through a fixed ring of READER_RING buffers
// (the memory does not grow with the input). The caller takes one buffer at a time and
// gives it back at its next call; the thread reads into the others in turn with os_read.
// The same on every system: the thread and its lock are the platform layer's (os.h).
#pragma once

#include <cstddef>

// Two buffers: the caller's own (the stream's) and one more of READER_BUFFER bytes,
// one read while the other's lines are read. Three gave a first version, whose threads
// watched without sleeping, no more within the noise (50 MB in place, medians of 40
// alternating runs: 54.0 against 57.8 ms, -u 67.3 against 66.2 ms), for 64 KiB more.
constexpr std::size_t READER_BUFFER = std::size_t{64} * 1024;
constexpr int READER_RING = 2;
struct Reader;
// Starts a reader of the open plain file fd from where it is, with the caller's buffer
// first (first_size bytes, none of them wanted any more) as one of the ring's; nullptr
// where no thread or ring can be had, or the process may run on fewer than three
// processors (one for each of the line loop, the writer and the reader), and the caller
// reads the file itself, as without the reader. Only a plain file is read ahead: a read
// of it never waits for another program, so the thread can always be ended.
Reader *reader_start(int fd, unsigned char *first, std::size_t first_size);
// Gives back the buffer the last call gave out (none at the first call), and gives out
// the next one read, waiting for it: *got is the count of its bytes, 0 at the end of the
// file, or -1 where the read failed (the thread reads no more after either, and a call
// after that gives nullptr and 0).
const unsigned char *reader_next(Reader *r, long *got);
// Ends the thread, wherever it is (a read under way is waited for), joins it and frees
// the reader. Every reader started is finished before its file is closed.
void reader_finish(Reader *r);
