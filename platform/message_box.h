// The modal error box. It is shown only where a person can answer it: never
// in an automated run, which would otherwise wait forever for a click.
#pragma once

// True when a box may be shown: a display is available, the video driver is
// not a headless one, and neither OSTRELUND_NO_ERROR_BOX (any value but "" or
// "0") nor CI (any non-empty value) is set in the environment.
bool platform_error_box_allowed();

// Shows a modal error box with the caption and text and returns when it is
// closed. Does nothing (returns false) when boxes are not allowed or the box
// could not be shown.
bool platform_show_error_box(const char* caption, const char* text);
