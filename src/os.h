// Operating-system services: everything that differs between systems, behind one set of
// functions (os_posix.cpp, os_win.cpp; one of them is built). The text-mode streams
// (textstream.h) and everything above them are the same on every system.
#pragma once

#include <cstddef>
#include <string>

// The work file's one spelling: created and renamed under this name, so that on a file
// system that tells letter case apart it is still one file.
constexpr const char *WORK_FILE = "REPLY.tmp";

// Whether '/' begins absolute paths (POSIX) or options (Windows, where '/' is the option
// lead in every argument): the option examination is told, since a last argument such as
// /srv/msg.txt is a file name only where paths begin that way.
extern const bool SLASH_STARTS_PATHS;
constexpr int STANDARD_INPUT = 0;
constexpr int STANDARD_OUTPUT = 1;
// The start-up work, called first thing in main, before any file is opened or anything
// written. Descriptors 0, 1 and 2 that are closed are opened on the null device, so that
// no file the program opens takes their place (the work file as standard output would get
// the success text); they are opened for reading only, so writing to a standard stream
// that was closed still fails, as it would have. Where the system has text-mode standard
// streams (Windows), standard output and standard error are put in text mode, so that
// their messages have the system's CR LF line ends whatever mode the runtime chose.
void os_start();
// Standard input and output carry the bytes of a message as they are, with no line-end
// translation and no end at Ctrl-Z by the runtime: text mode is vembra's own.
void os_binary_standard_streams();
int os_open_read(const char *name);                      // never blocks on a FIFO or a device
long os_read(int fd, unsigned char *buf, std::size_t n); // -1 on error, 0 at the end
bool os_write_all(int fd, const unsigned char *buf, std::size_t n);
bool os_sync(int fd);

// Threads, for the writer of a big output (writer.h): a thread started and joined, and a
// lock with one condition that two threads wait on in turn.
struct OsThread;
struct OsMonitor;
// Starts run(arg) on a thread of its own; nullptr where none can be had. The thread takes
// no signal sent to the process (those stay the first thread's), only those its own
// writes raise, so that a closed pipe or a file size limit ends or fails the run as it
// would for the first thread's writes.
OsThread *os_thread_start(void (*run)(void *), void *arg);
void os_thread_join(OsThread *thread); // waits for its end, and frees it
// Lets the thread end on its own, never joined, and frees the record: what it runs must
// then need nothing of the caller's once it ends.
void os_thread_detach(OsThread *thread);
OsMonitor *os_monitor_new(); // nullptr where none can be had
void os_monitor_free(OsMonitor *monitor);
void os_lock(OsMonitor *monitor);
void os_unlock(OsMonitor *monitor);
void os_wait(OsMonitor *monitor); // held: let go while waiting to be woken, held again after
void os_wake(OsMonitor *monitor);
// How many processors this process may run on (its affinity), at least 1.
int os_processors();
// Moves an open file's position: from its start, from where it is, or from its end.
// Returns the new position, or -1 on error. The archive library reads and writes a reply
// packet through these, since a ZIP archive is read from its end backwards.
enum class SeekFrom { start, current, end };
long long os_seek(int fd, long long offset, SeekFrom from);
bool os_close(int fd);
// True when both names exist and denote one file (same identity, whatever the spelling).
bool os_same_file(const char *a, const char *b);
// True when both open files are one file.
bool os_same_open_file(int fd_a, int fd_b);

// What a name (through links) or an open file is: only plain files are messages, and a
// directory keeps the outcome it has always had.
enum class FileKind { missing, plain, directory, other };
FileKind os_kind_of_name(const char *name);
FileKind os_kind_of_open(int fd);
// The size in bytes of an open plain file, or -1 for anything else.
long long os_size_of_open(int fd);

// How long a run waits for another run's work file before it gives up.
constexpr int WORK_FILE_WAIT_MS = 10000;

enum class WorkFile {
    taken,     // *taken: the work file, locked against every other run, empty, readable
    not_yours, // the name is not a plain file of one link (of this user): left alone
    in_use,    // another run held it for WORK_FILE_WAIT_MS: left alone
    failed,    // it could neither be opened nor created
};
// Takes the work file name for this run: an existing plain file of its own (made private
// before it is emptied), or a new one created for this run alone. The lock is held until
// the descriptor is closed, which the caller does once the message has been replaced.
WorkFile os_take_work_file(const char *name, int *taken);

enum class Replaced {
    yes,               // target holds the new text
    text_in_work_file, // target is as it was; the name work still denotes the new text
    no,                // target is as it was, and the name work is no longer this run's
};
// Puts the new text of the taken work file work_fd (named work) in place of target,
// keeping target's permission bits. Never leaves target missing or partly written, and
// never renames a file that this run did not write: where the name work no longer
// denotes work_fd, or a rename cannot do it, the text is copied from work_fd into a new
// file beside target that is renamed over it.
Replaced os_replace(int work_fd, const char *work, const char *target);
// Removes the taken work file work_fd (named work) when nothing is to replace its target
// (a reply packet that is damaged or has nothing to frame), and closes it; a name that no
// longer denotes it is left alone.
void os_discard_work_file(int work_fd, const char *work);
// The path of a file named file in the directory that holds path (a reply packet's work
// file lies beside the packet).
std::string os_path_beside(const char *path, const char *file);
