// Quote recognition: the quote markers at the start of a body line.
#pragma once

#include "vembra.h"

// True when mark is one of the sixteen marker bytes.
bool isMarker(unsigned char mark);
// Reads one marker at the cursor: its quote kind with the cursor past it, or 0 with the
// cursor where it was.
int isQuoteMarker(Filter &f);
// Reads all markers at the start of the line: the innermost marker's kind, or 0. Leaves
// depth, curDepth and the cursor for the frames.
int is_quote(Filter &f);
