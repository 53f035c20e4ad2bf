// Noise primitives: tables from game_rnd, gradient noise, feature points and
// the subdivision field.
#include "game/world/noise.h"

#include <cstring>

#include "game/world/gameRnd.h"

// Holds the permutation twice, so an index formed as a value plus a table entry (up to 510) needs
// no mask.
uint8_t noise_perm[512];
// Two offsets per feature key, used as the feature point's position inside its cell.
float noise_jitter[256][2];

// ------------------------------------------------------------ tables

void noise_tables_init()
{
    for (int i = 0; i < 256; ++i)
        noise_perm[i] = uint8_t(i);
    // Four passes, each swapping every slot with a randomly chosen one. The random draws here come
    // in a fixed order: 1024 integers, then 512 offsets.
    for (int pass = 0; pass < 4; ++pass) {
        for (int i = 0; i < 256; ++i) {
            const uint32_t j = rnd_u32() & 0xFF;
            const uint8_t t = noise_perm[i];
            noise_perm[i] = noise_perm[j];
            noise_perm[j] = t;
        }
    }
    memcpy(noise_perm + 256, noise_perm, 256);
    for (int i = 0; i < 256; ++i) {
        noise_jitter[i][0] = float(rnd_unit());
        noise_jitter[i][1] = float(rnd_unit());
    }
}

// ------------------------------------------------------------ gradient noise

static float pow4(float v)
{
    const float sq = v * v;
    return sq * sq;
}

float noise1(float x)
{
    const int i = world_floor(x);
    const float f = x - float(i);
    // The hash is masked to 8 bits, so noise1 repeats every 256 units.
    const uint8_t a = noise_perm[i & 0xFF];
    const uint8_t b = noise_perm[(i + 1) & 0xFF];
    const float g = f - 1.0f;
    // Each lattice point adds falloff (1 − d²)⁴ times its gradient times d. At integer x both
    // terms are 0, and at f = 0.5 both weights are 0.75⁴.
    return 0.4f * (pow4(1.0f - f * f) * float(noise_grad1(a)) * f +
                   pow4(1.0f - g * g) * float(noise_grad1(b)) * g);
}

float fbm1(float x, int octaves, float persistence)
{
    float sum = noise1(x);
    float amplitude = persistence;
    // Doubling then shifting by 0.5 means integer points of one octave don't land on integer
    // points of the next: x = 1 becomes 2.5.
    x = 2.0f * x + 0.5f;
    for (int o = 1; o < octaves; ++o) {
        sum += amplitude * noise1(x);
        amplitude *= persistence;
        x = 2.0f * x + 0.5f;
    }
    return sum;
}

static const float GRAD2[8][2] = {
    {0, 1}, {0, -1}, {-1, -1}, {1, -1}, {1, 0}, {-1, 0}, {-1, 1}, {1, 1},
};

float noise2(int tile, float x, float z)
{
    // A power-of-two tile makes the lattice repeat every tile cells. The & 0xFF caps this: tile
    // 512 gives m = 255, the same as tile 256.
    const int m = (tile - 1) & 0xFF;
    const int xi = world_floor(x), zi = world_floor(z);
    const float fx = x - float(xi), fz = z - float(zi);
    float sum = 0.0f;
    for (int oz = 0; oz < 2; ++oz) {
        for (int ox = 0; ox < 2; ++ox) {
            const int k = noise_perm[((xi + ox) & m) + noise_perm[(zi + oz) & m]];
            const float* g = GRAD2[k & 7];
            const float dx = fx - float(ox), dz = fz - float(oz);
            // Radial falloff: corners at squared distance ≥ 1 add nothing. The corner at (0.8,
            // 0.8) has d² = 1.28, so it is skipped.
            const float w = 1.0f - dx * dx - dz * dz;
            if (w > 0.0f)
                sum += pow4(w) * (g[0] * dx + g[1] * dz);
        }
    }
    return 2.75f * sum;
}

float fbm2(int tile, int octaves, float x, float z, float persistence)
{
    float sum = noise2(tile, x, z);
    float amplitude = persistence;
    for (int o = 1; o < octaves; ++o) {
        // The tile doubles with the frequency, so every octave repeats over the same map span.
        tile *= 2;
        x = 2.0f * x + 0.5f;
        z = 2.0f * z + 0.5f;
        sum += amplitude * noise2(tile, x, z);
        amplitude *= persistence;
    }
    return sum;
}

// ------------------------------------------------------------ feature points

int feature_key(int bits, int cx, int cz)
{
    // The mask wraps cell coordinates to the 1 << bits period, so features repeat with the map.
    const int m = (1 << bits) - 1;
    return noise_perm[(cx & m) + noise_perm[cz & m]];
}

void cell_neighbourhood(int bits, float x, float z, FeatureOffset out[9])
{
    const int xi = world_floor(x), zi = world_floor(z);
    int n = 0;
    for (int oz = -1; oz <= 1; ++oz) {
        for (int ox = -1; ox <= 1; ++ox) {
            const int cx = xi + ox, cz = zi + oz;
            const int k = feature_key(bits, cx, cz);
            FeatureOffset& f = out[n++];
            // The feature point is the cell corner plus its jitter; the offset is measured from
            // the query point.
            f.dx = (float(cx) + noise_jitter[k][0]) - x;
            f.dz = (float(cz) + noise_jitter[k][1]) - z;
            f.identity = feature_identity(bits, cx, cz);
            f.key = k;
        }
    }
}

NearestFeatures nearest_features(int bits, float x, float z)
{
    NearestFeatures r;
    for (int i = 0; i < 4; ++i) {
        // Sentinel distances larger than any real one, so the first four features always find a
        // slot.
        r.d[i] = 3.4028235e38f;
        r.identity[i] = 0;
    }
    FeatureOffset cells[9];
    cell_neighbourhood(bits, x, z, cells);
    for (const FeatureOffset& f : cells) {
        const float d = f.dx * f.dx + f.dz * f.dz;
        int slot = 0;
        // Insertion sort: finds the first slot holding a larger distance, so equal distances go
        // after earlier ones. The four slots stay nearest-first.
        while (slot < 4 && !(r.d[slot] > d))
            ++slot;
        if (slot == 4)
            continue;
        for (int i = 3; i > slot; --i) {
            r.d[i] = r.d[i - 1];
            r.identity[i] = r.identity[i - 1];
        }
        r.d[slot] = d;
        r.identity[slot] = f.identity;
    }
    return r;
}

// ------------------------------------------------------------ subdivision

void subdivision_field(float* out, float amplitude, float roughness)
{
    // The old lattice of a pass, copied before the pass overwrites it: every
    // new value must be made from old values only, including the squares
    // that wrap round to column 0 and row 0.
    static float old[128 * 128];

    // Seeds the four coarse points. The first pass reads them as its old lattice before
    // overwriting them.
    for (int z = 0; z < 256; z += 128)
        for (int x = 0; x < 256; x += 128)
            out[z * 256 + x] = -0.5f;

    float a = amplitude;
    // Passes run for d = 128, 64, …, 2. Each square of the old lattice writes its four points at
    // offsets 0 and e, and the last pass (e = 1) covers every cell.
    for (int d = 128; d >= 2; d /= 2) {
        const int e = d / 2;
        const int n = 256 / d; // old lattice points per row
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i)
                old[j * n + i] = out[(j * d) * 256 + i * d];
        for (int j = 0; j < n; ++j) {
            // n is a power of two, so & (n − 1) wraps the square's far side to row and column 0.
            const int j1 = (j + 1) & (n - 1);
            for (int i = 0; i < n; ++i) {
                const int i1 = (i + 1) & (n - 1);
                const float P = old[j * n + i], Q = old[j * n + i1];
                const float R = old[j1 * n + i], S = old[j1 * n + i1];
                const int x = i * d, z = j * d;
                // Each new point weights its nearest old corner 9, the two adjacent corners 3, and
                // the opposite corner 1, out of 16. For example, P = 1 with the others 0 gives vp
                // = 0.5625.
                const float vp = (9.0f * P + 3.0f * Q + 3.0f * R + S) / 16.0f;
                const float vq = (9.0f * Q + 3.0f * P + 3.0f * S + R) / 16.0f;
                const float vr = (9.0f * R + 3.0f * P + 3.0f * S + Q) / 16.0f;
                const float vs = (9.0f * S + 3.0f * Q + 3.0f * R + P) / 16.0f;
                // Each point gets its own random offset scaled by a, drawn in the order p, q, r, s
                // for each square.
                out[z * 256 + x] = float(double(vp) + double(a) * rnd_unit());
                out[z * 256 + x + e] = float(double(vq) + double(a) * rnd_unit());
                out[(z + e) * 256 + x] = float(double(vr) + double(a) * rnd_unit());
                out[(z + e) * 256 + x + e] = float(double(vs) + double(a) * rnd_unit());
            }
        }
        // The noise scale shrinks by roughness each pass; roughness 0.5 gives 1, 0.5, 0.25, and so
        // on.
        a *= roughness;
    }
}
