// Header names: a person's name and initials from a From or To line, for the frame titles.
#pragma once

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
Template third_person_title(const Initials &initials, const Options &options);
// The same under -u.
TitleText third_person_title_utf8(const Initials &initials, const Options &options);
