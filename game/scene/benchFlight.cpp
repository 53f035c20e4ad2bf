// Benchmark flight: the path, and frame times kept in a fixed histogram of
// 0.1 ms bins (so the 99th percentile needs no per-frame memory).
#include "game/scene/benchFlight.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "framework/log.h"
#include "framework/timer.h"
#include "game/render/framePhases.h"
#include "game/scene/scene.h"
#include "game/world/world.h"

namespace {

constexpr int32_t BINS = 50000; // 0.1 ms each: up to 5 s a frame, then the last bin
uint32_t frame_bins[BINS];

bool running = false;
double duration_s = 0.0;
uint64_t start_ticks = 0, last_present = 0;
float4 start_pos{0, 0, 0, 1};
int64_t frames = 0;
double frame_ms_total = 0.0;
double update_ms_total = 0.0;
int64_t updates = 0;

// The world's height at (x, z), bilinear between cells, wrapping like the
// world; the camera's coordinates are cell coordinates.
float world_ground(float x, float z)
{
    const float fx = std::floor(x), fz = std::floor(z);
    const int32_t x0 = int32_t(fx) & (HMAP_SIZE - 1), z0 = int32_t(fz) & (HMAP_SIZE - 1);
    const int32_t x1 = (x0 + 1) & (HMAP_SIZE - 1), z1 = (z0 + 1) & (HMAP_SIZE - 1);
    const float tx = x - fx, tz = z - fz;
    const float h00 = heights[z0 * HMAP_SIZE + x0], h10 = heights[z0 * HMAP_SIZE + x1];
    const float h01 = heights[z1 * HMAP_SIZE + x0], h11 = heights[z1 * HMAP_SIZE + x1];
    return (h00 * (1 - tx) + h10 * tx) * (1 - tz) + (h01 * (1 - tx) + h11 * tx) * tz;
}

// The highest ground within a few units, so that a low pass clears ridges.
float clearance_ground(float x, float z, float (*ground)(float, float))
{
    float h = ground(x, z);
    for (int32_t i = -2; i <= 2; ++i)
        for (int32_t j = -2; j <= 2; ++j)
            h = std::fmax(h, ground(x + 2.0f * float(i), z + 2.0f * float(j)));
    return h;
}

float smooth(float t) { return t * t * (3.0f - 2.0f * t); }

} // namespace

BenchPose bench_pose(double u, const float4& start, float (*ground)(float x, float z))
{
    constexpr float PI = 3.14159265f;
    constexpr float PASS_LENGTH = 120.0f, PASS_HEIGHT = 6.0f;
    BenchPose p{start, 0.0f, -0.15f};
    p.position.w = 1.0f;
    if (u < 1.0 / 3.0) {
        // A slow half turn where the flight starts, looking a little down.
        p.yaw = PI * smooth(float(u * 3.0));
        return p;
    }
    // After the turn the camera looks along -z: the pass flies that way.
    p.yaw = PI;
    const float b = float(std::fmin((u - 1.0 / 3.0) * 3.0, 1.0));
    const float z = start.z - PASS_LENGTH * b;
    const float low = clearance_ground(start.x, z, ground) + PASS_HEIGHT;
    // Descend from the start height into the low pass over its first fifth.
    const float blend = smooth(std::fmin(b * 5.0f, 1.0f));
    p.position = {start.x, start.y * (1.0f - blend) + low * blend, z, 1.0f};
    p.pitch = -0.15f + 0.05f * blend;
    if (u < 2.0 / 3.0)
        return p;
    // The climb: on slowly, rising while the view tips down to the land.
    const float c = float(std::fmin((u - 2.0 / 3.0) * 3.0, 1.0));
    const float cz = start.z - PASS_LENGTH - 20.0f * c;
    const float base = clearance_ground(start.x, start.z - PASS_LENGTH, ground) + PASS_HEIGHT;
    p.position = {start.x, base + 90.0f * smooth(c), cz, 1.0f};
    p.pitch = -0.1f - 1.0f * smooth(c);
    return p;
}

void bench_start(double seconds)
{
    running = true;
    duration_s = seconds;
    memset(frame_bins, 0, sizeof frame_bins);
    frames = updates = 0;
    frame_ms_total = update_ms_total = 0.0;
    start_pos = camera.pos;
    start_ticks = last_present = timer_now();
    frame_phases_enable(true);
}

bool bench_running() { return running; }

bool bench_done()
{
    return running && ticks_to_seconds(int64_t(timer_now() - start_ticks)) >= duration_s;
}

void bench_step()
{
    if (!running)
        return;
    const double u = std::fmin(ticks_to_seconds(int64_t(timer_now() - start_ticks)) / duration_s, 1.0);
    const BenchPose p = bench_pose(u, start_pos, world_ground);
    camera.pos = p.position;
    camera.yaw = p.yaw;
    camera.pitch = p.pitch;
}

void bench_record_update(uint64_t ticks)
{
    if (!running)
        return;
    update_ms_total += ticks_to_seconds(int64_t(ticks)) * 1000.0;
    ++updates;
}

void bench_frame_presented()
{
    if (!running)
        return;
    const uint64_t now = timer_now();
    const double ms = ticks_to_seconds(int64_t(now - last_present)) * 1000.0;
    last_present = now;
    int32_t bin = int32_t(ms * 10.0);
    if (bin >= BINS)
        bin = BINS - 1;
    ++frame_bins[bin < 0 ? 0 : bin];
    frame_ms_total += ms;
    ++frames;
    frame_phases_collect();
}

void bench_report()
{
    if (!running)
        return;
    const double seconds = ticks_to_seconds(int64_t(last_present - start_ticks));
    double p99 = 0.0;
    const int64_t rank = frames - frames / 100; // the frame time 99 % stay within
    int64_t seen = 0;
    for (int32_t b = 0; b < BINS && frames; ++b) {
        seen += frame_bins[b];
        if (seen >= rank) {
            p99 = (b + 1) * 0.1;
            break;
        }
    }
    log_print("bench: %d frames in %.1f s, mean %.2f ms, p99 %.2f ms, update %.2f ms",
              int(frames), seconds, frames ? frame_ms_total / double(frames) : 0.0, p99,
              updates ? update_ms_total / double(updates) : 0.0);
    double ms[FRAME_PHASES];
    int32_t measured = 0;
    if (frame_phase_means(ms, measured)) {
        char line[512];
        int n = snprintf(line, sizeof line, "bench phases:");
        for (int32_t i = 0; i < FRAME_PHASES && n > 0 && size_t(n) < sizeof line; ++i)
            n += snprintf(line + n, sizeof line - size_t(n), "%s %s %.2f ms", i ? "," : "",
                          FRAME_PHASE_NAMES[i], ms[i]);
        log_print("%s (GPU time, mean of %d frames)", line, int(measured));
    } else {
        log_print("bench phases: not measured (the driver has no GPU timestamps)");
    }
    frame_phases_enable(false);
    running = false;
}
