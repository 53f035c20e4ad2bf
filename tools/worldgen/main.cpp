// worldgen program entry.
#include "tools/worldgen/worldgen.h"

int main(int argc, char** argv)
{
    return worldgen_main(argc, argv);
}
