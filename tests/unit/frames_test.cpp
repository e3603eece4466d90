// Frame templates, and frames that come back as they were when quoted again.
#include "frames.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

std::string whole(const Template &t) {
    return std::string(t.begin(), t.end());
}

std::string line_of(const std::string &left, char fill, const std::string &right) {
    return left + std::string(76, fill) + right + "\n" + std::string(1, '\0');
}

TEST(Templates, LineDrawingStyle) {
    Filter f;
    build_templates(f);
    EXPECT_EQ(whole(f.mid_line), line_of("\xB3", ' ', "\xB3"));
    EXPECT_EQ(whole(f.to_name), line_of("\xDA", '\xC4', "\xBF"));
    EXPECT_EQ(whole(f.bottom_line), line_of("\xC0", '\xC4', "\xD9"));
    EXPECT_EQ(whole(f.from_name), whole(f.to_name));
    EXPECT_EQ(f.top_line, &f.to_name);
}

TEST(Templates, PlainStyle) {
    Filter f;
    set_plain_style(f);
    build_templates(f);
    EXPECT_EQ(whole(f.mid_line), line_of("|", ' ', "|"));
    EXPECT_EQ(whole(f.to_name), line_of(" ", '-', " "));
    EXPECT_EQ(whole(f.bottom_line), line_of(" ", '-', " "));
    EXPECT_EQ(whole(f.from_name), whole(f.to_name));
}

// A frame of inner width 3 whose title holds no name.
TEST(Frames, NamelessFrameOfWidthThree) {
    Filter drawing;
    EXPECT_EQ(run_filter(drawing, "->abc\n"), crlf(cp437("┌───┐\n│abc│\n└───┘\n")));
    Filter plain;
    set_plain_style(plain);
    EXPECT_EQ(run_filter(plain, "->abc\n"), crlf(" --- \n|abc|\n --- \n"));
}

// The frames of one pass, each line quoted once more with one marker, come back from a
// second pass byte for byte, whatever the runs' widths, kinds, depths and blank lines.
TEST(Frames, RequotedFramesComeBackAsTheyWere) {
    std::uint32_t seed = 12345;
    auto next = [&seed](std::uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    const std::string header =
        header_line("From: ", "JOHN DOE") + header_line("  To: ", "MARY SMITH");
    const char *const markers[] = {"JD> ", "MS> ", "MS>JD> ", "JD>MS> ", "JD>"};
    for (int message = 0; message < 200; ++message) {
        SCOPED_TRACE("message " + std::to_string(message));
        // Only quoted lines and blank lines, none split into pieces, none that is itself
        // a quoted frame line, none centred: the first pass turns all of it into frames
        // that start at column 0.
        std::string first = header;
        int lines = 1 + static_cast<int>(next(60));
        for (int i = 0; i < lines; ++i) {
            if (next(6) == 0) {
                first += "\n";
                continue;
            }
            std::string text = "x"; // no further marker
            int n = static_cast<int>(next(79));
            for (int k = 0; k < n; ++k)
                text += static_cast<char>(next(20) == 0 ? 0x80 + next(0x30) : 0x20 + next(0x5F));
            first += markers[next(5)] + text + "\n";
        }
        std::string framed = run_filter(first);

        std::string second = header;
        for (std::size_t at = 0; at < framed.size();) {
            std::size_t end = framed.find("\r\n", at);
            ASSERT_NE(end, std::string::npos);
            std::string line = framed.substr(at, end - at);
            unsigned char lead = line.empty() ? '\n' : static_cast<unsigned char>(line[0]);
            ASSERT_TRUE(lead == '\n' || lead == 0xDA || lead == 0xB3 || lead == 0xC0) << line;
            second += (line.empty() ? "" : "JD>") + line + "\n";
            at = end + 2;
        }
        EXPECT_EQ(run_filter(second), framed);
    }
}

} // namespace
