// Quote recognition: the quote markers at the start of a body line.
#pragma once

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
// of third persons.
Markers read_markers(const Line &line, const Person &sender, const Person &recipient,
                     int prev_depth, bool other_readers);
// The same for a line in UTF-8 (-u): markers in characters.
Markers read_markers_utf8(const Line &line, const Person &sender, const Person &recipient,
                          int prev_depth, bool other_readers);
