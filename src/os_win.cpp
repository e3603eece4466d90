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

#include <aclapi.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <new>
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

// A thread of the system's own (the runtime here has no C++ threads); it writes through
// the runtime's files, whose _write locks each one. A slim lock and a condition variable
// of the system make the monitor.
struct OsThread {
    HANDLE handle = nullptr;
};

struct OsMonitor {
    SRWLOCK lock = SRWLOCK_INIT;
    CONDITION_VARIABLE changed = CONDITION_VARIABLE_INIT;
};

namespace {

// What a new thread is to run: its own, freed as it begins, so that the record of it can
// be let go (os_thread_detach) before it has.
struct ThreadStart {
    void (*run)(void *) = nullptr;
    void *arg = nullptr;
};

DWORD WINAPI thread_main(LPVOID arg) {
    ThreadStart *start = static_cast<ThreadStart *>(arg);
    ThreadStart begun = *start;
    delete start;
    begun.run(begun.arg);
    return 0;
}

} // namespace

OsThread *os_thread_start(void (*run)(void *), void *arg) {
    OsThread *t = new (std::nothrow) OsThread;
    ThreadStart *start = new (std::nothrow) ThreadStart;
    if (t && start) {
        start->run = run;
        start->arg = arg;
        t->handle = CreateThread(nullptr, 0, thread_main, start, 0, nullptr);
        if (t->handle != nullptr)
            return t;
    }
    delete start;
    delete t;
    return nullptr;
}

void os_thread_join(OsThread *thread) {
    WaitForSingleObject(thread->handle, INFINITE);
    CloseHandle(thread->handle);
    delete thread;
}

void os_thread_detach(OsThread *thread) {
    CloseHandle(thread->handle);
    delete thread;
}

int os_processors() {
    DWORD_PTR mine = 0, all = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &mine, &all) && mine != 0) {
        int n = 0;
        for (; mine != 0; mine &= mine - 1)
            ++n;
        return n;
    }
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors > 1 ? static_cast<int>(info.dwNumberOfProcessors) : 1;
}

OsMonitor *os_monitor_new() {
    return new (std::nothrow) OsMonitor;
}

void os_monitor_free(OsMonitor *monitor) {
    delete monitor;
}

void os_lock(OsMonitor *monitor) {
    AcquireSRWLockExclusive(&monitor->lock);
}

void os_unlock(OsMonitor *monitor) {
    ReleaseSRWLockExclusive(&monitor->lock);
}

void os_wait(OsMonitor *monitor) {
    SleepConditionVariableSRW(&monitor->changed, &monitor->lock, INFINITE, 0);
}

void os_wake(OsMonitor *monitor) {
    WakeConditionVariable(&monitor->changed);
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

long long os_size_of_open(int fd) {
    HANDLE h = handle_of(fd);
    LARGE_INTEGER size;
    if (h == INVALID_HANDLE_VALUE || kind_of(h) != FileKind::plain || !GetFileSizeEx(h, &size))
        return -1;
    return static_cast<long long>(size.QuadPart);
}

namespace {

// The work file is opened without write or delete sharing: while one run has it open, no
// other run can open it to write, nor rename or remove it. That is the lock; the run's
// own handle may rename it and mark it for removal (DELETE access).
constexpr DWORD WORK_ACCESS = GENERIC_READ | GENERIC_WRITE | DELETE;
constexpr DWORD WORK_SHARING = FILE_SHARE_READ;
// A look at a file asks for no access to its data, and so conflicts with no run's lock.
constexpr DWORD LOOK_SHARING = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// The longest path whose final form is compared, in UTF-16 units (the system's own limit
// for the long "\\?\" form).
constexpr DWORD PATH_UNITS = 32768;
// Room for the user's SID in the token's answer (TOKEN_USER, TOKEN_OWNER and the SID).
constexpr DWORD TOKEN_BYTES = 512;

// A file that is removed once its last handle closes (the work file of a run that copied
// it beside its message) cannot be opened, and cannot be looked at either, for that
// moment; a directory or a read-only file can be looked at.
bool being_removed(const char *name) {
    return GetFileAttributesA(name) == INVALID_FILE_ATTRIBUTES &&
           GetLastError() == ERROR_ACCESS_DENIED;
}

std::wstring wide_of(const char *text) {
    int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (n <= 0)
        return std::wstring();
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text, -1, wide.data(), n);
    wide.resize(static_cast<std::size_t>(n - 1));
    return wide;
}

// The name made absolute against the current directory, "" where it cannot be.
std::wstring full_path_of(const std::wstring &name) {
    DWORD size = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
    if (size == 0 || name.empty())
        return std::wstring();
    std::wstring full(size, L'\0');
    size = GetFullPathNameW(name.c_str(), size, full.data(), nullptr);
    if (size == 0 || size >= full.size())
        return std::wstring();
    full.resize(size);
    return full;
}

// Where the open file or directory really is, every link and junction on the way
// resolved (by the system, or by Wine for the links of the file system below it); "" where
// it cannot be told.
std::wstring final_path_of(HANDLE h, DWORD volume_form) {
    std::vector<wchar_t> path(PATH_UNITS);
    DWORD n =
        GetFinalPathNameByHandleW(h, path.data(), PATH_UNITS, FILE_NAME_NORMALIZED | volume_form);
    if (n == 0 || n >= PATH_UNITS)
        return std::wstring();
    return std::wstring(path.data(), n);
}

// The name denotes the open file itself: the final path of the file is the final path of
// the directory the name lies in, then the name's last part. A link (Wine shows a POSIX
// symbolic link as the file it leads to, with no reparse point) ends elsewhere. The
// directory's own final path is the one compared, so that a directory reached through a
// link, a junction, a mapped or a substituted drive is no obstacle; letter case is not
// told apart, as the file system does not.
bool names_open_file(const char *name, HANDLE h) {
    std::wstring full = full_path_of(wide_of(name));
    std::size_t cut = full.find_last_of(L"\\/");
    if (cut == std::wstring::npos || cut + 1 == full.size())
        return false;
    // "C:\" is a drive's root directory; "C:" would be the drive's current directory.
    std::wstring directory = full.substr(0, cut > 0 && full[cut - 1] == L':' ? cut + 1 : cut);
    HANDLE dir = CreateFileW(directory.c_str(), 0, LOOK_SHARING, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (dir == INVALID_HANDLE_VALUE)
        return false;
    bool same = false;
    // A volume without a drive letter has only its device name.
    for (DWORD form : {VOLUME_NAME_DOS, VOLUME_NAME_NT}) {
        std::wstring file = final_path_of(h, form);
        std::wstring expected = final_path_of(dir, form);
        if (file.empty() || expected.empty())
            continue;
        if (expected.back() != L'\\')
            expected += L'\\';
        expected += full.substr(cut + 1);
        same = CompareStringOrdinal(file.c_str(), -1, expected.c_str(), -1, TRUE) == CSTR_EQUAL;
        break;
    }
    CloseHandle(dir);
    return same;
}

// The file's owner is the user running the program (or the owner the system gives that
// user's new files, such as the administrators of an elevated run). A volume that keeps
// no owners (FAT) has none to compare.
bool owned_by_user(HANDLE h) {
    DWORD flags = 0;
    if (!GetVolumeInformationByHandleW(h, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0))
        return false;
    if ((flags & FILE_PERSISTENT_ACLS) == 0)
        return true;
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                        nullptr, &descriptor) != ERROR_SUCCESS)
        return false;
    bool mine = false;
    HANDLE token = nullptr;
    if (owner != nullptr && OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        // Aligned for the structure that the token's answer begins with.
        alignas(TOKEN_USER) unsigned char buffer[TOKEN_BYTES];
        DWORD got = 0;
        if (GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &got))
            mine = EqualSid(owner, reinterpret_cast<TOKEN_USER *>(buffer)->User.Sid) != 0;
        if (!mine && GetTokenInformation(token, TokenOwner, buffer, sizeof buffer, &got))
            mine = EqualSid(owner, reinterpret_cast<TOKEN_OWNER *>(buffer)->Owner) != 0;
        CloseHandle(token);
    }
    LocalFree(descriptor);
    return mine;
}

bool is_directory(HANDLE h) {
    BY_HANDLE_FILE_INFORMATION info;
    return GetFileInformationByHandle(h, &info) &&
           (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// A disk file of one link that the name denotes itself, of the user running the program:
// no other user planted it, and nothing but that one file is written through the name.
bool plain_and_yours(const char *name, HANDLE h) {
    BY_HANDLE_FILE_INFORMATION info;
    return GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info) &&
           (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ==
               0 &&
           info.nNumberOfLinks == 1 && names_open_file(name, h) && owned_by_user(h);
}

enum class Opened { file, busy, vanishing, again, not_yours, failed };

// A work file of one's own that is read-only (a run's file given the attribute by hand, or
// copied from a read-only file): its attribute is cleared through a handle of the file
// that was looked at, and it is taken as any other leftover. A directory cannot be
// opened for writing, as ever.
Opened made_writable(const char *name) {
    HANDLE h = CreateFileA(name, READ_CONTROL | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                           LOOK_SHARING, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    // Wine opens a file for its attributes only where it could write the file, and sets
    // them through a handle without that access.
    if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED)
        h = CreateFileA(name, READ_CONTROL | FILE_READ_ATTRIBUTES, LOOK_SHARING, nullptr,
                        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                        nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_FILE_NOT_FOUND ? Opened::again : Opened::failed;
    Opened opened = Opened::failed;
    FILE_BASIC_INFO basic;
    if (is_directory(h)) {
        opened = Opened::failed;
    } else if (!plain_and_yours(name, h)) {
        opened = Opened::not_yours;
    } else if (GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) &&
               (basic.FileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
        basic.FileAttributes &= ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
        if (basic.FileAttributes == 0)
            basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        if (SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic))
            opened = Opened::again;
    }
    CloseHandle(h);
    return opened;
}

// One attempt at opening the work file: an existing one that the name denotes itself, or
// a new one. What stands in the way for a moment is told apart from what stays.
Opened open_work_file(const char *name, HANDLE *opened) {
    // A reparse point (a symbolic link, a junction) is opened itself, never followed.
    HANDLE h = CreateFileA(name, WORK_ACCESS, WORK_SHARING, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        if (!plain_and_yours(name, h)) {
            CloseHandle(h);
            return Opened::not_yours;
        }
        *opened = h;
        return Opened::file;
    }
    DWORD why = GetLastError();
    if (why == ERROR_FILE_NOT_FOUND) {
        h = CreateFileA(name, WORK_ACCESS, WORK_SHARING, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                        nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            *opened = h;
            return Opened::file;
        }
        why = GetLastError();
        // Another run made it first; or, where it stays so, a name that is there and leads
        // to no file (under Wine, a POSIX symbolic link that leads nowhere: opening it
        // finds nothing, creating it finds the link).
        return why == ERROR_FILE_EXISTS || why == ERROR_ALREADY_EXISTS ? Opened::vanishing
                                                                       : Opened::failed;
    }
    if (why == ERROR_SHARING_VIOLATION || (why == ERROR_ACCESS_DENIED && being_removed(name)))
        return Opened::busy;
    return why == ERROR_ACCESS_DENIED ? made_writable(name) : Opened::failed;
}

} // namespace

WorkFile os_take_work_file(const char *name, int *taken) {
    // Every attempt after the first counts against the one deadline, after a pause: short
    // pauses first, since most runs take milliseconds.
    const ULONGLONG deadline = GetTickCount64() + WORK_FILE_WAIT_MS;
    DWORD pause = 1;
    for (;;) {
        HANDLE h = INVALID_HANDLE_VALUE;
        Opened opened = open_work_file(name, &h);
        if (opened == Opened::not_yours)
            return WorkFile::not_yours;
        if (opened == Opened::failed)
            return WorkFile::failed;
        if (opened != Opened::file) {
            if (GetTickCount64() >= deadline)
                // A name that stayed there without a file behind it is no run's work file.
                return opened == Opened::vanishing ? WorkFile::not_yours : WorkFile::in_use;
            Sleep(pause);
            pause = pause < 32 ? pause * 2 : 32;
            continue;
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

std::string os_path_beside(const char *path, const char *file) {
    return directory_prefix(path) + file;
}

void os_binary_standard_streams() {
    // The runtime starts standard input in text mode (it would drop the carriage returns
    // and end at Ctrl-Z itself) and standard output was put in text mode by os_start (it would
    // write each CR LF as CR CR LF).
    _setmode(STANDARD_INPUT, _O_BINARY);
    _setmode(STANDARD_OUTPUT, _O_BINARY);
}
