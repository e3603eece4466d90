// Frame templates, and frames that come back as they were when quoted again.
#include "frames.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

std::string whole(const Template &t) {
    return std::string(t.begin(), t.end());
}

std::string template_of(const std::string &left, char fill, const std::string &right) {
    return left + std::string(76, fill) + right + "\n" + std::string(1, '\0');
}

struct StyleRow {
    const char *what;
    Style style;
    std::string row, title, bottom;
};

TEST(Templates, Styles) {
    const StyleRow rows[] = {
        {"line drawing", line_drawing_style(), template_of("\xB3", ' ', "\xB3"),
         template_of("\xDA", '\xC4', "\xBF"), template_of("\xC0", '\xC4', "\xD9")},
        {"plain", plain_style(), template_of("|", ' ', "|"), template_of(" ", '-', " "),
         template_of(" ", '-', " ")},
    };
    for (const StyleRow &r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(whole(r.style.row), r.row);
        EXPECT_EQ(whole(r.style.title), r.title);
        EXPECT_EQ(whole(r.style.bottom), r.bottom);
    }
}

// A frame of inner width 3 whose title holds no name.
TEST(Frames, NamelessFrameOfWidthThree) {
    EXPECT_EQ(run_filter("->abc\n"), crlf(cp437("┌───┐\n│abc│\n└───┘\n")));
    Options plain;
    plain.style = plain_style();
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
