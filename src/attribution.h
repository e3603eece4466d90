// Attribution lines and the initials other readers write.
//
// Readers that write no header block name the quoted persons on an attribution line of
// their own ("-=> JOHN DOE wrote to MARY SMITH <=-") and quote with initials they form
// from the name in their own way ("JQP>" for JOHN Q PUBLIC, "SY>" for SYSOP). These are
// pure functions over a line's bytes: a pointer and a length, nothing read outside them.
#pragma once

#include "charset.h"
#include "vembra.h"

#include <array>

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

// The attribution line, if the length bytes at line are one, past its first test (in
// read_attribution below).
template <class Charset>
Attribution attribution_form(const unsigned char *line, int length, bool after_break);

// The attribution line, if the length bytes at line are one. A trailing newline is
// allowed. after_break: the line starts a paragraph (it is the text's first line, or
// comes after a blank line, a header line or a dropped attribution line); the kept forms
// are only read there.
// Under -u (Utf8) a name's length and its small letters are characters.
//
// Every form ends in '-' (the arrow forms) or ':' (the kept ones, only after a break)
// before its trailing blanks and newline: a line whose last byte there is none of these,
// nor a blank, is no attribution. Tested inline, before the call: without it the search
// for the forms on every body line took -a on the benchmark reply 7 % more instructions
// (47.6 M on 5 MB against 44.2 M; -a -u 63.5 M against 59.5 M).
template <class Charset>
inline Attribution read_attribution(const unsigned char *line, int length, bool after_break) {
    int end = length;
    if (end > 0 && line[end - 1] == '\n')
        --end;
    if (end > 0) {
        unsigned char last = line[end - 1];
        if (last != ' ' && last != '-' && (last != ':' || !after_break))
            return {};
    }
    return attribution_form<Charset>(line, length, after_break);
}

// The initials such a reader forms from a name, as the name spells them: the first bytes
// of the first, second and last words for three words or more, of both words for two,
// the first two bytes of a one-word name; under -u characters in place of bytes.
// count is 0 for a name with no word.
template <class Charset> ReaderInitials reader_initials(const unsigned char *name, int length);

// How many of the length bytes at text the initials take, their letters compared in
// either case (in code page 437 A to Z and a to z only, every other byte exactly; under
// -u characters under simple case folding), or 0 when they are not all there. Initials
// with no letter match nothing.
template <class Charset>
int match_reader_initials(const unsigned char *text, int length, const ReaderInitials &initials);

// A name as a header line gives it to a title, and the initials it leaves. The name
// comes from one piece of a line, so it is never longer than one; under -u its lower
// case may be longer than the name (U+023A is two bytes, its lower case three), at most
// half as long again.
struct HeaderName {
    std::array<unsigned char, TITLE_TEXT_MAX> text{};
    int length = 0;
    Initial first = 0;  // the first initial
    Initial second = 0; // the second initial
};
// The name at name, taken as a From or To line takes it, with the person's initials
// before it in first and second. A header line passes its name field from just after the
// label through its last character that is not a blank; an attribution line its name.
// Under -u in characters, with a character's simple lower case in place of A to Z lowered.
template <class Charset>
HeaderName header_name(const unsigned char *name, int length, Initial first, Initial second);
