// The writer of a big output: the ring of buffers and the thread that writes them.
#include "writer.h"

#include "handover.h"
#include "os.h"

#include <atomic>
#include <cstdlib>
#include <new>

struct Writer {
    int fd = -1;
    OsThread *thread = nullptr;
    // Woken when a buffer is handed over, written, or the end asked for; the two threads
    // wait on it in turn.
    OsMonitor *monitor = nullptr;
    // Guarded by monitor: the buffers handed over and not yet written are ring[head] and
    // the queued - 1 after it; the caller fills the one after those. Changed only under
    // the lock; atomic so that a thread may watch them without it (handover.h).
    int head = 0;
    std::atomic<int> queued{0};
    std::atomic<bool> closing{false};
    std::atomic<bool> failed{false};
    std::atomic<bool> running{false}; // set by the thread as it begins
    // Guarded by monitor: the caller finished before the thread began, and left the
    // record to the thread to free.
    bool abandoned = false;
    std::size_t len[WRITER_RING] = {};
    // ring[0] is the caller's buffer; the others are in own.
    unsigned char *ring[WRITER_RING] = {};
    std::size_t size[WRITER_RING] = {};
    unsigned char own[WRITER_RING - 1][WRITER_BUFFER];
};

namespace {

void free_writer(Writer *w) {
    if (w->monitor != nullptr)
        os_monitor_free(w->monitor);
    delete w;
}

void write_ring(void *arg) {
    Writer *w = static_cast<Writer *>(arg);
    w->running.store(true, std::memory_order_release);
    os_lock(w->monitor);
    for (;;) {
        handover_wait(w->monitor, [w] {
            return w->queued.load(std::memory_order_relaxed) == 0 &&
                   !w->closing.load(std::memory_order_relaxed);
        });
        if (w->queued == 0)
            break;
        int slot = w->head;
        std::size_t n = w->len[slot];
        os_unlock(w->monitor);
        bool ok = os_write_all(w->fd, w->ring[slot], n);
        os_lock(w->monitor);
        if (!ok) {
            // The buffers after the one that failed are dropped, as the caller's later
            // writes are once it knows.
            w->failed = true;
            w->queued = 0;
            os_wake(w->monitor);
            break;
        }
        w->head = (slot + 1) % WRITER_RING;
        --w->queued;
        os_wake(w->monitor);
    }
    bool left_to_me = w->abandoned;
    os_unlock(w->monitor);
    if (left_to_me)
        free_writer(w);
}

} // namespace

Writer *writer_start(int fd, unsigned char *first, std::size_t first_size) {
    // On one processor the two threads only take turns, and each hand-over costs a switch
    // (and a watch, one that cannot end early): a 50 MB reply with -a, on one processor,
    // took 103 ms with the thread and 93 ms without, in medians of 20 alternating runs.
    if (os_processors() < 2)
        return nullptr;
    Writer *w = new (std::nothrow) Writer;
    if (!w)
        return nullptr;
    w->fd = fd;
    w->ring[0] = first;
    w->size[0] = first_size;
    for (int i = 1; i < WRITER_RING; ++i) {
        w->ring[i] = w->own[i - 1];
        w->size[i] = WRITER_BUFFER;
    }
    w->monitor = os_monitor_new();
    if (w->monitor != nullptr)
        w->thread = os_thread_start(write_ring, w);
    if (w->thread == nullptr) {
        free_writer(w);
        return nullptr;
    }
    return w;
}

unsigned char *writer_put(Writer *w, const unsigned char *full, std::size_t n, std::size_t *cap) {
    os_lock(w->monitor);
    if (full != nullptr && !w->failed) {
        int slot = (w->head + w->queued) % WRITER_RING;
        if (full != w->ring[slot] || n > w->size[slot])
            std::abort(); // not the buffer given out
        w->len[slot] = n;
        ++w->queued;
        os_wake(w->monitor);
    }
    handover_wait(w->monitor, [w] {
        return w->queued.load(std::memory_order_relaxed) == WRITER_RING &&
               !w->failed.load(std::memory_order_relaxed);
    });
    int slot = (w->head + w->queued) % WRITER_RING;
    unsigned char *next = w->failed ? nullptr : w->ring[slot];
    *cap = w->size[slot];
    os_unlock(w->monitor);
    return next;
}

bool writer_running(const Writer *w) {
    return w->running.load(std::memory_order_acquire);
}

bool writer_finish(Writer *w) {
    os_lock(w->monitor);
    w->closing = true;
    // A thread that has not begun was handed nothing (the stream writes its buffers
    // itself until it has), so there is nothing to wait for: it is let go, and when it
    // begins it finds the end and frees the record. Waited for, a thread begun late kept
    // a 1 MB reply's run that long: here the wake of an idle processor sometimes takes
    // milliseconds.
    if (!w->running.load(std::memory_order_relaxed)) {
        w->abandoned = true;
        OsThread *thread = w->thread;
        os_unlock(w->monitor);
        os_thread_detach(thread);
        return true;
    }
    os_wake(w->monitor);
    os_unlock(w->monitor);
    os_thread_join(w->thread);
    bool ok = !w->failed;
    free_writer(w);
    return ok;
}
