// -u: code points, display widths, cuts, pieces of lines, names, markers and frames in
// UTF-8.
#include "attribution.h"
#include "control.h"
#include "names.h"
#include "quote.h"
#include "support.h"
#include "utf8.h"

#include <gtest/gtest.h>
#include <utf8proc.h>

#include <cstdint>
#include <iterator>
#include <vector>

namespace {

const unsigned char *bytes(const std::string &s) {
    return reinterpret_cast<const unsigned char *>(s.data());
}

int size(const std::string &s) {
    return static_cast<int>(s.size());
}

struct WidthRow {
    const char *what;
    std::string text;
    int columns;
    int code_points; // as decode reads them, invalid bytes one each
};

// clang-format off
const WidthRow WIDTH_ROWS[] = {
    {"ASCII", "Hello, world", 12, 12},
    {"ASCII control bytes take a column, as in code page 437", "a\tb\x01", 4, 4},
    {"Latin letters, precomposed", "café Grüße Ødegård", 18, 18},
    {"a letter and a combining acute", "e\u0301", 1, 2},
    {"a letter and two combining marks", "e\u0301\u0323x", 2, 4},
    {"a combining mark with no letter before it", "\u0301", 0, 1},
    {"CJK ideographs are wide", "東京で会いましょう", 18, 9},
    {"Hangul syllables are wide", "서울", 4, 2},
    {"fullwidth forms are wide", "ＡＢ！", 6, 3},
    {"an ideographic space is wide", "\u3000", 2, 1},
    {"an emoji is wide", "\U0001F600", 2, 1},
    {"a CJK ideograph of four bytes is wide", "\U00020000", 2, 1},
    {"zero-width space, joiner and no-break space", "a\u200Bb\u200D\uFEFFc", 3, 6},
    {"a variation selector", "\u2764\uFE0F", 1, 2},
    {"box-drawing characters", "┌─┐", 3, 3},
    {"a C1 control takes a column", "\u0085", 1, 1},
    {"an invalid byte", "\xFF", 1, 1},
    {"a code page 437 frame byte is invalid", "\xB3x\xB3", 3, 3},
    {"a lead byte cut by the end", "ab\xC3", 3, 3},
    {"a three-byte sequence cut by the end", "\xE6\x9D", 2, 2},
    {"a sequence cut by an ASCII byte", "\xE6\x9Dx", 3, 3},
    {"an overlong form", "\xC0\xAF", 2, 2},
    {"an overlong three-byte form", "\xE0\x80\xAF", 3, 3},
    {"a surrogate", "\xED\xA0\x80", 3, 3},
    {"past U+10FFFF", "\xF4\x90\x80\x80", 4, 4},
    {"a lone continuation byte", "\x80", 1, 1},
};
// clang-format on

TEST(Utf8, Widths) {
    for (const WidthRow &row : WIDTH_ROWS) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(columns(bytes(row.text), size(row.text)), row.columns);
        int n = 0;
        for (int pos = 0; pos < size(row.text); ++n)
            pos += decode(bytes(row.text) + pos, size(row.text) - pos).length;
        EXPECT_EQ(n, row.code_points);
    }
}

// A valid sequence is one code point, and encoding it gives back its bytes; an invalid
// byte reads as itself and is written as it was.
TEST(Utf8, DecodeAndEncode) {
    const struct {
        std::string text;
        std::int32_t value;
        int length;
    } rows[] = {
        {"A", 'A', 1},
        {"\u00E9", 0xE9, 2},
        {"\u2500", 0x2500, 3},
        {"\U0010FFFF", 0x10FFFF, 4},
        {"\xFF", NOT_UTF8 + 0xFF, 1},
        {"\xC3(", NOT_UTF8 + 0xC3, 1},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.text);
        CodePoint c = decode(bytes(row.text), size(row.text));
        EXPECT_EQ(c.value, row.value);
        EXPECT_EQ(c.length, row.length);
        unsigned char out[4];
        EXPECT_EQ(std::string(reinterpret_cast<char *>(out),
                              static_cast<std::size_t>(encode(c.value, out))),
                  row.text.substr(0, static_cast<std::size_t>(row.length)));
    }
}

// Letters compared under simple case folding: where the full folding is several code
// points, the simple one is the lower case, but for U+0130, which has none; a byte that is
// no UTF-8 equals only itself.
TEST(Utf8, SameFolded) {
    const struct {
        std::int32_t a, b;
        bool same;
    } rows[] = {
        {'A', 'a', true},
        {0xC9, 0xE9, true},   // É é
        {0x1E9E, 0xDF, true}, // ẞ ß, whose full folding is "ss"
        {0x130, 'i', false},  // İ
        {0x130, 0x130, true},
        {NOT_UTF8 + 0xC9, 0xC9, false},
        {NOT_UTF8 + 0xC9, NOT_UTF8 + 0xE9, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << row.a << " " << row.b);
        EXPECT_EQ(same_folded(row.a, row.b), row.same);
        EXPECT_EQ(same_folded(row.b, row.a), row.same);
    }
}

// A cut falls between characters: never inside one, never before a combining mark; a
// wide character that would cross the edge is left out.
// ASCII is told apart from the library's categories, for speed: it must agree with them.
TEST(Utf8, AsciiLettersAsTheLibraryHasThem) {
    for (std::int32_t c = 0; c < 0x80; ++c) {
        SCOPED_TRACE(c);
        auto category = utf8proc_category(c);
        EXPECT_EQ(is_unicode_letter(c),
                  category == UTF8PROC_CATEGORY_LU || category == UTF8PROC_CATEGORY_LL);
    }
    EXPECT_FALSE(is_unicode_letter(-1));
}

TEST(Utf8, Cuts) {
    const struct {
        std::string text;
        int max;
        int bytes, columns;
        bool wide_left_out;
    } rows[] = {
        {"abc", 2, 2, 2, false},       {"abc", 5, 3, 3, false},
        {"東京", 3, 3, 2, true},       {"東京", 4, 6, 4, false},
        {"東京", 1, 0, 0, true},       {"東京", 0, 0, 0, false},
        {"ae\u0301x", 2, 4, 2, false}, {"ae\u0301\u0301", 2, 6, 2, false},
        {"caf\xC3", 3, 3, 3, false},   {"é\xFF", 2, 3, 2, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.text + " at " + std::to_string(row.max));
        Cut cut = cut_columns(bytes(row.text), size(row.text), row.max);
        EXPECT_EQ(cut.bytes, row.bytes);
        EXPECT_EQ(cut.columns, row.columns);
        EXPECT_EQ(cut.wide_left_out, row.wide_left_out);
    }
}

// With room to read past the text, its ASCII test reads whole blocks and masks off what
// lies past its end: a combining mark anywhere in the text (at a block's end, across the
// 64th byte, as the last character) makes it a cut of characters, and one just past its
// end does not. The same text with nothing readable past it is tested byte by byte.
TEST(Utf8, AsciiTestStopsAtTheTextsEnd) {
    for (int n = 0; n <= 80; ++n) {
        for (int mark = -1; mark <= n + 16; ++mark) {
            std::vector<unsigned char> room(112, 'a');
            if (mark >= 0) { // U+0301, no column
                room[static_cast<std::size_t>(mark)] = 0xCC;
                room[static_cast<std::size_t>(mark) + 1] = 0x81;
            }
            SCOPED_TRACE(testing::Message() << n << " bytes, a mark at " << mark);
            Cut blocks = cut_columns(room.data(), n, 80, static_cast<int>(room.size()));
            std::vector<unsigned char> text(room.begin(), room.begin() + n);
            Cut alone = cut_columns(text.data(), n, 80, n);
            EXPECT_EQ(blocks.bytes, alone.bytes);
            EXPECT_EQ(blocks.columns, alone.columns);
            EXPECT_EQ(blocks.wide_left_out, alone.wide_left_out);
            bool inside = mark >= 0 && mark + 2 <= n;
            EXPECT_EQ(alone.columns, inside ? n - 2 : n);
        }
    }
}

// A text read sixteen bytes at a time (readable past its end) is cut as when it is walked
// a character at a time: texts of Latin letters with the bytes that break the sixteen-byte
// test placed anywhere, at a block's end and across one.
TEST(Utf8, CutsInBlocksAsCharacterByCharacter) {
    const std::string parts[] = {"a",    "é",        "\xC3", "\xA9",     "\xC0\x80",
                                 "\xC1", "\xCB\xBF", "\xCC", "\xCC\x81", "\xCF\x80",
                                 "\x80", "\xBF",     "─",    "\xFF",     "\xF0\x9F\x98\x80",
                                 "\x7F", "ʼ"};
    std::uint32_t seed = 12345;
    auto next = [&seed](std::uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    for (int round = 0; round < 4000; ++round) {
        std::string text;
        auto length = next(90);
        while (text.size() < length)
            text += next(3) == 0 ? parts[next(std::size(parts))] : parts[next(2)];
        int max = static_cast<int>(next(100));
        std::vector<unsigned char> room(text.begin(), text.end());
        room.resize(room.size() + 16, 0xA9);
        SCOPED_TRACE(text + " at " + std::to_string(max));
        Cut walked = cut_text(room.data(), size(text), max, size(text));
        Cut blocks = cut_text(room.data(), size(text), max, size(text) + 16);
        EXPECT_EQ(blocks.bytes, walked.bytes);
        EXPECT_EQ(blocks.columns, walked.columns);
        EXPECT_EQ(blocks.wide_left_out, walked.wide_left_out);
    }
}

std::string repeat(const std::string &s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

std::vector<std::string> pieces(const std::string &data) {
    static TextIn in;
    text_in_memory(&in, bytes(data), data.size());
    static PieceTail tail;
    tail = PieceTail{};
    std::vector<std::string> out;
    Line line;
    for (int n; (n = read_piece(tail, &in, line)) > 0;) {
        EXPECT_EQ(line.bytes[static_cast<std::size_t>(n)], 0);
        out.emplace_back(reinterpret_cast<char *>(line.bytes.data()), static_cast<std::size_t>(n));
    }
    return out;
}

// Pieces of 89 columns, the newline one of them, as a code page 437 text has pieces of
// 89 characters; and of at most 356 bytes.
TEST(Utf8, Pieces) {
    const struct {
        const char *what;
        std::string data;
        std::vector<std::string> pieces;
    } rows[] = {
        {"short lines", "ab\ncé\n", {"ab\n", "cé\n"}},
        {"99 accented letters", repeat("é", 99) + "\n", {repeat("é", 89), repeat("é", 10) + "\n"}},
        {"89 accented letters and the newline", repeat("é", 89) + "\n", {repeat("é", 89), "\n"}},
        {"88 accented letters and the newline", repeat("é", 88) + "\n", {repeat("é", 88) + "\n"}},
        {"wide characters: 44 fit in 89 columns",
         repeat("東", 50) + "\n",
         {repeat("東", 44), repeat("東", 6) + "\n"}},
        {"a combining mark stays with its letter",
         repeat("a", 88) + "e\u0301b\n",
         {repeat("a", 88) + "e\u0301", "b\n"}},
        {"the byte limit ends a piece between code points",
         "e" + repeat("\u0301", 200) + "\n",
         {"e" + repeat("\u0301", 177), repeat("\u0301", 23) + "\n"}},
        {"invalid bytes take a column each",
         repeat("\xFF", 100),
         {repeat("\xFF", 89), repeat("\xFF", 11)}},
        {"a sequence is never parted", repeat("a", 88) + "€€\n", {repeat("a", 88) + "€", "€\n"}},
        {"carriage returns are dropped first", "caf\xC3\r\xA9\r\n", {"café\n"}},
        {"a long line of three-byte characters",
         repeat("€", 200) + "\n",
         {repeat("€", 89), repeat("€", 89), repeat("€", 22) + "\n"}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(pieces(row.data), row.pieces);
    }
}

// A header line of the reader's layout in UTF-8: the name padded with blanks up to
// column 40, counted in display columns, then a further field.
std::string utf8_header(const std::string &label, const std::string &name) {
    std::string s = label + name;
    s += std::string(static_cast<std::size_t>(std::max(0, 40 - columns(bytes(s), size(s)))), ' ');
    return s + "#123\n";
}

Options utf8_options() {
    Options o;
    o.utf8 = true;
    return o;
}

std::string utf8_of(Initial c) {
    unsigned char out[4];
    return c == 0 ? ""
                  : std::string(reinterpret_cast<char *>(out),
                                static_cast<std::size_t>(encode(c, out)));
}

std::string title_of(const Person &p) {
    const TitleText &t = p.title_utf8;
    return std::string(t.bytes.begin(), t.bytes.begin() + t.length);
}

// Names in characters: title case by simple case mapping, initials the words' first
// characters, the name field's end at display column 34.
TEST(Utf8, Names) {
    const struct {
        std::string line;
        bool spaced;
        std::string initials, title, reader;
    } rows[] = {
        {utf8_header("From: ", "RENÉ DUBOIS"), false, "RD", "René Dubois", "RD"},
        {utf8_header("From: ", "ÉMILE ZOLA"), false, "ÉZ", "Émile Zola", "ÉZ"},
        {utf8_header("From: ", "ØRJAN ØDEGÅRD"), false, "ØØ", "Ørjan Ødegård", "ØØ"},
        {utf8_header("From: ", "ΣΩΚΡΑΤΗΣ ΠΑΠΑΣ"), false, "ΣΠ", "Σωκρατησ Παπασ", "ΣΠ"},
        {utf8_header("From: ", "東京 太郎"), false, "東太", "東京 太郎", "東太"},
        {utf8_header("From: ", "ȺȺȺ B"), false, "ȺB", "Ⱥⱥⱥ B", "ȺB"},
        {utf8_header("From: ", "RENÉ DUBOIS"), true, "RD", " René Dubois ", "RD"},
        {utf8_header("From: ", "E\u0301MILE ZOLA"), false, "EZ", "E\u0301mile Zola", "EZ"},
        // Padded by characters to column 40: the name's last letters stand past byte 34.
        {"From: ÉÉÉÉÉÉÉÉÉÉ ÀÀÀÀÀÀÀÀÀÀ ÜÜÜÜÜÜ      #1\n", false, "ÉÀ",
         "Éééééééééé Àààààààààà Üüüüüü", "ÉÀÜ"},
        // A wide character on column 34 belongs to the field.
        {"From: " + repeat("a", 27) + "東     #1\n", false, "a", "a" + repeat("a", 26) + "東",
         "aa"},
        // So does a combining mark after the character on column 34.
        {"From: " + repeat("a", 28) + "E\u0301    #1\n", false, "a", repeat("a", 28) + "e\u0301",
         "aa"},
        // A byte that is no UTF-8 (Latin-1 here) is a character of its own, kept as it is.
        {utf8_header("From: ", "REN\xC9 DUBOIS"), false, "RD", "Ren\xC9 Dubois", "RD"},
        // With -s the character after the field comes with its combining mark.
        {"From: " + repeat("a", 29) + "E\u0301X  #1\n", true, "a",
         " " + repeat("a", 29) + "E\u0301", "aa"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.line);
        Options o = utf8_options();
        o.spaced_titles = row.spaced;
        Person p = take_name(line_of(row.line), o, Person{});
        EXPECT_EQ(utf8_of(p.first) + utf8_of(p.second), row.initials);
        EXPECT_EQ(title_of(p), row.title);
        std::string reader;
        for (int i = 0; i < p.reader.count; ++i)
            reader += utf8_of(p.reader.letters[static_cast<std::size_t>(i)]);
        EXPECT_EQ(reader, row.reader);
    }
}

// Markers in characters, with ÉMILE ZOLA the sender and ØRJAN ØDEGÅRD the recipient.
TEST(Utf8, Markers) {
    const struct {
        std::string line;
        bool other_readers;
        int prev;
        Who who;
        bool centred;
        int depth, text_start;
    } rows[] = {
        {"ÉZ> x\n", false, 0, Who::sender, false, 1, 4},
        {"É> x\n", false, 0, Who::sender, false, 1, 3},
        {"ØØ> x\n", false, 0, Who::recipient, false, 1, 5},
        {"ÉZ< x\n", false, 0, Who::sender, true, 1, 4},
        {"ØØ>ÉZ> x\n", false, 0, Who::sender, false, 2, 9},
        {"ÉZ» x\n", false, 0, Who::sender, false, 1, 5},
        {"ÉZ┤ x\n", false, 0, Who::sender, false, 1, 6},
        {"ÉZ░ÉZ▓ x\n", false, 0, Who::sender, false, 2, 12},
        {"->-> x\n", false, 0, Who::recipient, false, 2, 4},
        {"éz> x\n", false, 0, Who::nobody, false, 0, 0},
        {"EZ> x\n", false, 0, Who::nobody, false, 0, 0},
        // Code page 437 marker bytes are no markers in UTF-8.
        {"ÉZ\xAF x\n", false, 0, Who::nobody, false, 0, 0},
        // A frame of an earlier pass, quoted again.
        {"ÉZ>│ x│\n", false, 0, Who::nobody, false, 0, 4},
        {"ÉZ>┌─Émile Zola┐\n", false, 0, Who::nobody, false, 0, 4},
        {"ØØ>└──┘\n", false, 0, Who::nobody, false, 0, 5},
        {"ÉZ>\xB3 x\xB3\n", false, 0, Who::sender, false, 1, 4},
        // -a: reader initials, compared under simple case folding.
        {"øø> x\n", true, 0, Who::recipient, false, 1, 5},
        {"éz> x\n", true, 0, Who::sender, false, 1, 4},
        {" ØØ> x\n", true, 0, Who::recipient, false, 1, 6},
        {"éz> x\n", false, 0, Who::nobody, false, 0, 0},
        // A marker cut by the end of the text.
        {"ÉZ", false, 0, Who::nobody, false, 0, 0},
        {"É\xC3", false, 0, Who::nobody, false, 0, 0},
    };
    Options o = utf8_options();
    Person sender = take_name(line_of(utf8_header("From: ", "ÉMILE ZOLA")), o, Person{});
    Person recipient = take_name(line_of(utf8_header("  To: ", "ØRJAN ØDEGÅRD")), o, Person{});
    for (const auto &row : rows) {
        SCOPED_TRACE(row.line);
        Line line = line_of(row.line);
        Markers m = read_markers<Utf8>(line, sender, recipient, row.prev, row.other_readers);
        EXPECT_EQ(m.who, row.who);
        EXPECT_EQ(m.centred, row.centred);
        EXPECT_EQ(m.depth, row.depth);
        EXPECT_EQ(m.text_start, row.text_start);
    }
}

// With -a, a third person's initials are two or three letters of Unicode, held in
// capitals by the simple case mapping, whatever their bytes.
TEST(Utf8, ThirdPersons) {
    const struct {
        std::string line;
        int depth;
        std::string initials; // "" for no third person
    } rows[] = {
        {"ÉL> x\n", 1, "ÉL"},
        {"él> x\n", 1, "ÉL"},
        {" ÅSA> x\n", 1, "ÅSA"},
        {"东京> x\n", 1, "东京"},
        {"ΣΩΚ>ÉL> x\n", 2, "ÉL"},
        {"ɐb> x\n", 1, "ⱯB"}, // a capital one byte longer than its small letter
        {"É> x\n", 0, ""},
        {"ÉLMN> x\n", 0, ""},
        {"É1> x\n", 0, ""},
        {"ÉL: x\n", 0, ""},
        {"e\u0301l> x\n", 0, ""}, // a combining mark is no letter
        {"\xC3L> x\n", 0, ""},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.line);
        Line line = line_of(row.line);
        Markers m = read_markers<Utf8>(line, Person{}, Person{}, 0, true);
        EXPECT_EQ(m.depth, row.depth);
        EXPECT_EQ(m.who, row.initials.empty() ? Who::nobody : Who::other);
        Initials other = m.who == Who::other ? third_person_of<Utf8>(line, m) : Initials{};
        EXPECT_EQ(std::string(other.bytes.begin(), other.bytes.begin() + other.length),
                  row.initials);
    }
}

// Attribution lines under -u: a name's length counts characters, and a small letter is
// one of Unicode's.
TEST(Utf8, Attributions) {
    const std::string name28 = "ÉÉÉÉÉÉÉÉÉÉÉÉÉÉ ÀÀÀÀÀÀÀÀÀÀÀÀÀ"; // 28 characters, 54 bytes
    const struct {
        std::string line;
        bool utf8;
        AttributionForm form;
    } rows[] = {
        {"-=> " + name28 + " wrote to ØRJAN <=-\n", true, AttributionForm::dropped},
        {"-=> " + name28 + " wrote to ØRJAN <=-\n", false, AttributionForm::none},
        {"-=> " + name28 + "À wrote to ØRJAN <=-\n", true, AttributionForm::none},
        // A combining mark is part of the character before it, not one of its own.
        {"-=> " + repeat("E\u0301", 14) + " " + repeat("A\u0300", 13) + " wrote to ØRJAN <=-\n",
         true, AttributionForm::dropped},
        {"Émile Zola wrote to Ørjan:\n", true, AttributionForm::kept},
        {"Émile zola wrote to Ørjan:\n", true, AttributionForm::none},
        {"émile Zola wrote to Ørjan:\n", true, AttributionForm::none},
        {"Émile ézola wrote to Ørjan:\n", true, AttributionForm::none},
        {"émile Zola wrote to Ørjan:\n", false, AttributionForm::kept},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.line + (row.utf8 ? " -u" : ""));
        Attribution a = row.utf8 ? read_attribution<Utf8>(bytes(row.line), size(row.line), true)
                                 : read_attribution<Cp437>(bytes(row.line), size(row.line), true);
        EXPECT_EQ(a.form, row.form);
    }
}

// Whole frames: widths in columns, the title cut between characters, a wide character
// at the edge left out for a blank.
TEST(Utf8, Frames) {
    const std::string header =
        utf8_header("From: ", "東京 太郎") + utf8_header("  To: ", "RENÉ LÉVY");
    const struct {
        const char *what;
        std::string message;
        bool plain;
        std::string written;
    } rows[] = {
        {"the title cut inside a wide character", header + "東太> abc\n", false,
         "┌─東 ┐\n│ abc│\n└────┘\n"},
        {"the title cut after a wide character", header + "東太> ab\n", false,
         "┌─東┐\n│ ab│\n└───┘\n"},
        {"accents and wide characters in one frame", header + "RL> café\nRL> 東京\n", false,
         "┌─René┐\n│ café│\n│ 東京│\n└─────┘\n"},
        {"a combining accent takes no column", header + "RL> cafe\u0301\nRL> tea\n", false,
         "┌─René┐\n│ cafe\u0301│\n│ tea │\n└─────┘\n"},
        {"the plain style", header + "RL> café\n", true, " -René \n| café|\n ----- \n"},
        {"a wide character on the 76th column is left out",
         header + "RL>" + repeat("a", 75) + "東x\n", false,
         "┌─René Lévy" + repeat("─", 66) + "┐\n│" + repeat("a", 75) + " │\n└" + repeat("─", 76) +
             "┘\n"},
        {"invalid bytes are kept, one column each", header + "RL> \xFF\xC3!\n", false,
         "┌─Ren┐\n│ \xFF\xC3!│\n└────┘\n"},
        {"a last line of 89 columns loses its line end, a piece of its own",
         header + repeat("é", 89) + "\n", false, repeat("é", 89)},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        Options o = utf8_options();
        if (row.plain)
            o.style = plain_style();
        EXPECT_EQ(run_filter(o, row.message), crlf(row.written));
    }
}

// The UTF-8 frames of one pass, each line quoted once more with one marker, come back
// from a second pass byte for byte, whatever the characters of the texts: accented,
// combining, wide (also at the right edge), invalid.
TEST(Utf8, RequotedFramesComeBackAsTheyWere) {
    std::uint32_t seed = 4321;
    auto next = [&seed](std::uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    const char *const characters[] = {"a", "é", "e\u0301", "東", "Ｗ", "\xFF", " ", "ß"};
    const std::string header =
        utf8_header("From: ", "RENÉ DUBOIS") + utf8_header("  To: ", "東京 太郎");
    const char *const markers[] = {"RD> ", "東太> ", "東太>RD> ", "RD>"};
    Options o = utf8_options();
    for (int message = 0; message < 100; ++message) {
        SCOPED_TRACE("message " + std::to_string(message));
        std::string first = header;
        int lines = 1 + static_cast<int>(next(30));
        for (int i = 0; i < lines; ++i) {
            std::string text = "x"; // no further marker
            for (int k = static_cast<int>(next(40)); k > 0; --k)
                text += characters[next(8)];
            first += markers[next(4)] + text + "\n";
        }
        std::string framed = run_filter(o, first);
        std::string second = header;
        for (std::size_t at = 0; at < framed.size();) {
            std::size_t end = framed.find("\r\n", at);
            ASSERT_NE(end, std::string::npos);
            second += "RD>" + framed.substr(at, end - at) + "\n";
            at = end + 2;
        }
        EXPECT_EQ(run_filter(o, second), framed);
    }
}

// An ASCII message gives under -u what it gives without, but for the frame characters:
// pieces, names, initials, markers, widths and cuts are the same in characters as in
// bytes.
TEST(Utf8, AsciiMessagesAsWithoutIt) {
    std::uint32_t seed = 777;
    auto next = [&seed](std::uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    auto word = [&next]() {
        std::string w;
        for (int k = 1 + static_cast<int>(next(8)); k > 0; --k)
            w += static_cast<char>(next(10) == 0 ? ':' : 'A' + next(26));
        return w;
    };
    const char *const leads[] = {"", "-", " ", "->", "JD", "> "};
    for (int message = 0; message < 200; ++message) {
        SCOPED_TRACE("message " + std::to_string(message));
        std::string text;
        for (int i = static_cast<int>(next(40)); i > 0; --i) {
            unsigned kind = next(10);
            if (kind == 0) {
                std::string name = word() + (next(2) ? " " : "  ") + word();
                text += header_line(next(2) ? "From: " : "  To: ", name);
            } else if (kind == 1) {
                text += "\n";
            } else {
                std::string line = leads[next(6)];
                if (text.size() > 8 && next(2)) // the initials of a name read before
                    line += text.substr(6, 2) + (next(4) ? ">" : "<");
                for (int k = static_cast<int>(next(120)); k > 0; --k)
                    line += static_cast<char>(0x20 + next(0x5F));
                text += line + "\n";
            }
        }
        for (bool spaced : {false, true}) {
            Options plain;
            plain.spaced_titles = spaced;
            plain.other_readers = message % 2 == 1;
            plain.full_width = message % 3 == 1;
            if (message % 5 == 2)
                plain.style = plain_style();
            Options u = plain;
            u.utf8 = true;
            EXPECT_EQ(cp437(run_filter(u, text)), run_filter(plain, text));
        }
    }
}

} // namespace
