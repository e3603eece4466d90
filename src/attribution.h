// Attribution lines and the initials other readers write.
//
// Readers that write no header block name the quoted persons on an attribution line of
// their own ("-=> JOHN DOE wrote to MARY SMITH <=-") and quote with initials they form
// from the name in their own way ("JQP>" for JOHN Q PUBLIC, "SY>" for SYSOP). These are
// pure functions over a line's bytes: a pointer and a length, nothing read outside them.
#pragma once

#include <array>
#include <cstdint>

// An initial: a byte in code page 437; under -u a code point (see utf8.h).
using Initial = std::int32_t;

// A stretch of a line: its first position and its number of bytes.
struct Span {
    int start = 0;
    int length = 0;
};

enum class AttributionForm {
    none,    // not an attribution line
    dropped, // "-=> ... <=-": dropped like a header line
    kept,    // "... wrote to ...:", often after a date: it stays in the text
};

// What an attribution line says: its form, and where the sender's and the recipient's
// names stand in the line.
struct Attribution {
    AttributionForm form = AttributionForm::none;
    Span sender;
    Span recipient;
};

// The longest name an attribution line may give: the width of a From line's name field,
// so that a name from either place fits the same title.
constexpr int ATTRIBUTION_NAME_MAX = 28;

// The attribution line, if the length bytes at line are one. A trailing newline is
// allowed. after_break: the line starts a paragraph (it is the text's first line, or
// comes after a blank line, a header line or a dropped attribution line); the kept forms
// are only read there.
// utf8 (-u): a name's length and its small letters are characters.
Attribution read_attribution(const unsigned char *line, int length, bool after_break,
                             bool utf8 = false);

// The initials such a reader forms from a name, as the name spells them: the first bytes
// of the first, second and last words for three words or more, of both words for two,
// the first two bytes of a one-word name; utf8 (-u): characters in place of bytes.
// count is 0 for a name with no word.
constexpr int READER_INITIALS_MAX = 3;
struct ReaderInitials {
    std::array<Initial, READER_INITIALS_MAX> letters{};
    int count = 0;
};
ReaderInitials reader_initials(const unsigned char *name, int length, bool utf8 = false);

// How many of the length bytes at text are the initials, letters compared in either case
// (A to Z and a to z only; every other byte exactly): initials.count when all of them
// are there, else 0. Initials with no letter match nothing.
int match_reader_initials(const unsigned char *text, int length, const ReaderInitials &initials);
// The same under -u, in characters, compared under simple case folding: how many bytes
// the initials take, or 0.
int match_reader_initials_utf8(const unsigned char *text, int length,
                               const ReaderInitials &initials);

// A name as a header line gives it to a title, and the initials it leaves. The name
// comes from one piece of a line, so it is never longer than one.
constexpr int HEADER_NAME_ROOM = 89;
struct HeaderName {
    std::array<unsigned char, HEADER_NAME_ROOM> text{};
    int length = 0;
    unsigned char first = 0;  // the first initial
    unsigned char second = 0; // the second initial
};
// The name at name, taken as a From or To line takes it, with the person's initials
// before it in first and second. A header line passes its name field from just after the
// label through its last byte that is not a blank; an attribution line its name.
HeaderName header_name(const unsigned char *name, int length, unsigned char first,
                       unsigned char second);
