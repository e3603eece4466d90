/* The floor of a rewrite in place: what moving a reply's bytes costs, and nothing else.
 *
 * Usage: floor MSG BYTES
 *
 * Reads MSG to its end in pieces of 64 KiB, as vembra does, and writes BYTES bytes (as
 * many as vembra writes for it) to a new work file beside it in pieces of 64 KiB: the
 * message's bytes, and once they are used up the last piece again. Then makes the work
 * file durable (fsync) and renames it over MSG. No byte is looked at: the time left in
 * vembra beyond this program's is what its rules cost. bench/run builds and times it.
 *
 * Exit status 0, or 1 with a message on standard error. */
#define _POSIX_C_SOURCE 200809L
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#define PIECE (64 * 1024)
#define WORK_NAME "FLOOR.tmp"

static unsigned char buf[PIECE];

static int fail(const char *what, const char *name) {
    fprintf(stderr, "floor: %s %s: %s\n", what, name, strerror(errno));
    return 1;
}

static int write_all(int fd, const unsigned char *p, size_t n) {
    while (n > 0) {
        ssize_t k = write(fd, p, n);
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0)
            return -1;
        p += k;
        n -= (size_t)k;
    }
    return 0;
}

int main(int argc, char **argv) {
    if (argc != 3) {
        fputs("usage: floor MSG BYTES\n", stderr);
        return 1;
    }
    const char *msg = argv[1];
    char *end = NULL;
    errno = 0;
    unsigned long long want = strtoull(argv[2], &end, 10);
    if (errno != 0 || end == argv[2] || *end != '\0' || argv[2][0] == '-') {
        fprintf(stderr, "floor: %s is not a byte count\n", argv[2]);
        return 1;
    }

    /* The work file beside the message, so that the rename stays in one directory. */
    char work[PATH_MAX];
    const char *slash = strrchr(msg, '/');
    int dir_len = slash ? (int)(slash - msg + 1) : 0;
    if (snprintf(work, sizeof work, "%.*s%s", dir_len, msg, WORK_NAME) >= (int)sizeof work) {
        fprintf(stderr, "floor: %s: the name is too long\n", msg);
        return 1;
    }

    int in = open(msg, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0)
        return fail("cannot open", msg);
    struct stat st;
    if (fstat(in, &st) != 0)
        return fail("cannot examine", msg);
    if (!S_ISREG(st.st_mode)) {
        fprintf(stderr, "floor: %s is not a plain file\n", msg);
        return 1;
    }
    int out = open(work, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0)
        return fail("cannot create", work);

    unsigned long long written = 0;
    size_t have = 0; /* bytes of the last piece read */
    int at_end = 0;
    while (written < want) {
        if (!at_end) {
            ssize_t k = read(in, buf, PIECE);
            if (k < 0 && errno == EINTR)
                continue;
            if (k < 0)
                return fail("cannot read", msg);
            if (k == 0)
                at_end = 1;
            else
                have = (size_t)k;
        }
        if (have == 0) { /* an empty message: blanks make up the bytes */
            memset(buf, ' ', PIECE);
            have = PIECE;
        }
        size_t n = have;
        if (n > want - written)
            n = (size_t)(want - written);
        if (write_all(out, buf, n) != 0)
            return fail("cannot write", work);
        written += n;
    }
    /* What is left of the message is read as vembra reads it, to its end. */
    while (!at_end) {
        ssize_t k = read(in, buf, PIECE);
        if (k < 0 && errno == EINTR)
            continue;
        if (k < 0)
            return fail("cannot read", msg);
        at_end = k == 0;
    }
    if (fsync(out) != 0)
        return fail("cannot make durable", work);
    if (close(out) != 0)
        return fail("cannot close", work);
    close(in);
    if (rename(work, msg) != 0)
        return fail("cannot rename over", msg);
    return 0;
}
