// Operating-system services on Windows: the C runtime's low-level files (binary mode, so
// the text-mode rules above them are vembra's own) and the Windows API for file identity,
// attributes and the replacing rename.
#include "platform.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <string>
#include <sys/stat.h>

// '/' begins options here, in every argument; paths begin with a drive, '\' or a name.
const bool SLASH_STARTS_PATHS = false;

// The runtime would otherwise expand wildcards in the arguments, so that "*.MSG" named
// whichever files happened to match instead of the one file the user typed.
extern "C" int _dowildcard;
int _dowildcard = 0;

namespace {

// Standard output and standard error are text streams with the platform's CR LF line
// ends, whatever mode the runtime started them in.
struct TextModeStandardStreams {
    TextModeStandardStreams() {
        _setmode(_fileno(stdout), _O_TEXT);
        _setmode(_fileno(stderr), _O_TEXT);
    }
};
const TextModeStandardStreams text_mode_standard_streams;

// The file's identity: its volume and its index on that volume, the same for every name
// of the file (another letter case, a path through another directory, a hard link, a
// short name).
struct FileId {
    DWORD volume;
    DWORD high;
    DWORD low;
};

bool identity(HANDLE h, FileId *id) {
    BY_HANDLE_FILE_INFORMATION info;
    if (h == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(h, &info))
        return false;
    id->volume = info.dwVolumeSerialNumber;
    id->high = info.nFileIndexHigh;
    id->low = info.nFileIndexLow;
    return true;
}

bool identity_of_name(const char *name, FileId *id) {
    // No access is asked for: only the file's information is read. Directories open too.
    HANDLE h = CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    bool ok = identity(h, id);
    CloseHandle(h);
    return ok;
}

bool same_id(const FileId &a, const FileId &b) {
    return a.volume == b.volume && a.high == b.high && a.low == b.low;
}

HANDLE handle_of(int fd) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

} // namespace

int os_open_read(const char *name) {
    return _open(name, _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}

int os_create(const char *name) {
    return _open(name, _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT,
                 _S_IREAD | _S_IWRITE);
}

long os_read(int fd, unsigned char *buf, std::size_t n) {
    unsigned int want = n > INT_MAX ? INT_MAX : static_cast<unsigned int>(n);
    int got = _read(fd, buf, want);
    return got < 0 ? -1 : static_cast<long>(got);
}

bool os_write_all(int fd, const unsigned char *buf, std::size_t n) {
    while (n > 0) {
        unsigned int want = n > INT_MAX ? INT_MAX : static_cast<unsigned int>(n);
        int put = _write(fd, buf, want);
        if (put <= 0)
            return false;
        buf += put;
        n -= static_cast<std::size_t>(put);
    }
    return true;
}

bool os_sync(int fd) {
    // Only a disk file has anything to make durable; a device or a pipe has nothing to lose.
    if (GetFileType(handle_of(fd)) != FILE_TYPE_DISK)
        return true;
    return _commit(fd) == 0;
}

bool os_close(int fd) {
    return _close(fd) == 0;
}

bool os_same_file(const char *a, const char *b) {
    FileId ia, ib;
    return identity_of_name(a, &ia) && identity_of_name(b, &ib) && same_id(ia, ib);
}

bool os_same_open_file(int fd_a, int fd_b) {
    FileId ia, ib;
    return identity(handle_of(fd_a), &ia) && identity(handle_of(fd_b), &ib) && same_id(ia, ib);
}

namespace {

// The message's attributes that the new text keeps. Archive is left as the new file has
// it (set: the file changed), and a read-only message is never replaced at all.
constexpr DWORD KEPT_ATTRIBUTES =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// The replacing rename: it takes the place of an existing file in one step, and does not
// return before the move is on disk. Without the copy flag it fails across volumes
// instead of writing into the target by halves.
bool replacing_rename(const char *from, const char *to) {
    return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

// The directory part of a path, with its separator: "" for a plain name, "C:" for
// "C:MSG.TXT" (the current directory of drive C).
std::string directory_prefix(const char *path) {
    std::string p(path);
    std::size_t cut = p.find_last_of("\\/:");
    return cut == std::string::npos ? std::string() : p.substr(0, cut + 1);
}

// Where the work file cannot simply be renamed (the target lies on another volume, or
// the work file is a link), its text is copied into a new file beside the target, made
// durable, and renamed over the target.
bool replace_by_copy(const char *work, const char *target) {
    std::string prefix = directory_prefix(target);
    std::string temp;
    int to = -1;
    for (int n = 0; n < 100 && to < 0; ++n) {
        temp = prefix + "vembra-" + std::to_string(GetCurrentProcessId()) + "-" +
               std::to_string(n) + ".tmp";
        to = _open(temp.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                   _S_IREAD | _S_IWRITE);
        if (to < 0 && errno != EEXIST)
            return false;
    }
    if (to < 0)
        return false;
    int from = os_open_read(work);
    bool ok = from >= 0 && copy_file_bytes(from, to);
    if (from >= 0)
        _close(from);
    ok = ok && os_sync(to);
    ok = os_close(to) && ok;
    ok = ok && replacing_rename(temp.c_str(), target);
    if (!ok) {
        DeleteFileA(temp.c_str());
        return false;
    }
    DeleteFileA(work);
    return true;
}

} // namespace

bool os_replace(const char *work, const char *target) {
    DWORD old_attributes = GetFileAttributesA(target);
    if (old_attributes != INVALID_FILE_ATTRIBUTES &&
        (old_attributes & FILE_ATTRIBUTE_READONLY) != 0)
        return false; // the user has said this file is not to be changed

    DWORD work_attributes = GetFileAttributesA(work);
    bool plain = work_attributes != INVALID_FILE_ATTRIBUTES &&
                 (work_attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
    bool done = (plain && replacing_rename(work, target)) || replace_by_copy(work, target);
    if (!done)
        return false;
    if (old_attributes != INVALID_FILE_ATTRIBUTES && (old_attributes & KEPT_ATTRIBUTES) != 0) {
        DWORD now = GetFileAttributesA(target);
        if (now != INVALID_FILE_ATTRIBUTES)
            SetFileAttributesA(target,
                               (now & ~FILE_ATTRIBUTE_NORMAL) | (old_attributes & KEPT_ATTRIBUTES));
    }
    return true;
}

void os_binary_standard_streams() {
    // The runtime starts standard input in text mode (it would drop the carriage returns
    // and end at Ctrl-Z itself) and standard output was put in text mode above (it would
    // write each CR LF as CR CR LF).
    _setmode(STANDARD_INPUT, _O_BINARY);
    _setmode(STANDARD_OUTPUT, _O_BINARY);
}
