// Start-up configuration of the game: the command line over the stored
// "flags", and the placement of the window in the work area.
#pragma once
#include <cstdint>

#include "game/core/config.h"

// Fills display_config and run_options from the stored "flags" and then the
// arguments (argv[0] is the program name). Later arguments override earlier
// ones; unknown ones are ignored.
void parse_command_line(int argc, const char* const* argv);

// ------------------------------------------------------------ window placement

struct IntRect {
    int32_t left, top, right, bottom;
};

// The client rectangle of the requested size centred in the work area (a
// work area smaller than the window gives a negative offset, not a clamp).
IntRect centred_client_rect(const IntRect& work, int32_t width, int32_t height);
