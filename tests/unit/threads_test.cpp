// The threads of a big file: the writer's ring writes every buffer handed over whole and
// in order, and the reader's gives every byte of the file in order, however the threads
// take turns; neither starts where there is no processor for it.
#include "os.h"
#include "reader.h"
#include "textstream.h"
#include "writer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int PIECE_SIZE_FOR_TEST = 128; // room for a line of the files below

// The calling thread held to its first `count` processors while it lives, and given back
// its own set after.
class HeldTo {
  public:
    explicit HeldTo(int count) {
        held_ = sched_getaffinity(0, sizeof old_, &old_) == 0 && CPU_COUNT(&old_) >= count;
        cpu_set_t some;
        CPU_ZERO(&some);
        for (int cpu = 0, n = 0; held_ && n < count; ++cpu) {
            if (CPU_ISSET(cpu, &old_)) {
                CPU_SET(cpu, &some);
                ++n;
            }
        }
        held_ = held_ && sched_setaffinity(0, sizeof some, &some) == 0;
    }
    ~HeldTo() {
        if (held_)
            sched_setaffinity(0, sizeof old_, &old_);
    }
    HeldTo(const HeldTo &) = delete;
    HeldTo &operator=(const HeldTo &) = delete;
    bool held() const { return held_; }

  private:
    cpu_set_t old_{};
    bool held_ = false;
};

// A file of its own, removed at once: its descriptor, read and written from its start.
int scratch_file() {
    char name[] = "/tmp/vembra-threads-XXXXXX";
    int fd = mkstemp(name);
    if (fd >= 0)
        unlink(name);
    return fd;
}

std::string contents(int fd) {
    std::string got;
    lseek(fd, 0, SEEK_SET);
    char buf[65536];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
        got.append(buf, static_cast<std::size_t>(n));
    return got;
}

// A new thread is begun away from its starter's processor where there is another, and
// then has the processors its starter has, as if it had been begun anywhere: the starter
// held to one, to two, and to all of its own.
void record_processors(void *arg) {
    auto *seen = static_cast<cpu_set_t *>(arg);
    if (sched_getaffinity(0, sizeof *seen, seen) != 0)
        CPU_ZERO(seen);
}

TEST(Thread, HasItsStartersProcessors) {
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    for (int count : {1, 2, CPU_COUNT(&all)}) {
        SCOPED_TRACE(count);
        HeldTo held(count);
        if (!held.held())
            continue; // not so many processors here
        cpu_set_t want, seen;
        ASSERT_EQ(sched_getaffinity(0, sizeof want, &want), 0);
        CPU_ZERO(&seen);
        OsThread *t = os_thread_start(record_processors, &seen);
        ASSERT_NE(t, nullptr);
        os_thread_join(t);
        EXPECT_EQ(CPU_COUNT(&seen), count);
        EXPECT_TRUE(CPU_EQUAL(&seen, &want));
    }
}

TEST(Writer, NoneOnOneProcessor) {
    HeldTo one(1);
    if (!one.held())
        GTEST_SKIP() << "this thread cannot be held to one processor here";
    EXPECT_EQ(os_processors(), 1);
    unsigned char first[1024];
    Writer *w = writer_start(STANDARD_OUTPUT, first, sizeof first);
    EXPECT_EQ(w, nullptr);
    if (w != nullptr)
        writer_finish(w);
}

// Buffers of every length from 1 byte to full, each its own pattern, handed over in
// bursts and with pauses (so that the writer both finds the next buffer waiting and
// watches for it, and sleeps): the file holds each one once, in order.
TEST(Writer, EveryBufferInOrder) {
    if (os_processors() < 2)
        GTEST_SKIP() << "one processor: no writer is started";
    int fd = scratch_file();
    ASSERT_GE(fd, 0);
    std::vector<unsigned char> first(WRITER_BUFFER);
    Writer *w = writer_start(fd, first.data(), first.size());
    ASSERT_NE(w, nullptr);
    std::string expected;
    std::size_t cap = 0;
    unsigned char *buf = writer_put(w, nullptr, 0, &cap);
    ASSERT_NE(buf, nullptr);
    for (int i = 0; i < 600; ++i) {
        std::size_t n = 1 + (static_cast<std::size_t>(i) * 7919) % cap;
        for (std::size_t k = 0; k < n; ++k)
            buf[k] = static_cast<unsigned char>(static_cast<std::size_t>(i) + k / 4096);
        expected.append(reinterpret_cast<const char *>(buf), n);
        if (i % 50 == 49) // longer than the writer watches: it sleeps, and is woken
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        buf = writer_put(w, buf, n, &cap);
        ASSERT_NE(buf, nullptr) << "buffer " << i;
    }
    EXPECT_TRUE(writer_finish(w));
    EXPECT_EQ(contents(fd), expected);
    close(fd);
}

// Which streams write through the thread, by the length they are told to expect (that of
// their message): one told 896 KiB or more starts it at once, and writes its first
// buffers itself until the thread has begun; one told less never starts it; one told
// nothing (a pipe's) starts it past its first 2 MiB. Each file holds every byte, in order.
TEST(Writer, StartedByTheLengthExpected) {
    if (os_processors() < 2)
        GTEST_SKIP() << "one processor: no writer is started";
    const struct {
        const char *what;
        long long told; // -1: nothing
        bool at_once, at_the_end;
    } rows[] = {
        {"told 3 MiB", 3LL << 20, true, true},
        {"told 896 KiB", 896LL << 10, true, true},
        {"told 895 KiB", 895LL << 10, false, false},
        {"told nothing", -1, false, true},
    };
    static TextOut out;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        int fd = scratch_file();
        ASSERT_GE(fd, 0);
        text_out_attach(&out, fd);
        if (row.told >= 0)
            text_out_expect(&out, static_cast<std::uint64_t>(row.told));
        EXPECT_EQ(out.writer != nullptr, row.at_once);
        std::string expected;
        for (int i = 0; expected.size() < std::size_t{3} << 20; ++i) {
            std::string piece =
                std::to_string(i) + std::string(static_cast<std::size_t>(i % 97), 'x');
            text_out_raw(&out, reinterpret_cast<const unsigned char *>(piece.data()), piece.size());
            expected += piece;
        }
        EXPECT_EQ(out.writer != nullptr, row.at_the_end);
        EXPECT_TRUE(text_out_finish(&out));
        EXPECT_TRUE(contents(fd) == expected)
            << contents(fd).size() << " bytes of " << expected.size();
        close(fd);
    }
}

// A stream finished right after its writer is started, most times before the thread
// has begun (it first runs tens of microseconds later or more), has written every byte
// itself and lets the thread go, which frees the writer when it begins. Many times over,
// so that the end comes both before the thread has begun and after.
TEST(Writer, FinishedBeforeItsThreadBegins) {
    if (os_processors() < 2)
        GTEST_SKIP() << "one processor: no writer is started";
    static TextOut out;
    const std::string text = "a short reply\n";
    for (int i = 0; i < 200; ++i) {
        SCOPED_TRACE(i);
        int fd = scratch_file();
        ASSERT_GE(fd, 0);
        text_out_attach(&out, fd);
        text_out_expect(&out, std::uint64_t{3} << 20);
        ASSERT_NE(out.writer, nullptr);
        text_out_raw(&out, reinterpret_cast<const unsigned char *>(text.data()), text.size());
        EXPECT_TRUE(text_out_finish(&out));
        EXPECT_EQ(contents(fd), text);
        close(fd);
    }
}

TEST(Reader, NoneOnTwoProcessors) {
    HeldTo two(2);
    if (!two.held())
        GTEST_SKIP() << "this thread cannot be held to two processors here";
    int fd = scratch_file();
    ASSERT_GE(fd, 0);
    unsigned char first[1024];
    Reader *r = reader_start(fd, first, sizeof first);
    EXPECT_EQ(r, nullptr);
    if (r != nullptr)
        reader_finish(r);
    close(fd);
}

// A file read from where its descriptor stands, with pauses now and then (so that the
// reader both has the next buffer ready and is waited for, and sleeps): every byte once,
// in order, then the end, and after the end nothing more.
TEST(Reader, EveryByteInOrder) {
    if (os_processors() < 3)
        GTEST_SKIP() << "fewer than three processors: no reader is started";
    int fd = scratch_file();
    ASSERT_GE(fd, 0);
    std::string data;
    for (std::size_t i = 0; data.size() < std::size_t{3} << 20; ++i)
        data += std::to_string(i * 7919) + (i % 7 ? " " : "\r\n");
    ASSERT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    const std::size_t skipped = 12345;
    ASSERT_EQ(lseek(fd, static_cast<off_t>(skipped), SEEK_SET), static_cast<off_t>(skipped));
    std::vector<unsigned char> first(1000); // smaller than the ring's own buffers
    Reader *r = reader_start(fd, first.data(), first.size());
    ASSERT_NE(r, nullptr);
    std::string got;
    long n = 0;
    for (int i = 0;; ++i) {
        const unsigned char *buf = reader_next(r, &n);
        if (n <= 0)
            break;
        ASSERT_NE(buf, nullptr);
        got.append(reinterpret_cast<const char *>(buf), static_cast<std::size_t>(n));
        if (i % 20 == 19)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(n, 0);
    EXPECT_TRUE(got == data.substr(skipped)) << got.size() << " bytes of " << data.size() - skipped;
    EXPECT_EQ(reader_next(r, &n), nullptr);
    EXPECT_EQ(n, 0);
    reader_finish(r);
    close(fd);
}

// A file is read ahead past its first 2 MiB only when it holds 4 MiB or more: the
// thread's start is waited for, and would cost more than it gains on less.
TEST(Reader, OnlyForABigFile) {
    if (os_processors() < 3)
        GTEST_SKIP() << "fewer than three processors: no reader is started";
    for (std::size_t size : {std::size_t{3} << 20, std::size_t{5} << 20}) {
        SCOPED_TRACE(size);
        int fd = scratch_file();
        ASSERT_GE(fd, 0);
        std::string line = std::string(60, 'x') + "\r\n";
        std::string data;
        while (data.size() < size)
            data += line;
        ASSERT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
        ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
        static TextIn in;
        text_in_fd(&in, fd);
        unsigned char got[PIECE_SIZE_FOR_TEST];
        std::size_t lines = 0;
        bool read_ahead = false;
        while (text_in_line(&in, got, PIECE_SIZE_FOR_TEST - 1) > 0) {
            ++lines;
            read_ahead = read_ahead || in.reader != nullptr;
        }
        EXPECT_EQ(lines, data.size() / line.size());
        EXPECT_EQ(read_ahead, size >= (std::size_t{4} << 20));
        text_in_close(&in); // closes fd
    }
}

// A read that fails (a directory's descriptor) is given out as -1, once; and a reader is
// ended wherever it is: here with its ring full, never given back.
TEST(Reader, FailureAndEndAnywhere) {
    if (os_processors() < 3)
        GTEST_SKIP() << "fewer than three processors: no reader is started";
    unsigned char first[4096];
    int dir = open("/", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dir, 0);
    Reader *r = reader_start(dir, first, sizeof first);
    ASSERT_NE(r, nullptr);
    long n = 0;
    reader_next(r, &n);
    EXPECT_EQ(n, -1);
    EXPECT_EQ(reader_next(r, &n), nullptr);
    EXPECT_EQ(n, 0);
    reader_finish(r);
    close(dir);

    int fd = open("/dev/zero", O_RDONLY);
    ASSERT_GE(fd, 0);
    r = reader_start(fd, first, sizeof first);
    ASSERT_NE(r, nullptr);
    EXPECT_NE(reader_next(r, &n), nullptr);
    EXPECT_EQ(n, static_cast<long>(sizeof first));
    std::this_thread::sleep_for(std::chrono::milliseconds(5)); // the ring fills, it waits
    reader_finish(r);
    close(fd);
}

} // namespace
