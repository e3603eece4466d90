// Quote recognition: the quote markers at the start of a body line.
#pragma once

#include "charset.h"
#include "vembra.h"

// What the markers at the start of a line say.
struct Markers {
    Who who = Who::nobody; // the innermost marker's person; nobody: the line is not quoted
    bool centred = false;  // the innermost marker closes with '<'
    int depth = 0;         // how many markers were read
    int text_start = 0;    // where the text after them starts
    Initials other{};      // the innermost marker's initials when it is a third person's
};

// The markers of line, with the initials of the two persons, after a body line that had
// prev_depth markers; other_readers (-a): also the markers other readers write, and those
// of third persons. Under -u (Utf8) markers are read in characters.
template <class Charset>
Markers read_markers(const Line &line, const Person &sender, const Person &recipient,
                     int prev_depth, bool other_readers);
