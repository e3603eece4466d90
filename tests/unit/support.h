// Small helpers shared by the unit tests.
#pragma once

#include "control.h"
#include "vembra.h"

#include <algorithm>
#include <cstdio>
#include <string>

// Code page 437 bytes for the UTF-8 glyphs the tests write frames with; every other
// character passes as it is.
inline std::string cp437(const std::string &utf8) {
    static const struct {
        const char *glyph;
        char byte;
    } table[] = {{"─", '\xC4'}, {"│", '\xB3'}, {"┌", '\xDA'}, {"┐", '\xBF'},
                 {"└", '\xC0'}, {"┘", '\xD9'}, {"┤", '\xB4'}, {"├", '\xC3'},
                 {"║", '\xBA'}, {"»", '\xAF'}, {"Ä", '\x8E'}};
    std::string out;
    for (std::size_t i = 0; i < utf8.size();) {
        bool matched = false;
        for (const auto &t : table) {
            std::string g(t.glyph);
            if (utf8.compare(i, g.size(), g) == 0) {
                out += t.byte;
                i += g.size();
                matched = true;
                break;
            }
        }
        if (!matched)
            out += utf8[i++];
    }
    return out;
}

// Each newline as carriage return + line feed, as the work file has it.
inline std::string crlf(const std::string &text) {
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

// The whole filter over a message in memory.
inline std::string run_filter(const Options &options, const std::string &message) {
    std::string out;
    filter_memory(options, reinterpret_cast<const unsigned char *>(message.data()), message.size(),
                  &out);
    return out;
}

inline std::string run_filter(const std::string &message) {
    return run_filter(Options{}, message);
}

// A line as the line reader leaves it.
inline Line line_of(const std::string &text) {
    Line line;
    std::copy(text.begin(), text.end(), line.bytes.begin());
    line.bytes[text.size()] = 0;
    line.len = static_cast<int>(text.size());
    return line;
}

// What a function wrote to a stream, read back.
class Captured {
  public:
    Captured() : file_(std::tmpfile()) {}
    ~Captured() { std::fclose(file_); }
    Captured(const Captured &) = delete;
    Captured &operator=(const Captured &) = delete;
    std::FILE *file() { return file_; }
    std::string text() {
        std::fflush(file_);
        std::rewind(file_);
        std::string s;
        int c;
        while ((c = std::fgetc(file_)) != EOF)
            s += static_cast<char>(c);
        return s;
    }

  private:
    std::FILE *file_;
};

// A header line of the reader's layout: the label at column `reader`, the name padded
// with blanks up to column 40, then a further field.
inline std::string header_line(const std::string &label, const std::string &name, int reader = 0) {
    std::string s(static_cast<std::size_t>(reader), ' ');
    s += label + name;
    if (s.size() < 40)
        s.resize(40, ' ');
    return s + "#123\n";
}
