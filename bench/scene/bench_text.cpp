// Cost of the text layer on the CPU: the help screen plus the performance
// overlay (about 1000 quads), and 1500 glyphs of text, each queued and drawn
// inside one text_begin / text_end.
//   *_Queued:  into a memory sink (no device): layout and vertex writing only
//   *_Drawn:   through the real device (buffer locks and draw calls on the
//              machine's OpenGL). Needs a display: run it through
//              tests/render/run_with_display.sh offscreen build/bin/scene_bench
// Counters: quads per iteration.
#include <benchmark/benchmark.h>

#include <string>

#include "framework/paths.h"
#include "framework/timer.h"
#include "game/core/config.h"
#include "game/render/device.h"
#include "game/scene/font.h"
#include "game/scene/overlay.h"
#include "game/scene/scene.h"
#include "platform/window.h"
#include "gl_device.h"

namespace {

// ------------------------------------------------------------ sinks

TextVertex memory[TEXT_QUADS_PER_BUFFER * TEXT_VERTICES_PER_QUAD];
int64_t quads_drawn = 0;
TextVertex* memory_lock() { return memory; }
void memory_draw(int32_t quads)
{
    quads_drawn += quads;
    benchmark::DoNotOptimize(memory[0]);
}
const TextSink memory_sink = {memory_lock, memory_draw};

bool device_ready = false;
bool set_up_device()
{
    if (device_ready)
        return true;
    init_app_path();
    if (!open_device_window("bench", 1280, 720))
        return false;
    font_init();
    device_ready = true;
    return true;
}

// A font without the device: the generated font.tga beside the program if
// there is one is not needed; a synthetic 8 x 8 grid with 5-pixel glyphs.
void set_up_memory_font()
{
    static bool done = false;
    if (done)
        return;
    dynArray<uint32_t> pixels;
    pixels.insert(0, 128 * 128);
    for (int32_t code = 33; code < 127; ++code)
        for (int32_t x = 0; x < 5; ++x)
            pixels[((15 - code / 16) * 8 + 2) * 128 + (code % 16) * 8 + x] = 0xFFFFFFFF;
    backbuffer_width = 1280;
    backbuffer_height = 720;
    font_set_image(128, 128, pixels);
    done = true;
}

void fill_stats()
{
    timer_init();
    frame_stats.update_step = uint64_t(ms_to_ticks(50));
    for (int32_t i = 0; i < STATS_RING_SIZE; ++i) {
        frame_stats.frame_time_ring[i] = 16000 + i * 37;
        frame_stats.update_time_ring[i] = 900 + i;
        frame_stats.gpu_load_ring[i] = 40 + i % 7;
    }
    frame_stats.fps = 60;
}

void help_and_overlay()
{
    const int32_t s = font_cell_height * font_scale;
    text_begin();
    draw_text(HELP_TEXT, -1, s, backbuffer_height - s, -1, 1, 0xFFFFFFFF);
    draw_perf_overlay();
    text_end();
}

const std::string many_glyphs = [] {
    std::string s;
    for (int line = 0; line < 30; ++line)
        s += std::string(50, char('A' + line % 26)) + "\n"; // 1500 visible glyphs
    return s;
}();

void glyphs_1500()
{
    text_begin();
    draw_text(many_glyphs.c_str(), -1, 10, 700, -1, 1, 0xFFFFFFFF);
    text_end();
}

template <void (*Work)()>
void run_queued(benchmark::State& state)
{
    set_up_memory_font();
    fill_stats();
    text_set_sink(&memory_sink);
    quads_drawn = 0;
    for (auto _ : state)
        Work();
    text_set_sink(nullptr);
    state.counters["quads"] = double(quads_drawn) / double(state.iterations());
}

template <void (*Work)()>
void run_drawn(benchmark::State& state)
{
    if (!set_up_device()) {
        state.SkipWithError("no device");
        return;
    }
    fill_stats();
    for (auto _ : state) {
        if (!begin_scene()) {
            state.SkipWithError("no scene");
            return;
        }
        set_back_buffer_target();
        Work();
        end_scene();
        state.PauseTiming();
        present_frame(); // keeps the GPU's queue short; not measured
        state.ResumeTiming();
    }
}

} // namespace

BENCHMARK(run_queued<help_and_overlay>)->Name("HelpAndOverlay_Queued")->Unit(benchmark::kMicrosecond);
BENCHMARK(run_queued<glyphs_1500>)->Name("Glyphs1500_Queued")->Unit(benchmark::kMicrosecond);
BENCHMARK(run_drawn<help_and_overlay>)->Name("HelpAndOverlay_Drawn")->Unit(benchmark::kMicrosecond);
BENCHMARK(run_drawn<glyphs_1500>)->Name("Glyphs1500_Drawn")->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
