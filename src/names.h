// Header names: the sender's and recipient's names and initials, from the From and To
// lines, written into the frame titles.
#pragma once

#include "vembra.h"

// The From line in f.line: the sender's initials and title.
void take_sender(Filter &f);
// The To line in f.line: the recipient's initials and title.
void take_recipient(Filter &f);
