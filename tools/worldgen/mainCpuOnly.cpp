// worldgen program entry of the builds at fixed optimisation levels, which
// compile the world code themselves and link no renderer: no GPU erosion.
#include "tools/worldgen/worldgen.h"

int main(int argc, char** argv)
{
    return worldgen_main(argc, argv, nullptr);
}
