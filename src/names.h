// Header names: a person's name and initials from a From or To line, for the frame titles.
#pragma once

#include "charset.h"
#include "vembra.h"

// The person a From or To line names (its label at options.label_column), given the
// person as known before; a blank name field changes nothing. The line is only read.
Person take_name(const Line &line, const Options &options, const Person &before);

// The person an attribution line names with the length bytes at name, given the person as
// known before: initials, reader initials and title as a From line with that name field
// gives them.
Person attributed_person(const unsigned char *name, int length, const Options &options,
                         const Person &before);

// The title of a third person's frames: the initials as a name, on the title of the
// options' style; with -s a blank on each side of them.
template <class Charset>
typename Charset::Title third_person_title(const Initials &initials, const Options &options);
