// Performance overlay (graphs and statistics table) and the GPU-load probe.
// Integer arithmetic throughout, except the colour ramp of the bars.
#include "game/scene/overlay.h"

#include <cmath>

#include "framework/log.h"
#include "framework/text.h"
#include "framework/timer.h"
#include "game/core/config.h"
#include "game/render/device.h"
#include "game/scene/font.h"
#include "platform/gpuLoad.h"

namespace {

constexpr uint32_t PANEL_COLOR = 0x40000000;
constexpr uint32_t THRESHOLD_BAND_COLOR = 0x20008000;
constexpr uint32_t VALUE_COLOR = 0xFFFFFFFF;
// Overlay text is smaller than the help text: about 40 lines per screen.
constexpr int32_t OVERLAY_LINES_PER_SCREEN = 40;

// Max, min and rounded mean of one ring.
struct RingStats {
    int32_t max, min, average;
};

// Reads all STATS_RING_SIZE entries into a 64-bit sum; adding half the size rounds the mean, so
// 200 entries summing 1099 give (1099 + 100) / 200 = 5.
RingStats ring_stats(const int32_t* ring)
{
    RingStats s = {ring[0], ring[0], 0};
    int64_t sum = 0;
    for (int32_t i = 0; i < STATS_RING_SIZE; ++i) {
        s.max = ring[i] > s.max ? ring[i] : s.max;
        s.min = ring[i] < s.min ? ring[i] : s.min;
        sum += ring[i];
    }
    s.average = int32_t((sum + STATS_RING_SIZE / 2) / STATS_RING_SIZE);
    return s;
}

// One right-aligned value of the table with its top at y.
void table_value(int32_t y, const char* format, int32_t value)
{
    char text[32];
    format_text_n(text, sizeof text, format, value);
    draw_text(text, -1, backbuffer_width, y, 1, 1, VALUE_COLOR);
}

} // namespace

void draw_graph(const int32_t* ring, int32_t pos, int32_t range, int32_t threshold, bool right)
{
    const int32_t w = backbuffer_width, h = backbuffer_height;
    const int32_t gh = h / 4;
    // Bars are at least 2 pixels apart; with the 200-entry ring and w = 1920, g = 4 and the graph
    // is 800 pixels wide.
    const int32_t g = w / 400 > 2 ? w / 400 : 2;
    const int32_t gw = STATS_RING_SIZE * g;
    const int32_t x0 = right ? w - gw : 0;
    // The panel is drawn before the range check, so it shows even when range is not positive.
    fill_rect_2d(x0, 0, x0 + gw, gh, PANEL_COLOR);

    const int64_t top = 2 * int64_t(range);
    if (top <= 0)
        return;
    // The band reaches the height a bar of value threshold would have: with threshold equal to
    // range it covers the lower half.
    if (top >= threshold)
        fill_rect_2d(x0, 0, x0 + gw, int32_t(int64_t(threshold) * gh / top), THRESHOLD_BAND_COLOR);

    // The first bar equal to the largest value gets the label.
    int32_t max = ring[0];
    for (int32_t i = 1; i < STATS_RING_SIZE; ++i)
        max = ring[i] > max ? ring[i] : max;

    bool max_labelled = false;
    int32_t x = x0 + g / 2 + 1;
    for (int32_t i = 0; i < STATS_RING_SIZE; ++i, x += g) {
        const int32_t v = ring[i];
        // Clamped to 0..gh: values at or above 2 * range fill the graph, negatives draw nothing.
        int64_t height = int64_t(v) * gh / top;
        height = height < gh ? height : gh;
        height = height > 0 ? height : 0;
        // Age: 0 for the oldest entry (at pos), 0.995 for the newest.
        const int32_t age = ((i - pos) % STATS_RING_SIZE + STATS_RING_SIZE) % STATS_RING_SIZE;
        const float t = float(age) / float(STATS_RING_SIZE);
        // level runs 0 to 127 (t at most 0.995), so the newest bars are brightest, all at half
        // brightness or less.
        const uint32_t level = uint32_t(lroundf(t * 0.5f * 255.0f));
        // Green below threshold, red at or above.
        const uint32_t color = 0xFF000000 | (v < threshold ? level << 8 : level << 16);
        // g - 1 wide, leaving a one-pixel gap between bars.
        fill_rect_2d(x, 0, x + g - 1, int32_t(height), color);
        if (!max_labelled && v == max) {
            max_labelled = true;
            char text[16];
            format_text_n(text, sizeof text, "%d", v);
            // The label sits at least halfway up the graph.
            const int32_t y = int32_t(height) > gh / 2 ? int32_t(height) : gh / 2;
            // The label extends toward the screen's centre: leftward from the bar on the right
            // graph, rightward on the left one.
            draw_text(text, -1, x + (g - 2) / 2, y, right ? 1 : -1, -1, VALUE_COLOR);
        }
    }
}

void draw_perf_overlay()
{
    const int32_t w = backbuffer_width, h = backbuffer_height;
    const int32_t ch = font_cell_height > 0 ? font_cell_height : 1;
    // The overlay's own style is undone by pop_text_style at the end.
    push_text_style();
    line_spacing = 0;
    letter_spacing = 0;
    // About 40 lines per screen: h = 1080 with 16-pixel cells gives 1080 / 640 = 1.
    font_scale = h / (ch * OVERLAY_LINES_PER_SCREEN);
    if (font_scale < 1)
        font_scale = 1;
    // u is one scaled line, the table's row unit.
    const int32_t scale = font_scale, u = ch * scale;

    const RingStats frame = ring_stats(frame_stats.frame_time_ring);
    const RingStats update = ring_stats(frame_stats.update_time_ring);
    const RingStats gpu = ring_stats(frame_stats.gpu_load_ring);
    const int64_t step_us = ticks_to_us(int64_t(frame_stats.update_step));
    // Clamped so the 64-bit step fits in int32.
    const int32_t step = step_us < INT32_MAX ? int32_t(step_us) : INT32_MAX;

    // The frame graph uses the step as both range and threshold, so a frame one step long reaches
    // the middle and turns red.
    draw_graph(frame_stats.frame_time_ring, frame_stats.frame_ring_pos, step, step, true);
    // The update graph's range is its average, at least 1000 but never above the step; its
    // threshold stays the step.
    int32_t update_range = update.average > 1000 ? update.average : 1000;
    update_range = update_range < step ? update_range : step;
    draw_graph(frame_stats.update_time_ring, frame_stats.update_ring_pos, update_range, step, false);

    // A panel 12 lines wide and 14 high in the top-right corner holds the table.
    fill_rect_2d(w - 12 * u, h - 14 * u, w, h, PANEL_COLOR);

    // Each value hangs below its height at the right edge; the frame rows start one and a half
    // lines down.
    table_value(h, "%d", frame_stats.fps);
    table_value(h - (ch + ch / 2) * scale, "%02d", frame.max);
    table_value(h - (ch / 2 + 2 * ch) * scale, "%02d", frame.average);
    table_value(h - (ch / 2 + 3 * ch) * scale, "%02d", frame.min);
    table_value(h - 5 * u, "%02d", update.max);
    table_value(h - 6 * u, "%02d", update.average);
    table_value(h - 7 * u, "%02d", update.min);
    // Without a device, free memory shows as 0 MB.
    const uint32_t free_memory = d3d ? free_video_memory() : 0;
    table_value(h - (ch / 2 + 8 * ch) * scale, "%3d MB", int32_t(free_memory >> 20));
    // A probe without readings fills the ring with -1, so a negative maximum hides the GPU rows
    // and their label.
    const bool gpu_rows = gpu.max >= 0;
    if (gpu_rows) {
        table_value(h - 10 * u, "%3d%%", gpu.max);
        table_value(h - 11 * u, "%3d%%", gpu.average);
        table_value(h - 12 * u, "%3d%%", gpu.min);
    }

    // Labels are left-aligned 11 lines in from the right edge; the two-line ones are centred
    // vertically on their height.
    const int32_t label_x = w - 11 * u;
    draw_text("FPS", -1, label_x, h, -1, 1, VALUE_COLOR);
    draw_text("frame\ntime", -1, label_x, h - 3 * u, -1, 0, VALUE_COLOR);
    draw_text("update\ntime", -1, label_x, h - (ch / 2 + 6 * ch) * scale, -1, 0, VALUE_COLOR);
    draw_text("tex\nmem", -1, label_x, h - 9 * u, -1, 0, VALUE_COLOR);
    if (gpu_rows)
        draw_text("GPU\nload", -1, label_x, h - (11 * ch + ch / 2) * scale, -1, 0, VALUE_COLOR);
    pop_text_style();
}

// ------------------------------------------------------------ GPU-load probe

namespace {
bool probe_on = false;
}

bool gpu_probe_start()
{
    // Repeated starts return true without reopening; each open logs its source.
    if (probe_on)
        return true;
    const GpuLoadSource source = gpu_load_open(nullptr);
    switch (source) {
    case GPU_LOAD_SYSFS: log_print("gpu load: '%s'", gpu_load_sysfs_path()); break;
    case GPU_LOAD_NVML: log_print("gpu load: nvidia management library"); break;
    case GPU_LOAD_INIT_FAILED: log_print("nvmlInit failed!"); break;
    case GPU_LOAD_NONE: log_print("gpu load: no source"); break;
    }
    // Only the sysfs and NVML sources turn the probe on; an init failure or no source leaves it
    // off.
    probe_on = source == GPU_LOAD_SYSFS || source == GPU_LOAD_NVML;
    return probe_on;
}

// Nothing is read while the probe is off.
bool gpu_probe_read(int& percent) { return probe_on && gpu_load_read(percent); }

void gpu_probe_stop()
{
    gpu_load_close();
    // Cleared so a later gpu_probe_start opens the source again.
    probe_on = false;
}
