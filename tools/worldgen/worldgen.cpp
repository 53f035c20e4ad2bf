// worldgen: argument parsing, the build steps in their fixed order, the raw
// and PNG encodings and the all-or-nothing writing of the outputs.
#include "tools/worldgen/worldgen.h"

#include <png.h>

#include <cinttypes>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "framework/log.h"
#include "game/world/gameRnd.h"
#include "game/world/hmErosion.h"
#include "game/world/hmGen.h"
#include "game/world/world.h"
#include "game/world/worldDriver.h"
#include "tools/worldgen/outputFiles.h"

// Printed to stdout for --help. The order of steps it gives is the order in which run performs
// them.
static const char USAGE[] =
    "usage: worldgen --seed N [--erode-again] [--flow-erosion ITER:LT]\n"
    "                [--gpu-flow-erosion WET:LT:DRY] [--water-steps K]\n"
    "                [--out-heights F] [--out-surface F] [--out-layers F] [--out-water F]\n"
    "                [--png PREFIX]\n"
    "Builds the world for seed N as the game does, then (in this order) erodes it\n"
    "once more, runs ITER flow-erosion iterations recording material type LT\n"
    "(-1 none .. 16 snow), runs WET rain and DRY drying passes of flow erosion on\n"
    "the GPU (needs OpenGL 4.5) recording LT, pours 1.0 of water everywhere and\n"
    "runs K water steps of 0.05 s. Raw outputs are little-endian, cells in order\n"
    "z * 256 + x.\n";

// ------------------------------------------------------------ arguments

std::string printable(const std::string& arg)
{
    // Each byte outside printable ASCII becomes \xHH in lowercase hex, so messages carry no
    // control bytes: ESC gives "\x1b", and UTF-8 "é" (0xC3 0xA9) gives "\xc3\xa9".
    static const char HEX[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : arg) {
        if (c >= 0x20 && c < 0x7F) {
            out.push_back(char(c));
        } else {
            out += "\\x";
            out.push_back(HEX[c >> 4]);
            out.push_back(HEX[c & 15]);
        }
    }
    return out;
}

static bool parse_u64(const char* s, uint64_t max, uint64_t& out)
{
    // Only a non-empty run of decimal digits is accepted: no sign, spaces or prefix, though
    // leading zeros pass.
    if (!s || !*s)
        return false;
    uint64_t v = 0;
    for (; *s; ++s) {
        if (*s < '0' || *s > '9')
            return false;
        const uint64_t d = uint64_t(*s - '0');
        // Rejects before v * 10 + d could exceed max, without overflowing. With max 1000, v=100
        // and d=0 give 100 > 100 false, so 1000 is accepted; d=1 gives 100 > 99, so 1001 is
        // refused.
        if (v > (max - d) / 10)
            return false;
        v = v * 10 + d;
    }
    out = v;
    return true;
}

static bool parse_layer_type(const char* s, int& out)
{
    // At most one leading minus, so "-0" gives 0 and "--1" fails. The magnitude is capped at 1000
    // to keep the int conversion in range, and callers check the -1..16 range themselves.
    bool negative = false;
    if (*s == '-') {
        negative = true;
        ++s;
    }
    uint64_t v;
    if (!parse_u64(s, 1000, v))
        return false;
    out = negative ? -int(v) : int(v);
    return true;
}

bool parse_worldgen_args(int argc, const char* const* argv, WorldgenOptions& o,
                         std::string& error)
{
    // Options start from their defaults. A repeated option overwrites the earlier value, so the
    // last one wins.
    o = WorldgenOptions();
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // The next argument is always taken as the value, even if it looks like an option: "--seed
        // --help" fails as a bad seed.
        auto value = [&](const char*& v) {
            if (i + 1 >= argc) {
                error = "missing value after " + printable(arg);
                return false;
            }
            v = argv[++i];
            return true;
        };
        const char* v = nullptr;
        // Parsing goes on after --help, so a later bad option still fails. The seed requirement is
        // waived below.
        if (arg == "--help" || arg == "-h") {
            o.help = true;
        } else if (arg == "--seed") {
            if (!value(v))
                return false;
            if (!parse_u64(v, UINT64_MAX, o.seed)) {
                error = "seed '" + printable(v) + "' is not a number from 0 to " +
                        std::to_string(UINT64_MAX);
                return false;
            }
            o.seed_given = true;
        } else if (arg == "--erode-again") {
            o.erode_again = true;
        } else if (arg == "--flow-erosion") {
            if (!value(v))
                return false;
            // ITER is the text before the first colon. LT is everything after it, so "5:3:1" fails
            // on the second ':'; an empty ITER fails in parse_u64.
            const char* colon = strchr(v, ':');
            uint64_t iterations;
            int lt;
            if (!colon || !parse_u64(std::string(v, colon).c_str(), UINT32_MAX, iterations) ||
                !parse_layer_type(colon + 1, lt)) {
                error = "--flow-erosion wants ITER:LT (two whole numbers), not '" + printable(v) +
                        "'";
                return false;
            }
            if (lt < LT_NONE || lt > LT_SNOW) {
                error = "layer type " + printable(colon + 1) + " is outside -1..16";
                return false;
            }
            o.flow_erosion = true;
            o.flow_iterations = uint32_t(iterations);
            o.flow_layer_type = lt;
        } else if (arg == "--gpu-flow-erosion") {
            if (!value(v))
                return false;
            // c1 and c2 are the first two colons. "100:3:50" gives wet 100, LT 3, dry 50. A fourth
            // field fails because ':' is not a digit in DRY.
            const char* c1 = strchr(v, ':');
            const char* c2 = c1 ? strchr(c1 + 1, ':') : nullptr;
            uint64_t wet, dry;
            int lt;
            if (!c2 || !parse_u64(std::string(v, c1).c_str(), UINT32_MAX, wet) ||
                !parse_layer_type(std::string(c1 + 1, c2).c_str(), lt) ||
                !parse_u64(c2 + 1, UINT32_MAX, dry)) {
                error = "--gpu-flow-erosion wants WET:LT:DRY (three whole numbers), not '" +
                        printable(v) + "'";
                return false;
            }
            if (lt < LT_NONE || lt > LT_SNOW) {
                error = "layer type " + printable(std::string(c1 + 1, c2)) + " is outside -1..16";
                return false;
            }
            // Each count is at most UINT32_MAX, so the 64-bit sum cannot wrap.
            // 2000000000:0:200000000 adds to 2.2e9 and is refused against 2147483647.
            if (uint64_t(wet) + dry > uint64_t(INT32_MAX)) {
                error = "--gpu-flow-erosion: at most " + std::to_string(INT32_MAX) +
                        " passes in all";
                return false;
            }
            o.gpu_flow_erosion = true;
            o.gpu_wet_passes = uint32_t(wet);
            o.gpu_layer_type = lt;
            o.gpu_dry_passes = uint32_t(dry);
        } else if (arg == "--water-steps") {
            if (!value(v))
                return false;
            uint64_t k;
            if (!parse_u64(v, UINT32_MAX, k)) {
                error = "water steps '" + printable(v) + "' is not a whole number";
                return false;
            }
            o.water = true;
            o.water_steps = uint32_t(k);
        } else if (arg == "--out-heights" || arg == "--out-surface" || arg == "--out-layers" ||
                   arg == "--out-water" || arg == "--png") {
            if (!value(v))
                return false;
            // An empty name would give no file, and run treats an empty path as "not wanted", so
            // it is refused here instead.
            if (!*v) {
                error = "empty file name after " + printable(arg);
                return false;
            }
            std::string& target = arg == "--out-heights" ? o.out_heights
                                  : arg == "--out-surface" ? o.out_surface
                                  : arg == "--out-layers"  ? o.out_layers
                                  : arg == "--out-water"   ? o.out_water
                                                           : o.png_prefix;
            target = v;
        } else {
            error = "unknown option '" + printable(arg) + "'";
            return false;
        }
    }
    // --help alone is enough; any other run needs a seed.
    if (!o.help && !o.seed_given) {
        error = "missing --seed N";
        return false;
    }
    return true;
}

// ------------------------------------------------------------ raw outputs

static void put_u32(std::string& s, uint32_t v)
{
    // Bytes are written low first whatever the host's byte order, which makes raw outputs
    // little-endian as USAGE promises.
    const char b[4] = {char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF),
                       char(v >> 24)};
    s.append(b, 4);
}

static void put_u16(std::string& s, uint16_t v)
{
    const char b[2] = {char(v & 0xFF), char(v >> 8)};
    s.append(b, 2);
}

static void put_f32(std::string& s, float f)
{
    // Copies the float's bit pattern so it can go out as an unsigned 32-bit value.
    uint32_t v;
    memcpy(&v, &f, 4);
    put_u32(s, v);
}

std::string encode_heights()
{
    std::string s;
    s.reserve(HMAP_CELLS * 4);
    for (float h : heights)
        put_f32(s, h);
    return s;
}

std::string encode_surface()
{
    std::string s;
    // Two planes: every cell's colour first, then every cell's layer type (low four bits only), 4
    // bytes each, so 8 bytes per cell.
    s.reserve(HMAP_CELLS * 8);
    for (const SurfaceCell& c : surface)
        put_u32(s, c.color);
    for (const SurfaceCell& c : surface)
        put_u32(s, c.lt & 0xF);
    return s;
}

std::string encode_layers()
{
    std::string s;
    s.reserve(HMAP_CELLS * 24);
    // Per cell: the types word, each thickness as 16 bits, then snow and flags as 16 bits each.
    for (const LayerStack& l : layers) {
        put_u32(s, l.types);
        for (uint16_t t : l.thickness)
            put_u16(s, t);
        put_u16(s, l.snow);
        put_u16(s, l.flags);
    }
    return s;
}

std::string encode_water()
{
    std::string s;
    s.reserve(HMAP_CELLS * 16);
    // Unlike the surface planes, the four floats of each cell are interleaved.
    for (const WaterCell& w : water) {
        put_f32(s, w.depth);
        put_f32(s, w.flow_x);
        put_f32(s, w.flow_z);
        put_f32(s, w.foam);
    }
    return s;
}

// ------------------------------------------------------------ PNG

static void png_append(png_structp png, png_bytep data, size_t length)
{
    // The io pointer is the std::string given to png_set_write_fn, so the encoded bytes land in
    // out.
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<char*>(data),
                                                           length);
}

// Writes go to memory, so there is nothing to flush.
static void png_no_flush(png_structp) {}

// Encodes rows of 256 × 256 pixels (bit depth 8 or 16, big-endian samples as
// PNG stores them). libpng reports errors by longjmp, so nothing with a
// destructor is created between setjmp and the end.
static bool encode_png(const unsigned char* pixels, int channels, int bit_depth,
                       std::string& out)
{
    // With no error handlers given, libpng reports errors by longjmp to png_jmpbuf, caught below.
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    png_bytep rows[HMAP_SIZE];
    // Bytes per row: grey 16-bit is 256 × 1 × 2 = 512, RGB 8-bit is 256 × 3 × 1 = 768.
    const size_t stride = size_t(HMAP_SIZE) * size_t(channels) * size_t(bit_depth / 8);
    for (int y = 0; y < HMAP_SIZE; ++y)
        rows[y] = const_cast<png_bytep>(pixels + size_t(y) * stride);
    // A nonzero return means libpng jumped back on an error. Whatever was appended to out by then
    // is partial, and the caller discards it.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &out, png_append, png_no_flush);
    png_set_IHDR(png, info, HMAP_SIZE, HMAP_SIZE, bit_depth,
                 channels == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

// Maps values linearly from lo..hi to 0..65535 (all 0 when hi ≤ lo) and
// encodes them as a 16-bit grey image.
static bool encode_grey16(const float* values, size_t step, double lo, double hi,
                          std::string& out)
{
    std::vector<unsigned char> px(size_t(HMAP_CELLS) * 2);
    const double span = hi - lo;
    for (int i = 0; i < HMAP_CELLS; ++i) {
        // !(t > 0.0) also sends NaN to 0. With lo 10 and hi 30, a value of 25 gives t 0.75,
        // lround(49151.25) = 49151, stored as bytes 0xBF 0xFF.
        double t = span > 0.0 ? (double(values[size_t(i) * step]) - lo) / span : 0.0;
        if (!(t > 0.0))
            t = 0.0;
        if (t > 1.0)
            t = 1.0;
        const unsigned v = unsigned(std::lround(t * 65535.0));
        px[size_t(i) * 2] = (unsigned char)(v >> 8);
        px[size_t(i) * 2 + 1] = (unsigned char)(v & 0xFF);
    }
    return encode_png(px.data(), 1, 16, out);
}

bool encode_height_png(std::string& out)
{
    float lo, hi;
    height_range(lo, hi);
    // The image spans the full height range, so the lowest cell is black and the highest white.
    return encode_grey16(heights, 1, lo, hi, out);
}

bool encode_color_png(std::string& out)
{
    std::vector<unsigned char> px(size_t(HMAP_CELLS) * 3);
    for (int i = 0; i < HMAP_CELLS; ++i) {
        // Bits 16–23, 8–15 and 0–7 become R, G and B; the top byte is dropped.
        const uint32_t c = surface[i].color;
        px[size_t(i) * 3] = (unsigned char)((c >> 16) & 0xFF);
        px[size_t(i) * 3 + 1] = (unsigned char)((c >> 8) & 0xFF);
        px[size_t(i) * 3 + 2] = (unsigned char)(c & 0xFF);
    }
    return encode_png(px.data(), 3, 8, out);
}

bool encode_water_png(std::string& out)
{
    // Starting at 0 means a world with no water gives hi 0, and encode_grey16 then makes every
    // pixel 0.
    float deepest = 0.0f;
    for (const WaterCell& w : water)
        if (w.depth > deepest)
            deepest = w.depth;
    // Starts at the first cell's depth and steps one WaterCell at a time in float units, so each
    // read is the depth of the next cell.
    return encode_grey16(&water[0].depth, sizeof(WaterCell) / sizeof(float), 0.0, deepest,
                         out);
}

// ------------------------------------------------------------ the run

static int fail(const std::string& message)
{
    // Every failure of the tool ends with status 2.
    std::fprintf(stderr, "worldgen: %s\n", message.c_str());
    return 2;
}

// Everything after the arguments: outputs opened, the world built, the
// outputs written. Running out of memory anywhere here throws.
static int run(const WorldgenOptions& opt, const WorldgenGpu* gpu,
               std::vector<OutputFile>& outputs)
{
    // Every output is opened before the long build, so a bad path fails at
    // once, and none is replaced unless all of them were written.
    auto want = [&](const std::string& path) {
        // Outputs are pushed in a fixed order. The data is filled by index in that same order
        // further down, so the two sequences must stay in step.
        if (!path.empty())
            outputs.push_back({path, {}, {}, false, -1, false, 0, 0, {}});
    };
    want(opt.out_heights);
    want(opt.out_surface);
    want(opt.out_layers);
    want(opt.out_water);
    if (!opt.png_prefix.empty()) {
        want(opt.png_prefix + "-height.png");
        want(opt.png_prefix + "-color.png");
        want(opt.png_prefix + "-water.png");
    }
    std::string error;
    if (!open_outputs(outputs, error))
        return fail(error);
    // The device too comes before the long build.
    if (opt.gpu_flow_erosion) {
        // Null in builds without a renderer, so the request fails before any world is built.
        if (!gpu) {
            discard_outputs(outputs);
            return fail("--gpu-flow-erosion: this build of worldgen has no GPU erosion");
        }
        if (!gpu->open(error)) {
            discard_outputs(outputs);
            return fail(error);
        }
    }

    // The seed must be set before build_world, which generates from it.
    game_rnd_seed = opt.seed;
    log_print("game_rnd_seed=%" PRIu64 ";", game_rnd_seed);
    build_world();
    if (opt.erode_again)
        world_erode();
    if (opt.flow_erosion)
        flow_erosion(opt.flow_iterations, opt.flow_layer_type);
    if (opt.gpu_flow_erosion) {
        const bool eroded =
            gpu->erode(opt.gpu_wet_passes, opt.gpu_layer_type, opt.gpu_dry_passes);
        // The device is closed whether or not erosion succeeded, before the water steps run.
        gpu->close();
        if (!eroded) {
            discard_outputs(outputs);
            return fail("GPU flow erosion failed (see the log)");
        }
    }
    if (opt.water) {
        world_add_water(1.0f);
        for (uint32_t k = 0; k < opt.water_steps; ++k)
            water_step(0.05f);
    }

    // n walks outputs in the order want pushed them. Each option skipped there is skipped here
    // too.
    size_t n = 0;
    if (!opt.out_heights.empty())
        outputs[n++].data = encode_heights();
    if (!opt.out_surface.empty())
        outputs[n++].data = encode_surface();
    if (!opt.out_layers.empty())
        outputs[n++].data = encode_layers();
    if (!opt.out_water.empty())
        outputs[n++].data = encode_water();
    if (!opt.png_prefix.empty()) {
        // Each encoder is called before && is evaluated, so all three PNGs are attempted even if
        // an earlier one failed.
        bool ok = encode_height_png(outputs[n++].data);
        ok = encode_color_png(outputs[n++].data) && ok;
        ok = encode_water_png(outputs[n++].data) && ok;
        if (!ok) {
            discard_outputs(outputs);
            return fail("PNG encoding failed");
        }
    }
    // commit_outputs discards the outputs itself on failure, so nothing is left to clean up here.
    if (!commit_outputs(outputs, error))
        return fail(error);
    return 0;
}

int worldgen_main(int argc, const char* const* argv, const WorldgenGpu* gpu)
{
    WorldgenOptions opt;
    std::string error;
    // Parse errors get a hint after the message and also exit with status 2.
    if (!parse_worldgen_args(argc, argv, opt, error)) {
        fail(error);
        std::fputs("try 'worldgen --help'\n", stderr);
        return 2;
    }
    if (opt.help) {
        std::fputs(USAGE, stdout);
        return 0;
    }
    // Installed after the --help check and before open_outputs creates any temporary file, so
    // every temporary file is covered.
    install_output_cleanup();
    std::vector<OutputFile> outputs;
    try {
        return run(opt, gpu, outputs);
    } catch (const std::bad_alloc&) {
        discard_outputs(outputs);
        return fail("out of memory");
    }
}
