// Header names: a person's name and initials from a From or To line, for the frame titles.
#pragma once

#include "vembra.h"

// The person a From or To line names (its label at options.label_column), given the
// person as known before; a blank name field changes nothing. The line is only read.
Person take_name(const Line &line, const Options &options, const Person &before);
