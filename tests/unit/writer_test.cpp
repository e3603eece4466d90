// The writer of a big output: every buffer handed over reaches the file whole and in
// order, however the two threads take turns; on one processor there is no writer.
#include "os.h"
#include "writer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <sched.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The calling thread held to one processor while it lives, and given back its own set.
class OneProcessor {
  public:
    OneProcessor() {
        held_ = sched_getaffinity(0, sizeof old_, &old_) == 0;
        int first = 0;
        while (held_ && !CPU_ISSET(first, &old_))
            ++first;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        held_ = held_ && sched_setaffinity(0, sizeof one, &one) == 0;
    }
    ~OneProcessor() {
        if (held_)
            sched_setaffinity(0, sizeof old_, &old_);
    }
    OneProcessor(const OneProcessor &) = delete;
    OneProcessor &operator=(const OneProcessor &) = delete;
    bool held() const { return held_; }

  private:
    cpu_set_t old_{};
    bool held_ = false;
};

std::string contents(int fd) {
    std::string got;
    lseek(fd, 0, SEEK_SET);
    char buf[65536];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;)
        got.append(buf, static_cast<std::size_t>(n));
    return got;
}

TEST(Writer, NoneOnOneProcessor) {
    OneProcessor one;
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
    char name[] = "/tmp/vembra-writer-XXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    unlink(name);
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

} // namespace
