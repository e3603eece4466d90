// Hand-overs between two threads that take turns with a ring of buffers (the writer and
// the reader of a big file, writer.h and reader.h): a wait that watches before it sleeps.
#pragma once

#include "os.h"

#include <chrono>

// A thread that finds nothing to do watches for up to HANDOVER_WATCH before it sleeps:
// the two threads take turns about every 60 us here (a buffer filled, a buffer written),
// and a thread put to sleep and woken at nearly every hand-over cost more than it waited,
// under a hypervisor most of all. The writer on 50 MB in place on tmpfs, in medians of 50
// alternating runs: 65.5 ms against 68.7 ms, -a 70.9 against 75.3, -u 76.0 against 79.7
// (the floor 60.0); about 10 context switches a run against 400 to 500, and the same CPU
// time within the noise. A watch of 300 us took more CPU time and no less time.
constexpr std::chrono::microseconds HANDOVER_WATCH{100};

// Waits, monitor held, while waiting() is true: first watching it with the lock let go,
// for up to HANDOVER_WATCH, then asleep on the monitor, woken by the other thread's
// os_wake. waiting() reads what the other thread changes under the lock, and may read it
// without the lock (atomics); it is always tested once more under the lock.
template <class Waiting> void handover_wait(OsMonitor *monitor, Waiting waiting) {
    if (waiting()) {
        os_unlock(monitor);
        const auto end = std::chrono::steady_clock::now() + HANDOVER_WATCH;
        while (waiting() && std::chrono::steady_clock::now() < end) {
        }
        os_lock(monitor);
    }
    while (waiting())
        os_wait(monitor);
}
