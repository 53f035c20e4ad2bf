// Flow erosion on the GPU: the grid erosion model run as a fragment shader
// ("calc_erosion.sh") over two float render targets, ping-ponging between two
// copies of the state, first a wet phase with rain, then a drying phase. The
// heights come back into the world; what was removed and deposited goes into
// the layer stacks as in the CPU flow erosion (hmErosion.h).
//
// This is the one piece of world code that needs the render device, so it
// lives apart from game/world (which links no renderer): it uses the world
// and the device layer, and the program or a tool calls it.
#pragma once
#include <cstdint>

// Runs wet_passes passes with rain, then dry_passes drying passes, on the
// device that must exist, outside any frame (it brackets its passes itself).
// layer_type: LT_NONE (heights only) to LT_SNOW. Shows the status
// "Calculating erosion on GPU" every 64 passes through the world hooks.
// False after a device failure, logged with its message and "GPU erosion
// error"; the heights are then unchanged unless the failure came while the
// results were read back. The device is left with the back buffer as target
// 0 and texture stages 0-2 unbound.
bool flow_erosion_gpu(uint32_t wet_passes, int layer_type, uint32_t dry_passes);
