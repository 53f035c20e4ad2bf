// Reader of the one image format both programs load: uncompressed 32-bit
// true-colour TGA (the bitmap font). No OpenGL here: the launcher links it too.
//
// Pixels come out as 0xAARRGGBB in file order. For an ordinary TGA the first
// row in the file is the bottom row of the picture, and the users of this
// reader rely on that bottom-up order; the origin bit of the header is not
// honoured, so a top-left-origin file comes out upside down for them.
//
// Refused, with false: another image type (run-length encoded, colour-mapped,
// grey), another pixel depth, an image-ID field or a colour map, a zero width
// or height, and a file shorter than its header promises. The size check
// comes before any allocation, so a huge header on a tiny file costs nothing.
#pragma once
#include <cstdint>

#include "framework/dynArray.h"
#include "framework/streams.h"

// Size of the TGA file header in bytes.
constexpr int32_t TGA_HEADER_SIZE = 18;

// Reads the data file name (resolved beside the program unless absolute).
// False when it cannot be opened or read; never throws, never shows a box.
bool load_tga(const char* name, int32_t& width, int32_t& height, dynArray<uint32_t>& pixels);

// The same from an open stream positioned at the header. Failures are thrown
// as InputStream::Exception ("unsupported TGA format", "zero-sized TGA
// image", "TGA pixel data is shorter than its header promises", or the
// stream's own read error); pixels is left empty then.
void read_tga(InputStream& in, int32_t& width, int32_t& height, dynArray<uint32_t>& pixels);
