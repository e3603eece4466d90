// The reader of a big input: the ring of buffers and the thread that fills them.
#include "reader.h"

#include "handover.h"
#include "os.h"

#include <atomic>
#include <new>

struct Reader {
    int fd = -1;
    OsThread *thread = nullptr;
    // Woken when a buffer is read, given back, or the end asked for.
    OsMonitor *monitor = nullptr;
    // Guarded by monitor: the buffers read and not yet given back are ring[head] and the
    // filled - 1 after it (the first of them may be the caller's); the thread reads into
    // the one after those. Changed only under the lock; atomic so that a thread may watch
    // them without it (handover.h).
    int head = 0;
    bool held = false; // the caller has ring[head]
    std::atomic<int> filled{0};
    std::atomic<bool> closing{false};
    std::atomic<bool> ended{false}; // the thread has read its last
    long got[READER_RING] = {};
    // ring[0] is the caller's buffer; the others are in own.
    unsigned char *ring[READER_RING] = {};
    std::size_t size[READER_RING] = {};
    unsigned char own[READER_RING - 1][READER_BUFFER];
};

namespace {

void read_ring(void *arg) {
    Reader *r = static_cast<Reader *>(arg);
    os_lock(r->monitor);
    for (;;) {
        handover_wait(r->monitor, [r] {
            return r->filled.load(std::memory_order_relaxed) == READER_RING &&
                   !r->closing.load(std::memory_order_relaxed);
        });
        if (r->closing)
            break;
        // The caller never touches this buffer until it is counted as read: the slot
        // stays the same while it gives buffers back (head and filled move together).
        int slot = (r->head + r->filled) % READER_RING;
        os_unlock(r->monitor);
        long got = os_read(r->fd, r->ring[slot], r->size[slot]);
        os_lock(r->monitor);
        r->got[slot] = got;
        ++r->filled;
        os_wake(r->monitor);
        if (got <= 0)
            break; // the end of the file, or a failed read: nothing after it is read
    }
    r->ended = true;
    os_wake(r->monitor);
    os_unlock(r->monitor);
}

void free_reader(Reader *r) {
    if (r->monitor != nullptr)
        os_monitor_free(r->monitor);
    delete r;
}

} // namespace

Reader *reader_start(int fd, unsigned char *first, std::size_t first_size) {
    if (os_processors() < 3)
        return nullptr;
    Reader *r = new (std::nothrow) Reader;
    if (!r)
        return nullptr;
    r->fd = fd;
    r->ring[0] = first;
    r->size[0] = first_size;
    for (int i = 1; i < READER_RING; ++i) {
        r->ring[i] = r->own[i - 1];
        r->size[i] = READER_BUFFER;
    }
    r->monitor = os_monitor_new();
    if (r->monitor != nullptr)
        r->thread = os_thread_start(read_ring, r);
    if (r->thread == nullptr) {
        free_reader(r);
        return nullptr;
    }
    return r;
}

const unsigned char *reader_next(Reader *r, long *got) {
    os_lock(r->monitor);
    if (r->held) {
        r->head = (r->head + 1) % READER_RING;
        --r->filled;
        r->held = false;
        os_wake(r->monitor);
    }
    handover_wait(r->monitor, [r] {
        return r->filled.load(std::memory_order_relaxed) == 0 &&
               !r->ended.load(std::memory_order_relaxed);
    });
    if (r->filled == 0) { // asked again after the end it gave out
        os_unlock(r->monitor);
        *got = 0;
        return nullptr;
    }
    r->held = true;
    *got = r->got[r->head];
    const unsigned char *buffer = r->ring[r->head];
    os_unlock(r->monitor);
    return buffer;
}

void reader_finish(Reader *r) {
    os_lock(r->monitor);
    r->closing = true;
    os_wake(r->monitor);
    os_unlock(r->monitor);
    os_thread_join(r->thread);
    free_reader(r);
}
