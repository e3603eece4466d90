// Operating-system services on POSIX systems.
#include "platform.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

const bool SLASH_STARTS_PATHS = true;

int os_open_read(const char *name) {
    return ::open(name, O_RDONLY | O_CLOEXEC);
}

int os_create(const char *name) {
    return ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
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

bool os_close(int fd) {
    return ::close(fd) == 0 || errno == EINTR;
}

bool os_same_file(const char *a, const char *b) {
    struct stat sa, sb;
    if (::stat(a, &sa) != 0 || ::stat(b, &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool os_same_open_file(int fd_a, int fd_b) {
    struct stat sa, sb;
    if (::fstat(fd_a, &sa) != 0 || ::fstat(fd_b, &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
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

// Where the work file cannot simply be renamed (the target lies on another file system,
// or the work file is not a plain file of its own), its text is copied into a new file
// beside the target, made durable, and renamed over the target.
bool replace_by_copy(const char *work, const char *target, bool have_mode, mode_t mode) {
    std::string dir = directory_of(target);
    std::string temp = dir + "/.vembra.XXXXXX";
    int to = ::mkstemp(&temp[0]);
    if (to < 0)
        return false;
    int from = ::open(work, O_RDONLY | O_CLOEXEC);
    bool ok = from >= 0 && copy_file_bytes(from, to);
    if (from >= 0)
        ::close(from);
    if (ok && have_mode)
        ok = ::fchmod(to, mode) == 0;
    ok = ok && ::fsync(to) == 0;
    ok = (::close(to) == 0) && ok;
    ok = ok && ::rename(temp.c_str(), target) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    ::unlink(work);
    sync_directory(dir);
    return true;
}

} // namespace

bool os_replace(const char *work, const char *target) {
    struct stat st;
    bool have_mode = ::stat(target, &st) == 0;
    mode_t mode = have_mode ? (st.st_mode & 07777) : 0;

    struct stat ws;
    bool plain = ::lstat(work, &ws) == 0 && S_ISREG(ws.st_mode);
    // The work file takes the message's permission bits before it takes its place. Where
    // it cannot take them (a work file of another owner), a copy of our own goes instead.
    if (plain && (!have_mode || ::chmod(work, mode) == 0)) {
        if (::rename(work, target) == 0) {
            sync_directory(directory_of(target));
            return true;
        }
        // A work file left behind keeps its own bits: a read-only message's bits would
        // keep the next run from writing it.
        if (have_mode)
            ::chmod(work, ws.st_mode & 07777);
    }
    return replace_by_copy(work, target, have_mode, mode);
}

void os_binary_standard_streams() {
    // Every file is a stream of bytes here.
}
