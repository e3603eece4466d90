// Operating-system services on POSIX systems.
#include "os.h"
#include "textstream.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <new>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

const bool SLASH_STARTS_PATHS = true;

void os_start() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free descriptor is fd itself. Where there is no null device (a bare
        // chroot), the root directory holds the place: it can be neither read nor written
        // as a stream.
        int held = ::open("/dev/null", O_RDONLY);
        if (held < 0)
            held = ::open("/", O_RDONLY | O_DIRECTORY);
        if (held >= 0 && held != fd) {
            ::dup2(held, fd);
            ::close(held);
        }
    }
}

int os_open_read(const char *name) {
    // A FIFO without a writer would block the open, and a terminal would become the
    // controlling one; what was opened is checked before it is read.
    return ::open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

long os_read(int fd, unsigned char *buf, std::size_t n) {
    for (;;) {
        ssize_t got = ::read(fd, buf, n);
        if (got >= 0)
            return static_cast<long>(got);
        if (errno != EINTR)
            return -1;
    }
}

bool os_write_all(int fd, const unsigned char *buf, std::size_t n) {
    while (n > 0) {
        ssize_t put = ::write(fd, buf, n);
        if (put < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (put == 0)
            return false;
        buf += put;
        n -= static_cast<std::size_t>(put);
    }
    return true;
}

bool os_sync(int fd) {
    // A file that cannot be synced at all (a pipe, a character device) has nothing to lose.
    return ::fsync(fd) == 0 || errno == EINVAL || errno == EROFS;
}

// A thread's first processor is chosen where the C library can say so at its creation.
#if defined(__linux__) && defined(__GLIBC__)
#define VEMBRA_PLACED_THREADS 1
#else
#define VEMBRA_PLACED_THREADS 0
#endif

struct OsThread {
    pthread_t thread{};
};

struct OsMonitor {
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
};

namespace {

// What a new thread is to run: its own, freed as it begins, so that the record of it can
// be let go (os_thread_detach) before it has.
struct ThreadStart {
    void (*run)(void *) = nullptr;
    void *arg = nullptr;
#if VEMBRA_PLACED_THREADS
    bool placed = false;    // begun away from the starting thread's processor
    cpu_set_t processors{}; // the process's, which it takes back as it begins
#endif
};

void *thread_main(void *arg) {
    ThreadStart *start = static_cast<ThreadStart *>(arg);
    ThreadStart begun = *start;
    delete start;
#if VEMBRA_PLACED_THREADS
    // Where it begins was all the placement was for: from here the system moves it as it
    // moves any thread. Should this fail, it stays on the others, which is no fault.
    if (begun.placed)
        pthread_setaffinity_np(pthread_self(), sizeof begun.processors, &begun.processors);
#endif
    begun.run(begun.arg);
    return nullptr;
}

} // namespace

OsThread *os_thread_start(void (*run)(void *), void *arg) {
    OsThread *t = new (std::nothrow) OsThread;
    ThreadStart *start = new (std::nothrow) ThreadStart;
    if (!t || !start) {
        delete start;
        delete t;
        return nullptr;
    }
    start->run = run;
    start->arg = arg;
    // SIGPIPE and SIGXFSZ are raised by the thread's own writes; the faults, by its code.
    sigset_t all, old;
    sigfillset(&all);
    for (int sig : {SIGPIPE, SIGXFSZ, SIGSEGV, SIGBUS, SIGFPE, SIGILL})
        sigdelset(&all, sig);
    pthread_attr_t attr;
    bool have_attr = pthread_attr_init(&attr) == 0;
#if VEMBRA_PLACED_THREADS
    // Begun on any of the process's processors but this thread's own. Left to the system,
    // a new thread was put on its starter's processor, which the line pass keeps busy, and
    // waited there until another processor took it: a probe that kept its first thread
    // busy saw the new one first run after 2.1 ms (median of 40), and after 145 us begun
    // away. In vembra the wake of an idle processor under this hypervisor stays (a 1 MB
    // reply with the writer begun at once: median 635 against 836 us, 60 runs each), but
    // the replies that start a thread took 3 to 16 % less time (bench/run against the same
    // build without, 60 rounds: 2, 3 and 5 MB 0.90, 0.91 and 0.91; -a 0.84, 0.92 and 0.97;
    // -u 0.90, 0.86 and 0.87).
    if (have_attr && sched_getaffinity(0, sizeof start->processors, &start->processors) == 0) {
        cpu_set_t away = start->processors;
        int here = sched_getcpu();
        if (here >= 0 && here < CPU_SETSIZE)
            CPU_CLR(here, &away);
        start->placed =
            CPU_COUNT(&away) > 0 && pthread_attr_setaffinity_np(&attr, sizeof away, &away) == 0;
    }
#endif
    pthread_sigmask(SIG_SETMASK, &all, &old);
    int made = pthread_create(&t->thread, have_attr ? &attr : nullptr, thread_main, start);
#if VEMBRA_PLACED_THREADS
    if (made != 0 && start->placed) { // the processors refused (changed meanwhile): anywhere
        start->placed = false;
        made = pthread_create(&t->thread, nullptr, thread_main, start);
    }
#endif
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (have_attr)
        pthread_attr_destroy(&attr);
    if (made != 0) {
        delete start;
        delete t;
        return nullptr;
    }
    return t;
}

void os_thread_join(OsThread *thread) {
    pthread_join(thread->thread, nullptr);
    delete thread;
}

void os_thread_detach(OsThread *thread) {
    pthread_detach(thread->thread);
    delete thread;
}

int os_processors() {
#ifdef __linux__
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return std::max(1, CPU_COUNT(&set));
#endif
    // Where the affinity cannot be read (more processors than a set holds), or on a
    // system without it: those online.
    long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 1 ? static_cast<int>(std::min(online, long{INT_MAX})) : 1;
}

OsMonitor *os_monitor_new() {
    return new (std::nothrow) OsMonitor;
}

void os_monitor_free(OsMonitor *monitor) {
    pthread_cond_destroy(&monitor->changed);
    pthread_mutex_destroy(&monitor->lock);
    delete monitor;
}

void os_lock(OsMonitor *monitor) {
    pthread_mutex_lock(&monitor->lock);
}

void os_unlock(OsMonitor *monitor) {
    pthread_mutex_unlock(&monitor->lock);
}

void os_wait(OsMonitor *monitor) {
    pthread_cond_wait(&monitor->changed, &monitor->lock);
}

void os_wake(OsMonitor *monitor) {
    pthread_cond_signal(&monitor->changed);
}

long long os_seek(int fd, long long offset, SeekFrom from) {
    int whence = from == SeekFrom::start ? SEEK_SET : from == SeekFrom::end ? SEEK_END : SEEK_CUR;
    return static_cast<long long>(::lseek(fd, static_cast<off_t>(offset), whence));
}

bool os_close(int fd) {
    return ::close(fd) == 0 || errno == EINTR;
}

namespace {

bool same_identity(const struct stat &a, const struct stat &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

FileKind kind_of(const struct stat &st) {
    if (S_ISREG(st.st_mode))
        return FileKind::plain;
    return S_ISDIR(st.st_mode) ? FileKind::directory : FileKind::other;
}

} // namespace

bool os_same_file(const char *a, const char *b) {
    struct stat sa, sb;
    return ::stat(a, &sa) == 0 && ::stat(b, &sb) == 0 && same_identity(sa, sb);
}

bool os_same_open_file(int fd_a, int fd_b) {
    struct stat sa, sb;
    return ::fstat(fd_a, &sa) == 0 && ::fstat(fd_b, &sb) == 0 && same_identity(sa, sb);
}

FileKind os_kind_of_name(const char *name) {
    struct stat st;
    return ::stat(name, &st) == 0 ? kind_of(st) : FileKind::missing;
}

FileKind os_kind_of_open(int fd) {
    struct stat st;
    return ::fstat(fd, &st) == 0 ? kind_of(st) : FileKind::other;
}

long long os_size_of_open(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    return static_cast<long long>(st.st_size);
}

namespace {

// A plain file of one name, of the user running the program: no other user planted it,
// and nothing but that one file is written through the name.
bool plain_and_yours(const struct stat &st) {
    return S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == ::geteuid();
}

// The name denotes the open file itself (not a link to it), with no other name.
bool names_open_file(const char *name, int fd) {
    struct stat sn, sf;
    return ::lstat(name, &sn) == 0 && ::fstat(fd, &sf) == 0 && same_identity(sn, sf) &&
           plain_and_yours(sf);
}

long long monotonic_ms() {
    struct timespec t;
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

void pause_ms(int ms) {
    struct timespec t = {ms / 1000, static_cast<long>(ms % 1000) * 1000000};
    while (::nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

enum class Opened { file, again, not_yours, failed };

// A work file of one's own that has no write permission: a run ended between giving it a
// read-only message's bits and renaming it. It is made private, and so writable, again,
// through a descriptor of the file that was looked at; true when that was done.
bool made_writable(const char *name, const struct stat &looked_at) {
    if ((looked_at.st_mode & S_IWUSR) != 0)
        return false; // writable already: the open failed for another reason
    int fd = ::open(name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0 && same_identity(st, looked_at) && plain_and_yours(st) &&
              ::fchmod(fd, 0600) == 0;
    ::close(fd);
    return ok;
}

// One attempt at opening the work file: an existing one, looked at before it is opened
// (a FIFO or a device is never opened), or a new one.
Opened open_work_file(const char *name, int *fd) {
    struct stat sn;
    if (::lstat(name, &sn) != 0) {
        if (errno != ENOENT)
            return Opened::failed;
        *fd = ::open(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (*fd >= 0)
            return Opened::file;
        return errno == EEXIST ? Opened::again : Opened::failed; // another run made it first
    }
    if (S_ISDIR(sn.st_mode))
        return Opened::failed; // cannot be opened for writing, as ever
    if (!plain_and_yours(sn))
        return Opened::not_yours;
    // The name may have changed since it was looked at: the open follows no link and
    // waits for no FIFO, and what it opened must be the file looked at.
    *fd = ::open(name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (*fd < 0) {
        bool changed = errno == ENOENT || errno == ELOOP || errno == ENXIO || errno == EISDIR;
        if (errno == EACCES && made_writable(name, sn))
            return Opened::again;
        return changed ? Opened::again : Opened::failed;
    }
    struct stat sf;
    if (::fstat(*fd, &sf) != 0 || !same_identity(sn, sf)) {
        ::close(*fd);
        return Opened::again;
    }
    int flags = ::fcntl(*fd, F_GETFL);
    if (flags != -1)
        ::fcntl(*fd, F_SETFL, flags & ~O_NONBLOCK);
    return Opened::file;
}

} // namespace

WorkFile os_take_work_file(const char *name, int *taken) {
    // Every attempt after the first counts against the one deadline, after a pause: short
    // pauses first, since most runs take milliseconds.
    const long long deadline = monotonic_ms() + WORK_FILE_WAIT_MS;
    int pause = 1;
    for (bool first = true;; first = false) {
        if (!first) {
            if (monotonic_ms() >= deadline)
                return WorkFile::in_use;
            pause_ms(pause);
            pause = std::min(pause * 2, 32);
        }
        int fd = -1;
        Opened opened = open_work_file(name, &fd);
        if (opened == Opened::failed)
            return WorkFile::failed;
        if (opened == Opened::not_yours)
            return WorkFile::not_yours;
        if (opened == Opened::again)
            continue;
        // Another run holds the lock from before it empties the file until its message is
        // replaced. Polled, so that the wait has an end.
        int wait = 1;
        int locked;
        while ((locked = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 &&
               (errno == EWOULDBLOCK || errno == EINTR) && monotonic_ms() < deadline) {
            pause_ms(wait);
            wait = std::min(wait * 2, 32);
        }
        if (locked != 0) {
            bool busy = errno == EWOULDBLOCK || errno == EINTR;
            ::close(fd);
            // A file system without locks cannot keep two runs apart.
            return busy ? WorkFile::in_use : WorkFile::failed;
        }
        // The run that held the lock may have renamed the file over its message, or
        // removed it: then it is that run's message now, and the work file is to be taken
        // again under its name.
        if (!names_open_file(name, fd)) {
            ::close(fd);
            continue;
        }
        // Private before it is emptied, so that no other user reads the message's text
        // in it. (A file system without permission bits has none to change.)
        ::fchmod(fd, 0600);
        if (::ftruncate(fd, 0) != 0) {
            ::close(fd);
            return WorkFile::failed;
        }
        *taken = fd;
        return WorkFile::taken;
    }
}

namespace {

std::string directory_of(const char *path) {
    std::string p(path);
    std::size_t slash = p.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return p.substr(0, slash);
}

// A rename is durable only once the directory that holds the new name is on disk.
void sync_directory(const std::string &dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// The copy beside the target, for the signal handler: its name, and whether a file of
// that name is this run's copy. Fixed, since a handler may not allocate; a longer path
// could not be created anyway.
char copy_name[PATH_MAX + 1];
volatile std::sig_atomic_t copy_exists = 0;
constexpr int CLEANUP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

// Only async-signal-safe calls. The handler was reset to the default on entry, and the
// signal, blocked while the handler runs, ends the program as soon as it returns.
void remove_copy(int sig) {
    if (copy_exists)
        ::unlink(copy_name);
    ::raise(sig);
}

sigset_t cleanup_set() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : CLEANUP_SIGNALS)
        sigaddset(&set, sig);
    return set;
}

// While it lives, SIGINT, SIGTERM and SIGHUP remove the copy before they end the program
// (but for a signal the program was started to ignore); the copy is made and renamed or
// removed with those signals blocked, so that copy_exists is true exactly while the copy
// is there.
class CopyCleanup {
  public:
    CopyCleanup() {
        struct sigaction act;
        std::memset(&act, 0, sizeof act);
        act.sa_handler = remove_copy;
        act.sa_mask = cleanup_set();
        act.sa_flags = static_cast<int>(SA_RESETHAND);
        for (std::size_t i = 0; i < N; ++i) {
            installed_[i] = ::sigaction(CLEANUP_SIGNALS[i], nullptr, &old_[i]) == 0 &&
                            old_[i].sa_handler != SIG_IGN &&
                            ::sigaction(CLEANUP_SIGNALS[i], &act, nullptr) == 0;
        }
    }
    ~CopyCleanup() {
        block();
        copy_exists = 0;
        for (std::size_t i = 0; i < N; ++i)
            if (installed_[i])
                ::sigaction(CLEANUP_SIGNALS[i], &old_[i], nullptr);
        unblock();
    }
    CopyCleanup(const CopyCleanup &) = delete;
    CopyCleanup &operator=(const CopyCleanup &) = delete;

    void block() {
        sigset_t set = cleanup_set();
        ::sigprocmask(SIG_BLOCK, &set, &mask_);
    }
    void unblock() { ::sigprocmask(SIG_SETMASK, &mask_, nullptr); }

  private:
    static constexpr std::size_t N = sizeof CLEANUP_SIGNALS / sizeof CLEANUP_SIGNALS[0];
    struct sigaction old_[N];
    bool installed_[N] = {};
    sigset_t mask_;
};

// The text of the open work file is copied into a new file beside the target, made
// durable, and renamed over the target.
bool replace_by_copy(int work_fd, const char *target, bool have_mode, mode_t mode) {
    std::string dir = directory_of(target);
    std::string temp = dir + "/.vembra.XXXXXX";
    if (temp.size() >= sizeof copy_name)
        return false;
    CopyCleanup cleanup;
    cleanup.block();
    std::memcpy(copy_name, temp.c_str(), temp.size() + 1);
    int to = ::mkstemp(copy_name);
    copy_exists = to >= 0 ? 1 : 0;
    cleanup.unblock();
    if (to < 0)
        return false;
    bool ok = ::lseek(work_fd, 0, SEEK_SET) == 0 && copy_file_bytes(work_fd, to);
    if (ok && have_mode)
        ok = ::fchmod(to, mode) == 0;
    ok = ok && ::fsync(to) == 0;
    ok = (::close(to) == 0) && ok;
    cleanup.block();
    ok = ok && ::rename(copy_name, target) == 0;
    if (!ok)
        ::unlink(copy_name);
    copy_exists = 0;
    cleanup.unblock();
    return ok;
}

} // namespace

Replaced os_replace(int work_fd, const char *work, const char *target) {
    struct stat st;
    bool have_mode = ::stat(target, &st) == 0;
    mode_t mode = have_mode ? (st.st_mode & 07777) : 0;

    // The work file takes the message's permission bits before it takes its place, and
    // is renamed only while its name still denotes it: the name of a file that this run
    // did not write is never renamed over the message.
    if ((!have_mode || ::fchmod(work_fd, mode) == 0) && names_open_file(work, work_fd) &&
        ::rename(work, target) == 0) {
        sync_directory(directory_of(target));
        return Replaced::yes;
    }
    // A work file left behind is private again: a read-only message's bits would also keep
    // the next run from writing it.
    if (have_mode)
        ::fchmod(work_fd, 0600);
    if (replace_by_copy(work_fd, target, have_mode, mode)) {
        if (names_open_file(work, work_fd))
            ::unlink(work);
        sync_directory(directory_of(target));
        return Replaced::yes;
    }
    return names_open_file(work, work_fd) ? Replaced::text_in_work_file : Replaced::no;
}

void os_discard_work_file(int work_fd, const char *work) {
    if (names_open_file(work, work_fd))
        ::unlink(work);
    ::close(work_fd);
}

std::string os_path_beside(const char *path, const char *file) {
    std::string dir = directory_of(path);
    return dir == "/" ? dir + file : dir + "/" + file;
}

void os_binary_standard_streams() {
    // Every file is a stream of bytes here.
}
