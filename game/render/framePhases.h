// GPU time of each phase of a frame, measured with the GPU's own clock
// (timestamps written into the command stream), for the benchmark flight.
// Off by default; while off, marks cost nothing. Reading results never
// waits for the GPU: a frame's times are taken once its last mark is done.
#pragma once
#include <cstdint>

enum FramePhase : int32_t {
    PHASE_TERRAIN_RELOAD, // the terrain's passes that turn the world into textures
    PHASE_SKY,
    PHASE_LAND,
    PHASE_WATER,
    PHASE_OBJECTS,
    PHASE_POSTFX,         // the post-effect (or the plain copy)
    PHASE_ANTIALIASING,
    PHASE_TEXT,           // help text and overlay
    FRAME_PHASES
};
extern const char* const FRAME_PHASE_NAMES[FRAME_PHASES];

void frame_phases_enable(bool on);
bool frame_phases_enabled();
// The GPU work from here to the next mark, or to frame_phases_end, counts
// to phase p. A phase may be marked more than once a frame.
void frame_phase(FramePhase p);
void frame_phases_end();
// Takes the times of finished frames; once per frame.
void frame_phases_collect();
// Mean milliseconds per measured frame of each phase; false when the GPU has
// no timestamps or no frame was measured.
bool frame_phase_means(double ms[FRAME_PHASES], int32_t& frames);
