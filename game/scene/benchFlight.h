// The benchmark flight of "-bench SECONDS": after start-up the camera flies a
// fixed path (a slow turn where it stands, a low pass over the land, a climb
// looking down) for that long, frame and update times are gathered without
// allocating, and at the end two log lines report them:
//   bench: N frames in S s, mean M ms, p99 P ms, update U ms
//   bench phases: terrain reload X ms, sky X ms, ... (GPU time per frame)
#pragma once
#include <cstdint>

#include "framework/float4.h"

void bench_start(double seconds);
bool bench_running();
// True once the flight has lasted its seconds.
bool bench_done();
// Where the flight is at fraction u (0..1) of its time, from the point it
// started at: position, yaw and pitch. Pure: the same for every seed but for
// the ground it keeps clear of.
struct BenchPose {
    float4 position;
    float yaw, pitch;
};
BenchPose bench_pose(double u, const float4& start, float (*ground)(float x, float z));
// Puts the camera where the flight is now (once per update step).
void bench_step();
void bench_record_update(uint64_t ticks);
void bench_frame_presented();
// Logs the two lines.
void bench_report();
