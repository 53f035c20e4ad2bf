// worldgen program entry, with the GPU flow erosion.
#include "tools/worldgen/gpuDevice.h"
#include "tools/worldgen/worldgen.h"

int main(int argc, char** argv)
{
    return worldgen_main(argc, argv, worldgen_gpu());
}
