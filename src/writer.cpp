// The writer of a big output: the ring of buffers and the thread that writes them.
#include "writer.h"

#include "os.h"

#include <cstdlib>
#include <new>

struct Writer {
    int fd = -1;
    OsThread *thread = nullptr;
    // Woken when a buffer is handed over, written, or the end asked for; the two threads
    // wait on it in turn.
    OsMonitor *monitor = nullptr;
    // Guarded by monitor: the buffers handed over and not yet written are ring[head] and
    // the queued - 1 after it; the caller fills the one after those.
    int head = 0;
    int queued = 0;
    bool closing = false;
    bool failed = false;
    std::size_t len[WRITER_RING] = {};
    unsigned char ring[WRITER_RING][WRITER_BUFFER];
};

namespace {

void write_ring(void *arg) {
    Writer *w = static_cast<Writer *>(arg);
    os_lock(w->monitor);
    for (;;) {
        while (w->queued == 0 && !w->closing)
            os_wait(w->monitor);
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
    os_unlock(w->monitor);
}

void free_writer(Writer *w) {
    if (w->monitor != nullptr)
        os_monitor_free(w->monitor);
    delete w;
}

} // namespace

Writer *writer_start(int fd) {
    Writer *w = new (std::nothrow) Writer;
    if (!w)
        return nullptr;
    w->fd = fd;
    w->monitor = os_monitor_new();
    if (w->monitor != nullptr)
        w->thread = os_thread_start(write_ring, w);
    if (w->thread == nullptr) {
        free_writer(w);
        return nullptr;
    }
    return w;
}

unsigned char *writer_put(Writer *w, const unsigned char *full, std::size_t n) {
    os_lock(w->monitor);
    if (full != nullptr && !w->failed) {
        int slot = (w->head + w->queued) % WRITER_RING;
        if (full != w->ring[slot] || n > WRITER_BUFFER)
            std::abort(); // not the buffer given out
        w->len[slot] = n;
        ++w->queued;
        os_wake(w->monitor);
    }
    while (w->queued == WRITER_RING && !w->failed)
        os_wait(w->monitor);
    unsigned char *next = w->failed ? nullptr : w->ring[(w->head + w->queued) % WRITER_RING];
    os_unlock(w->monitor);
    return next;
}

bool writer_finish(Writer *w) {
    os_lock(w->monitor);
    w->closing = true;
    os_wake(w->monitor);
    os_unlock(w->monitor);
    os_thread_join(w->thread);
    bool ok = !w->failed;
    free_writer(w);
    return ok;
}
