// Stand-in for the image reader while it is being written elsewhere: the
// same interface, so the launcher builds and its tests run. Removed when the
// real reader is in the tree.
#pragma once
#include <cstdint>

#include "framework/dynArray.h"

bool load_tga(const char* name, int32_t& width, int32_t& height, dynArray<uint32_t>& pixels);
