// Frame phases: a ring of frames, each a list of (phase, timestamp slot)
// marks; a frame's phase times are the differences of consecutive marks.
#include "game/render/framePhases.h"

#include "platform/gl/gpu.h"

const char* const FRAME_PHASE_NAMES[FRAME_PHASES] = {
    "terrain reload", "sky", "land", "water", "objects", "post-effect", "anti-aliasing", "text"};

namespace {

constexpr int32_t RING_FRAMES = 4;
constexpr int32_t MARKS_PER_FRAME = GPU_TIMESTAMP_SLOTS / RING_FRAMES;

struct Mark {
    int32_t phase; // -1: the end of the frame
    int32_t slot;
};
struct FrameMarks {
    Mark marks[MARKS_PER_FRAME];
    int32_t count = 0;
    bool pending = false; // ended, times not taken yet
};

bool enabled = false;
FrameMarks ring[RING_FRAMES];
int32_t current = 0;
double total_ns[FRAME_PHASES] = {};
int32_t measured_frames = 0;

void mark(int32_t phase)
{
    FrameMarks& f = ring[current];
    if (f.count >= MARKS_PER_FRAME)
        return; // more marks than the frame has room for: the rest are not timed
    const int32_t slot = current * MARKS_PER_FRAME + f.count;
    f.marks[f.count++] = {phase, slot};
    gpu_timestamp(slot);
}

// True when the frame's times were taken (or can never be).
bool take(FrameMarks& f)
{
    uint64_t t[MARKS_PER_FRAME];
    for (int32_t i = 0; i < f.count; ++i)
        if (!gpu_timestamp_result(f.marks[i].slot, t[i]))
            return false;
    for (int32_t i = 0; i + 1 < f.count; ++i)
        if (f.marks[i].phase >= 0 && t[i + 1] >= t[i])
            total_ns[f.marks[i].phase] += double(t[i + 1] - t[i]);
    ++measured_frames;
    return true;
}

} // namespace

void frame_phases_enable(bool on)
{
    enabled = on && gpu_timestamps_available();
    for (FrameMarks& f : ring)
        f = FrameMarks{};
    current = 0;
    for (double& t : total_ns)
        t = 0.0;
    measured_frames = 0;
}

bool frame_phases_enabled() { return enabled; }

void frame_phase(FramePhase p)
{
    if (enabled && p >= 0 && p < FRAME_PHASES)
        mark(p);
}

void frame_phases_end()
{
    if (!enabled)
        return;
    mark(-1);
    ring[current].pending = true;
    current = (current + 1) % RING_FRAMES;
    // A frame whose times never arrived before its turn comes round again is
    // dropped, not waited for.
    ring[current] = FrameMarks{};
}

void frame_phases_collect()
{
    if (!enabled)
        return;
    for (int32_t i = 0; i < RING_FRAMES; ++i) {
        FrameMarks& f = ring[i];
        if (f.pending && take(f))
            f.pending = false;
    }
}

bool frame_phase_means(double ms[FRAME_PHASES], int32_t& frames)
{
    frames = measured_frames;
    for (int32_t p = 0; p < FRAME_PHASES; ++p)
        ms[p] = measured_frames ? total_ns[p] / measured_frames / 1e6 : 0.0;
    return enabled && measured_frames > 0;
}
