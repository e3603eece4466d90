// Operating-system services on Windows: the C runtime's low-level files (binary mode, so
// the text-mode rules above them are vembra's own) and the Windows API for file identity,
// attributes and the replacing rename.
#include "os.h"
#include "textstream.h"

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
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <string>
#include <sys/stat.h>
#include <vector>

// '/' begins options here, in every argument; paths begin with a drive, '\' or a name.
const bool SLASH_STARTS_PATHS = false;

// The runtime would otherwise expand wildcards in the arguments, so that "*.MSG" named
// whichever files happened to match instead of the one file the user typed. (A setting
// the runtime reads before main, fixed when the program is linked: no start-up code.)
extern "C" int _dowildcard;
int _dowildcard = 0;

namespace {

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
    // The runtime hands out a descriptor's handle as an integer, and a handle is a pointer
    // type: there is no other way from the one to the other.
    return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); // NOLINT(performance-no-int-to-ptr)
}

} // namespace

void os_start() {
    // The runtime keeps descriptors 0, 1 and 2 for the standard streams even where the
    // process was given none, so no file opened later takes their place, and a write to a
    // stream that has no handle fails. Standard output and standard error are text
    // streams with the system's CR LF line ends, whatever mode the runtime started them in.
    _setmode(_fileno(stdout), _O_TEXT);
    _setmode(_fileno(stderr), _O_TEXT);
}

int os_open_read(const char *name) {
    return _open(name, _O_RDONLY | _O_BINARY | _O_NOINHERIT);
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

long long os_seek(int fd, long long offset, SeekFrom from) {
    int whence = from == SeekFrom::start ? SEEK_SET : from == SeekFrom::end ? SEEK_END : SEEK_CUR;
    return static_cast<long long>(_lseeki64(fd, offset, whence));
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

// A disk file or directory; a device (NUL, CON, COM1) or a pipe is something else.
FileKind kind_of(HANDLE h) {
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info))
        return FileKind::other;
    return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileKind::directory
                                                                   : FileKind::plain;
}

} // namespace

FileKind os_kind_of_name(const char *name) {
    // No access is asked for, so that opening a device does nothing to it.
    HANDLE h = CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return FileKind::missing;
    FileKind kind = kind_of(h);
    CloseHandle(h);
    return kind;
}

FileKind os_kind_of_open(int fd) {
    HANDLE h = handle_of(fd);
    return h == INVALID_HANDLE_VALUE ? FileKind::other : kind_of(h);
}

namespace {

// The work file is opened without write or delete sharing: while one run has it open, no
// other run can open it to write, nor rename or remove it. That is the lock; the run's
// own handle may rename it and mark it for removal (DELETE access).
constexpr DWORD WORK_ACCESS = GENERIC_READ | GENERIC_WRITE | DELETE;
constexpr DWORD WORK_SHARING = FILE_SHARE_READ;

// A file that is removed once its last handle closes (the work file of a run that copied
// it beside its message) cannot be opened, and cannot be looked at either, for that
// moment; a directory or a read-only file can be looked at.
bool being_removed(const char *name) {
    return GetFileAttributesA(name) == INVALID_FILE_ATTRIBUTES &&
           GetLastError() == ERROR_ACCESS_DENIED;
}

} // namespace

WorkFile os_take_work_file(const char *name, int *taken) {
    const ULONGLONG deadline = GetTickCount64() + WORK_FILE_WAIT_MS;
    DWORD pause = 1;
    for (;;) {
        // A reparse point (a symbolic link, a junction) is opened itself, never followed.
        HANDLE h = CreateFileA(name, WORK_ACCESS, WORK_SHARING, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_NOT_FOUND) {
            h = CreateFileA(name, WORK_ACCESS, WORK_SHARING, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
            DWORD why = GetLastError();
            if (h == INVALID_HANDLE_VALUE &&
                (why == ERROR_FILE_EXISTS || why == ERROR_ALREADY_EXISTS))
                continue; // another run made it first
        }
        if (h == INVALID_HANDLE_VALUE) {
            DWORD why = GetLastError();
            if (why != ERROR_SHARING_VIOLATION &&
                !(why == ERROR_ACCESS_DENIED && being_removed(name)))
                return WorkFile::failed;
            if (GetTickCount64() >= deadline)
                return WorkFile::in_use;
            // Short pauses first, since most runs take milliseconds.
            Sleep(pause);
            pause = pause < 32 ? pause * 2 : 32;
            continue;
        }
        BY_HANDLE_FILE_INFORMATION info;
        bool plain = GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info) &&
                     (info.dwFileAttributes &
                      (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
                     info.nNumberOfLinks == 1;
        if (!plain) {
            CloseHandle(h);
            return WorkFile::not_yours;
        }
        if (!SetEndOfFile(h)) { // the file position is 0: it is emptied
            CloseHandle(h);
            return WorkFile::failed;
        }
        int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY);
        if (fd < 0) {
            CloseHandle(h);
            return WorkFile::failed;
        }
        *taken = fd;
        return WorkFile::taken;
    }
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

// The open file h renamed over target in one step. The name need not be looked at: the
// handle is the file this run wrote. Fails across volumes.
bool rename_open_file(HANDLE h, const char *target) {
    int n = MultiByteToWideChar(CP_ACP, 0, target, -1, nullptr, 0);
    if (n <= 0)
        return false;
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, target, -1, wide.data(), n);
    DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (size == 0)
        return false;
    std::wstring full(size, L'\0');
    size = GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
    if (size == 0 || size >= full.size())
        return false;
    full.resize(size);
    std::size_t name_bytes = full.size() * sizeof(wchar_t);
    std::vector<unsigned char> block(sizeof(FILE_RENAME_INFO) + name_bytes);
    FILE_RENAME_INFO *info = reinterpret_cast<FILE_RENAME_INFO *>(block.data());
    info->ReplaceIfExists = TRUE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(name_bytes);
    std::memcpy(info->FileName, full.data(), name_bytes);
    if (!SetFileInformationByHandle(h, FileRenameInfo, info, static_cast<DWORD>(block.size())))
        return false;
    FlushFileBuffers(h);
    return true;
}

// Where the work file cannot be renamed (the target lies on another volume), its text is
// copied into a new file beside the target, made durable, and renamed over the target;
// the work file is then removed once its handle closes.
bool replace_by_copy(int work_fd, const char *target) {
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
    bool ok = _lseeki64(work_fd, 0, SEEK_SET) == 0 && copy_file_bytes(work_fd, to);
    ok = ok && os_sync(to);
    ok = os_close(to) && ok;
    ok = ok && replacing_rename(temp.c_str(), target);
    if (!ok) {
        DeleteFileA(temp.c_str());
        return false;
    }
    FILE_DISPOSITION_INFO gone;
    gone.DeleteFile = TRUE;
    SetFileInformationByHandle(handle_of(work_fd), FileDispositionInfo, &gone, sizeof gone);
    return true;
}

} // namespace

Replaced os_replace(int work_fd, const char *work, const char *target) {
    (void)work; // the handle is the work file: no other file can have taken its name
    DWORD old_attributes = GetFileAttributesA(target);
    if (old_attributes != INVALID_FILE_ATTRIBUTES &&
        (old_attributes & FILE_ATTRIBUTE_READONLY) != 0)
        return Replaced::text_in_work_file; // the user has said this file is not to be changed

    bool done = rename_open_file(handle_of(work_fd), target) || replace_by_copy(work_fd, target);
    if (!done)
        return Replaced::text_in_work_file;
    if (old_attributes != INVALID_FILE_ATTRIBUTES && (old_attributes & KEPT_ATTRIBUTES) != 0) {
        DWORD now = GetFileAttributesA(target);
        if (now != INVALID_FILE_ATTRIBUTES)
            SetFileAttributesA(target,
                               (now & ~FILE_ATTRIBUTE_NORMAL) | (old_attributes & KEPT_ATTRIBUTES));
    }
    return Replaced::yes;
}

void os_discard_work_file(int work_fd, const char *work) {
    (void)work; // the handle is the work file, and has DELETE access
    FILE_DISPOSITION_INFO gone;
    gone.DeleteFile = TRUE;
    SetFileInformationByHandle(handle_of(work_fd), FileDispositionInfo, &gone, sizeof gone);
    _close(work_fd);
}

std::string os_path_beside(const char *path, const char *name) {
    return directory_prefix(path) + name;
}

void os_binary_standard_streams() {
    // The runtime starts standard input in text mode (it would drop the carriage returns
    // and end at Ctrl-Z itself) and standard output was put in text mode by os_start (it would
    // write each CR LF as CR CR LF).
    _setmode(STANDARD_INPUT, _O_BINARY);
    _setmode(STANDARD_OUTPUT, _O_BINARY);
}
