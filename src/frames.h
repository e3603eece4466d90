// Frames: the style templates, the gathering of quoted runs and the writing of frames.
#pragma once

#include "vembra.h"

// Builds the four templates from the style characters; once, after the options.
void build_templates(Filter &f);
// Sets the plain frame style of -F.
void set_plain_style(Filter &f);
// Handles one body line (the cursor at 0): joins it to the open run, or ends the run and
// writes the line.
void body_line(Filter &f);
// Writes the open run's frame, if a run is open, and closes it. Pending blank lines stay
// pending.
void close_run(Filter &f);
