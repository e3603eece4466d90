// Text-mode streams: carriage returns, Ctrl-Z, pieces of long lines, CR LF output.
#include "os.h"
#include "textstream.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::vector<std::string> pieces(const std::string &data, int max) {
    static TextIn in;
    text_in_memory(&in, reinterpret_cast<const unsigned char *>(data.data()), data.size());
    std::vector<std::string> out;
    unsigned char buf[100];
    for (int n; (n = text_in_line(&in, buf, max)) > 0;) {
        EXPECT_EQ(buf[n], 0);
        out.emplace_back(reinterpret_cast<char *>(buf), static_cast<std::size_t>(n));
    }
    return out;
}

// The pieces read back from a file holding data; *error tells whether a read failed.
std::vector<std::string> pieces_from_file(const std::string &data, int max, bool *error) {
    std::vector<std::string> out;
    *error = true;
    char name[] = "/tmp/vembra-stream-XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0)
        return out;
    bool written =
        os_write_all(fd, reinterpret_cast<const unsigned char *>(data.data()), data.size());
    os_close(fd);
    static TextIn in;
    if (written && text_in_open(&in, name)) {
        unsigned char buf[100];
        for (int n; (n = text_in_line(&in, buf, max)) > 0;)
            out.emplace_back(reinterpret_cast<char *>(buf), static_cast<std::size_t>(n));
        *error = in.error;
        text_in_close(&in);
    }
    unlink(name);
    return out;
}

struct ReadRow {
    const char *what;
    std::string data;
    std::vector<std::string> lines;
};

const ReadRow READ_ROWS[] = {
    {"lines end after their newline", "ab\ncd\n", {"ab\n", "cd\n"}},
    {"no newline at the end", "ab\ncd", {"ab\n", "cd"}},
    {"every carriage return is dropped", "a\r\rb\r\n\rc\r", {"ab\n", "c"}},
    {"carriage returns do not count toward the piece",
     std::string(89, 'x') + "\r\n",
     {std::string(89, 'x'), "\n"}},
    {"Ctrl-Z ends the file",
     "ab\ncd\x1A"
     "ef\ngh\n",
     {"ab\n", "cd"}},
    {"Ctrl-Z at a line start", "ab\n\x1A\n", {"ab\n"}},
    {"a line of 99 characters",
     std::string(99, 'y') + "\n",
     {std::string(89, 'y'), std::string(10, 'y') + "\n"}},
    {"a zero byte is kept", std::string("a\0b\n", 4), {std::string("a\0b\n", 4)}},
    {"an empty file", "", {}},
};

TEST(TextIn, Table) {
    for (const ReadRow &row : READ_ROWS) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(pieces(row.data, 89), row.lines);
    }
}

// Pieces that meet the end of the stream buffer come out whole.
TEST(TextIn, LinesAcrossBufferRefillsFromAFile) {
    std::string data;
    for (int i = 0; i < 20000; ++i)
        data += std::string(static_cast<std::size_t>(i % 97), static_cast<char>('a' + i % 26)) +
                (i % 3 ? "\r\n" : "\n");
    bool error = true;
    std::string back;
    for (const std::string &piece : pieces_from_file(data, 89, &error))
        back += piece;
    EXPECT_FALSE(error);
    std::string expected;
    for (char c : data)
        if (c != '\r')
            expected += c;
    EXPECT_EQ(back, expected);
}

// Text mode read one byte at a time, the way the rules say it: every carriage return
// dropped, the first Ctrl-Z ending the file, pieces of at most max characters that stop
// after a newline.
std::vector<std::string> pieces_by_rule(const std::string &data, int max) {
    std::vector<std::string> out;
    std::string piece;
    for (char c : data) {
        if (c == '\x1A')
            break;
        if (c == '\r')
            continue;
        piece += c;
        if (c == '\n' || static_cast<int>(piece.size()) == max) {
            out.push_back(piece);
            piece.clear();
        }
    }
    if (!piece.empty())
        out.push_back(piece);
    return out;
}

// Long stretches of lines whose ends, control bytes and lengths fall at every place the
// reader treats apart: around 16-byte steps, the 80th byte, the 89-character piece, and
// (from a file) the end of the stream buffer.
std::string awkward_lines(unsigned seed, std::size_t size, bool with_ctrl_z) {
    std::string data;
    unsigned x = seed;
    auto next = [&x](unsigned n) {
        x = x * 1103515245u + 12345u;
        return (x >> 16) % n;
    };
    while (data.size() < size) {
        std::size_t len = next(4) == 0 ? next(100) : 60 + next(35);
        for (std::size_t i = 0; i < len; ++i) {
            unsigned r = next(200);
            data += r == 0 ? '\r' : r == 1 ? '\t' : r == 2 ? '\0' : static_cast<char>('a' + r % 26);
        }
        unsigned end = next(10);
        data += end < 6 ? "\r\n" : end < 8 ? "\n" : end < 9 ? "\r\r\n" : "\r";
    }
    if (with_ctrl_z)
        data.insert(data.size() - data.size() / 5, 1, '\x1A');
    return data;
}

TEST(TextIn, AgreesWithTheRulesEverywhere) {
    for (unsigned seed = 1; seed <= 20; ++seed) {
        SCOPED_TRACE(seed);
        std::string data = awkward_lines(seed, 5000, seed % 4 == 0);
        for (int max : {89, 80, 79, 17, 1})
            EXPECT_EQ(pieces(data, max), pieces_by_rule(data, max)) << "max " << max;
    }
}

TEST(TextIn, AgreesWithTheRulesFromAFile) {
    std::string data = awkward_lines(7, 3 * STREAM_BUFFER + 1234, true);
    bool error = true;
    std::vector<std::string> got = pieces_from_file(data, 89, &error);
    EXPECT_FALSE(error);
    EXPECT_EQ(got, pieces_by_rule(data, 89));
}

// Past its first 2 MiB a plain file is read ahead by a thread of its own (where there are
// processors for it): the lines read across its buffers, a Ctrl-Z past them, and the end
// of the file are read as from one buffer.
TEST(TextIn, AgreesWithTheRulesFromABigFile) {
    for (bool ctrl_z : {false, true}) {
        SCOPED_TRACE(ctrl_z ? "with a Ctrl-Z at four fifths" : "to the end");
        std::string data = awkward_lines(11, std::size_t{5} << 20, ctrl_z);
        bool error = true;
        std::vector<std::string> got = pieces_from_file(data, 89, &error);
        EXPECT_FALSE(error);
        EXPECT_TRUE(got == pieces_by_rule(data, 89)); // not printed: megabytes
    }
}

TEST(TextOut, NewlinesBecomeCarriageReturnLineFeed) {
    std::string sink;
    static TextOut out;
    text_out_memory(&out, &sink);
    const std::string text = "a";
    text_out_raw(&out, reinterpret_cast<const unsigned char *>(text.data()), text.size());
    text_out_newline(&out);
    unsigned char *room = text_out_reserve(&out, 2);
    room[0] = 'b';
    room[1] = 'x';
    text_out_end_line(&out, 1); // keeps "b" of the two bytes
    text_out_newline(&out);
    text_out_raw(&out, reinterpret_cast<const unsigned char *>("c"), 1);
    text_out_repeat(&out, '\n', 300);
    text_out_repeat(&out, '-', 3);
    EXPECT_TRUE(text_out_finish(&out));
    EXPECT_EQ(
        sink, "a\r\nb\r\n\r\nc" + [] {
            std::string s;
            for (int i = 0; i < 300; ++i)
                s += "\r\n";
            return s;
        }() + "---");
}

// Repeated characters after a buffer filled to its last byte or full: a line end is two
// bytes and never split, nor left unwritten for want of room.
TEST(TextOut, RepeatsFitAtTheBufferEnd) {
    for (std::size_t filled : {STREAM_BUFFER - 1, STREAM_BUFFER}) {
        const unsigned char repeated[] = {'\n', '-'};
        for (unsigned char c : repeated) {
            SCOPED_TRACE(testing::Message() << filled << " bytes, then " << int{c});
            std::string sink;
            static TextOut out;
            text_out_memory(&out, &sink);
            const std::string text(filled, 'x');
            text_out_raw(&out, reinterpret_cast<const unsigned char *>(text.data()), text.size());
            text_out_repeat(&out, c, 3);
            EXPECT_TRUE(text_out_finish(&out));
            EXPECT_EQ(sink, text + (c == '\n' ? "\r\n\r\n\r\n" : "---"));
        }
    }
}

// How the first line ends, from its bytes; reading it first leaves the lines as they were.
struct FirstEndRow {
    const char *what;
    std::string data;
    LineEnd end;
};

const FirstEndRow FIRST_END_ROWS[] = {
    {"line feed", "ab\ncd\r\n", LineEnd::lf},
    {"carriage return + line feed", "ab\r\ncd\n", LineEnd::crlf},
    {"an empty first line", "\nab\r\n", LineEnd::lf},
    {"an empty first line in CR LF", "\r\nab\n", LineEnd::crlf},
    {"a carriage return inside the line", "a\rb\n", LineEnd::lf},
    {"two carriage returns", "ab\r\r\n", LineEnd::crlf},
    {"no line end", "abc", LineEnd::crlf},
    {"an empty file", "", LineEnd::crlf},
    {"Ctrl-Z before the newline", "ab\x1A\ncd\n", LineEnd::crlf},
    {"a first line of 200 characters", std::string(200, 'x') + "\nab\r\n", LineEnd::lf},
    {"in memory, a first line longer than a file's buffer",
     std::string(STREAM_BUFFER + 10, 'x') + "\n", LineEnd::lf},
};

TEST(TextIn, FirstLineEnd) {
    for (const FirstEndRow &row : FIRST_END_ROWS) {
        SCOPED_TRACE(row.what);
        static TextIn in;
        text_in_memory(&in, reinterpret_cast<const unsigned char *>(row.data.data()),
                       row.data.size());
        EXPECT_EQ(text_in_first_line_end(&in), row.end);
        std::vector<std::string> got;
        unsigned char buf[100];
        for (int n; (n = text_in_line(&in, buf, 89)) > 0;)
            got.emplace_back(reinterpret_cast<char *>(buf), static_cast<std::size_t>(n));
        EXPECT_EQ(got, pieces_by_rule(row.data, 89));
    }
}

// No bytes at all, from a caller's null pointer: no line, and no line end to tell.
TEST(TextIn, FirstLineEndOfNoBytes) {
    static TextIn in;
    text_in_memory(&in, nullptr, 0);
    EXPECT_EQ(text_in_first_line_end(&in), LineEnd::crlf);
    unsigned char buf[100];
    EXPECT_EQ(text_in_line(&in, buf, 89), 0);
}

// From a pipe, the first line may come in several reads; what is read ahead is read as
// lines afterwards. A writer that pauses after every chunk gives the reader short reads.
TEST(TextIn, FirstLineEndFromAPipe) {
    const std::vector<std::string> rows[] = {
        {"JD> the first", " line\r", "\nab\n"},
        {"JD> the first", " line", "\nab\r\n"},
        {std::string(100, 'x'), std::string(STREAM_BUFFER, 'y'), "\n"},
        {"no line end"},
    };
    const LineEnd ends[] = {LineEnd::crlf, LineEnd::lf, LineEnd::crlf, LineEnd::crlf};
    for (std::size_t r = 0; r < 4; ++r) {
        SCOPED_TRACE(r);
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        std::thread writer([&] {
            for (const std::string &chunk : rows[r]) {
                EXPECT_TRUE(os_write_all(
                    fds[1], reinterpret_cast<const unsigned char *>(chunk.data()), chunk.size()));
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            close(fds[1]);
        });
        static TextIn in;
        text_in_fd(&in, fds[0]);
        EXPECT_EQ(text_in_first_line_end(&in), ends[r]);
        std::string back, all;
        unsigned char buf[100];
        for (int n; (n = text_in_line(&in, buf, 89)) > 0;)
            back.append(reinterpret_cast<char *>(buf), static_cast<std::size_t>(n));
        writer.join();
        EXPECT_FALSE(in.error);
        text_in_close(&in);
        for (const std::string &chunk : rows[r])
            for (char c : chunk)
                if (c != '\r')
                    all += c;
        EXPECT_EQ(back, all);
    }
}

// Line feeds alone, asked for, in every way a line end is written, also where the buffer
// is full.
TEST(TextOut, LineFeedsAlone) {
    std::string sink;
    static TextOut out;
    text_out_memory(&out, &sink);
    text_out_line_end(&out, LineEnd::lf);
    text_out_raw(&out, reinterpret_cast<const unsigned char *>("a"), 1);
    text_out_newline(&out);
    unsigned char *room = text_out_reserve(&out, 2);
    room[0] = 'b';
    room[1] = 'x';
    text_out_end_line(&out, 1);
    text_out_repeat(&out, '\n', 3);
    const std::string full(STREAM_BUFFER - 7 - 1, 'c');
    text_out_raw(&out, reinterpret_cast<const unsigned char *>(full.data()), full.size());
    text_out_newline(&out); // the last byte of the buffer
    text_out_newline(&out);
    EXPECT_TRUE(text_out_finish(&out));
    EXPECT_EQ(sink, "a\nb\n\n\n\n" + full + "\n\n");
    // A stream attached anew has CR LF again.
    text_out_memory(&out, &sink);
    text_out_newline(&out);
    EXPECT_TRUE(text_out_finish(&out));
    EXPECT_EQ(sink.substr(sink.size() - 2), "\r\n");
}

} // namespace
