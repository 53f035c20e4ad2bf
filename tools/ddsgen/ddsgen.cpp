// ddsgen: makes the game's two tileable textures as DDS files with full mip
// chains, in the 32-bit A8R8G8B8 layout (exact, no compression artefacts):
//
//   ddsgen OUT_DIR      writes OUT_DIR/detail.dds and OUT_DIR/foam.dds
//
// detail.dds (256 x 256): fine surface detail for the terrain, a grey
//   fractal noise centred on 128 (so that modulating by 2 x detail keeps the
//   mean brightness), in all four channels; the alpha channel holds a
//   second, coarser octave set.
// foam.dds (256 x 256): white foam for the water, alpha = foam density: a
//   cellular pattern of bubbles (distance to the nearest of scattered points
//   on a wrapping grid) mixed with streaks of noise.
// Both wrap at their edges, so they tile without seams at every mip level:
// the noise lattices are periodic and mips average 2 x 2 blocks.
// The images are a pure function of the fixed seeds below.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int SIZE = 256;

// A small integer hash: lattice values from coordinates and a seed.
uint32_t hash3(uint32_t x, uint32_t y, uint32_t seed)
{
    uint32_t h = x * 0x8DA6B343u ^ y * 0xD8163841u ^ seed * 0xCB1AB31Fu;
    h ^= h >> 13;
    h *= 0x5BD1E995u;
    h ^= h >> 15;
    return h;
}

float unit(uint32_t h) { return float(h & 0xFFFFFF) / float(0xFFFFFF); }

float smooth(float t) { return t * t * (3.0f - 2.0f * t); }

// Value noise with a lattice of period_x x period_y cells across the image,
// wrapping at its edges.
float value_noise(float x, float y, int period_x, int period_y, uint32_t seed)
{
    const float fx = x * float(period_x) / SIZE, fy = y * float(period_y) / SIZE;
    const int ix = int(std::floor(fx)), iy = int(std::floor(fy));
    const float tx = smooth(fx - float(ix)), ty = smooth(fy - float(iy));
    auto at = [&](int cx, int cy) {
        cx = ((cx % period_x) + period_x) % period_x;
        cy = ((cy % period_y) + period_y) % period_y;
        return unit(hash3(uint32_t(cx), uint32_t(cy), seed));
    };
    const float a = at(ix, iy), b = at(ix + 1, iy), c = at(ix, iy + 1), d = at(ix + 1, iy + 1);
    return (a + (b - a) * tx) + ((c + (d - c) * tx) - (a + (b - a) * tx)) * ty;
}

// Octaves of value noise, each with twice the cells of the one before.
float fractal(float x, float y, int first_period_x, int first_period_y, int octaves, uint32_t seed)
{
    float sum = 0.0f, amplitude = 0.5f, total = 0.0f;
    int px = first_period_x, py = first_period_y;
    for (int o = 0; o < octaves && px <= SIZE && py <= SIZE; ++o) {
        sum += amplitude * value_noise(x, y, px, py, seed + uint32_t(o));
        total += amplitude;
        amplitude *= 0.5f;
        px *= 2;
        py *= 2;
    }
    return sum / total;
}

// Distance to the nearest feature point, one point per cell of a wrapping
// grid of `cells` x `cells`, in units of a cell.
float cellular(float x, float y, int cells, uint32_t seed)
{
    const float fx = x * float(cells) / SIZE, fy = y * float(cells) / SIZE;
    const int ix = int(std::floor(fx)), iy = int(std::floor(fy));
    float best = 4.0f;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            const int cx = ix + dx, cy = iy + dy;
            const uint32_t wx = uint32_t(((cx % cells) + cells) % cells);
            const uint32_t wy = uint32_t(((cy % cells) + cells) % cells);
            const float px = float(cx) + unit(hash3(wx, wy, seed));
            const float py = float(cy) + unit(hash3(wx, wy, seed + 7));
            const float d = std::sqrt((px - fx) * (px - fx) + (py - fy) * (py - fy));
            if (d < best)
                best = d;
        }
    return best;
}

uint8_t to_byte(float v)
{
    v = v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v;
    return uint8_t(std::lround(v * 255.0f));
}

// Image as B, G, R, A bytes, row 0 at the top.
using Image = std::vector<uint8_t>;

Image make_detail()
{
    Image img(size_t(SIZE) * SIZE * 4);
    for (int y = 0; y < SIZE; ++y)
        for (int x = 0; x < SIZE; ++x) {
            const float fine = fractal(float(x), float(y), 16, 16, 5, 101);
            const float coarse = fractal(float(x), float(y), 4, 4, 4, 202);
            const uint8_t g = to_byte(0.5f + (fine - 0.5f) * 0.9f);
            uint8_t* p = &img[(size_t(y) * SIZE + x) * 4];
            p[0] = p[1] = p[2] = g;
            p[3] = to_byte(coarse);
        }
    return img;
}

Image make_foam()
{
    Image img(size_t(SIZE) * SIZE * 4);
    for (int y = 0; y < SIZE; ++y)
        for (int x = 0; x < SIZE; ++x) {
            const float bubbles = cellular(float(x), float(y), 24, 303);
            const float small = cellular(float(x), float(y), 64, 404);
            // Streaks: cells twice as long across as down.
            const float streaks = fractal(float(x), float(y), 4, 8, 4, 505);
            // Bright bubble rims: near the cell borders the distance is large.
            float foam = std::pow(std::fmin(bubbles * 1.4f, 1.0f), 3.0f) * 0.7f +
                         std::pow(std::fmin(small * 1.3f, 1.0f), 4.0f) * 0.3f;
            foam *= 0.55f + 0.9f * streaks;
            uint8_t* p = &img[(size_t(y) * SIZE + x) * 4];
            p[0] = p[1] = p[2] = to_byte(0.85f + 0.15f * foam);
            p[3] = to_byte(foam);
        }
    return img;
}

// Next mip level: each pixel the rounded mean of a 2 x 2 block.
Image half(const Image& src, int w, int h)
{
    const int nw = w > 1 ? w / 2 : 1, nh = h > 1 ? h / 2 : 1;
    Image dst(size_t(nw) * nh * 4);
    for (int y = 0; y < nh; ++y)
        for (int x = 0; x < nw; ++x)
            for (int c = 0; c < 4; ++c) {
                int sum = 0;
                for (int dy = 0; dy < 2; ++dy)
                    for (int dx = 0; dx < 2; ++dx) {
                        const int sx = (x * 2 + dx) % w, sy = (y * 2 + dy) % h;
                        sum += src[(size_t(sy) * w + sx) * 4 + c];
                    }
                dst[(size_t(y) * nw + x) * 4 + c] = uint8_t((sum + 2) / 4);
            }
    return dst;
}

void put32(std::string& s, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        s += char((v >> (8 * i)) & 0xFF);
}

bool write_dds(const std::string& path, const Image& level0)
{
    int levels = 1;
    for (int s = SIZE; s > 1; s /= 2)
        ++levels;
    std::string out = "DDS ";
    put32(out, 124);                              // header size
    put32(out, 0x1007 | 0x8 | 0x20000);           // caps, height, width, pixel format, pitch, mip count
    put32(out, SIZE);                             // height
    put32(out, SIZE);                             // width
    put32(out, SIZE * 4);                         // pitch
    put32(out, 0);                                // depth
    put32(out, uint32_t(levels));                 // mip-map count
    for (int i = 0; i < 11; ++i)
        put32(out, 0);
    put32(out, 32);                               // pixel format size
    put32(out, 0x40 | 0x1);                       // RGB with alpha
    put32(out, 0);                                // no four-character code
    put32(out, 32);                               // bits per pixel
    put32(out, 0x00FF0000);
    put32(out, 0x0000FF00);
    put32(out, 0x000000FF);
    put32(out, 0xFF000000);
    put32(out, 0x1000 | 0x8 | 0x400000);          // texture, complex, mip map
    for (int i = 0; i < 4; ++i)
        put32(out, 0);
    Image level = level0;
    int w = SIZE, h = SIZE;
    for (int i = 0; i < levels; ++i) {
        out.append(reinterpret_cast<const char*>(level.data()), level.size());
        if (i + 1 < levels) {
            level = half(level, w, h);
            w = w > 1 ? w / 2 : 1;
            h = h > 1 ? h / 2 : 1;
        }
    }
    const std::string temp = path + ".tmp";
    FILE* f = fopen(temp.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = fwrite(out.data(), 1, out.size(), f) == out.size();
    if (fclose(f) != 0 || !ok)
        return false;
    return std::rename(temp.c_str(), path.c_str()) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: ddsgen OUT_DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    if (!write_dds(dir + "/detail.dds", make_detail()) || !write_dds(dir + "/foam.dds", make_foam())) {
        fprintf(stderr, "ddsgen: can't write into %s\n", dir.c_str());
        return 1;
    }
    return 0;
}
