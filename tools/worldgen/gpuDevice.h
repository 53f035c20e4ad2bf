// worldgen's GPU flow erosion with its own render device (see gpuDevice.cpp).
#pragma once
#include "tools/worldgen/worldgen.h"

const WorldgenGpu* worldgen_gpu();
