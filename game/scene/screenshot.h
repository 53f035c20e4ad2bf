// Screenshots: the last presented frame as a PNG file in "shots/" beside the
// program, named by the local date and time. The folder is never created
// here (the build makes it); without it the screenshot fails with a log line.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>

// Captures, converts and writes one screenshot; logs the outcome. Does
// nothing visible and returns at once when nothing can be captured.
void take_screenshot();

// The last presented frame as a PNG at path (as given, not beside the
// program), for "-shot FILE"; logs the outcome.
bool save_frame_png(const char* path);

// "shots/shotYYYY_MM_DD_HH_MM_SS.png" for a local time, or "shots/shot.png"
// without one.
void screenshot_file_name(char* out, size_t cap, const tm* local);
// B, G, R, A pixels (row pitch in bytes) to R, G, B with alpha 255, in place.
void bgra_to_opaque_rgba(uint8_t* pixels, int32_t width, int32_t height, int32_t pitch);
// Encodes R, G, B, A pixels as a PNG and writes it to path; false when
// encoding or writing fails.
bool write_png_file(const char* path, const uint8_t* rgba, int32_t width, int32_t height,
                    int32_t pitch);
