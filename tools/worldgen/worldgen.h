// worldgen: builds the world for a seed exactly as the game does at start-up,
// optionally erodes and floods it, and writes the result as raw arrays and
// PNG images. No window; a GPU (an OpenGL context) only for the GPU flow
// erosion.
#pragma once
#include <cstdint>
#include <string>

struct WorldgenOptions {
    uint64_t seed = 0;
    bool seed_given = false;
    bool erode_again = false;
    bool flow_erosion = false;
    uint32_t flow_iterations = 0;
    int flow_layer_type = -1;
    bool gpu_flow_erosion = false;
    uint32_t gpu_wet_passes = 0, gpu_dry_passes = 0;
    int gpu_layer_type = -1;
    bool water = false;
    uint32_t water_steps = 0;
    std::string out_heights, out_surface, out_layers, out_water, png_prefix;
    bool help = false;
};

// Parses the command line (argv[0] is the program). False with a one-line
// message in error on a bad argument.
bool parse_worldgen_args(int argc, const char* const* argv, WorldgenOptions& options,
                         std::string& error);

// The raw outputs of the current world arrays, little-endian, cells in index
// order z × 256 + x.
std::string encode_heights();      // float32 per cell
std::string encode_surface();      // all colours, then all lt words (bits 0-3)
std::string encode_layers();       // 24 bytes per cell
std::string encode_water();        // depth, flow_x, flow_z, foam as float32

// PNG images of the current world: 16-bit grey heights over the full range,
// 8-bit RGB surface colours, 16-bit grey water depth over 0..deepest.
// False when the encoder fails.
bool encode_height_png(std::string& out);
bool encode_color_png(std::string& out);
bool encode_water_png(std::string& out);

// An argument as it may appear inside a one-line message: control bytes and
// bytes outside ASCII are written as \xNN.
std::string printable(const std::string& arg);

// The GPU flow erosion as the program provides it (the tool's variants built
// without a renderer have none): open makes a device (false with a one-line
// reason), erode runs flow_erosion_gpu, close releases the device.
struct WorldgenGpu {
    bool (*open)(std::string& error);
    bool (*erode)(uint32_t wet_passes, int layer_type, uint32_t dry_passes);
    void (*close)();
};

// The whole tool: exit code 0 on success, 2 on a bad argument, an output
// that could not be written (nothing is then replaced) or running out of
// memory.
// gpu: null when this build has no GPU erosion.
int worldgen_main(int argc, const char* const* argv, const WorldgenGpu* gpu);
