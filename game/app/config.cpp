// Display configuration from stored flags and the command line; window placement.
#include "game/app/config.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "framework/log.h"
#include "framework/settings.h"


// A whole decimal number without sign, spaces or trailing characters.
static bool parse_count(const char* text, uint64_t& out)
{
    // Rejects null, empty and any text that does not start with a digit, which also refuses a sign
    // or leading space that strtoull would accept. A value above 2^64 - 1 fails through errno, and
    // "12x" fails on its trailing character.
    if (!text || text[0] < '0' || text[0] > '9')
        return false;
    // strtoull sets errno only on failure, so errno must be cleared first for the check below to
    // mean anything.
    errno = 0;
    char* end = nullptr;
    unsigned long long v = strtoull(text, &end, 10);
    if (errno != 0 || *end != 0)
        return false;
    out = v;
    return true;
}

// "WET:LT:DRY": two pass counts of at most 2^31 - 1 passes in all around a
// layer type from -1 to 16.
static bool parse_gpu_erosion(const char* text, RunOptions& o)
{
    if (!text)
        return false;
    const char* c1 = strchr(text, ':');
    // DRY is everything after the second colon, so "1:2:3:4" fails: "3:4" has a trailing
    // character.
    const char* c2 = c1 ? strchr(c1 + 1, ':') : nullptr;
    if (!c2)
        return false;
    const std::string wet_text(text, c1), lt_text(c1 + 1, c2);
    // The minus is stripped only from a layer text longer than one character, so "-" alone fails
    // as a count. "-1" passes with lt 1, and any other negative, such as "-2", is refused below.
    const bool negative = lt_text.size() > 1 && lt_text[0] == '-';
    uint64_t wet, lt, dry;
    if (!parse_count(wet_text.c_str(), wet) ||
        !parse_count(lt_text.c_str() + (negative ? 1 : 0), lt) || !parse_count(c2 + 1, dry))
        return false;
    // The total is checked as dry > limit - wet, so the check cannot overflow: a wet count of
    // 2147483600 allows a dry count of at most 47.
    if ((negative && lt != 1) || (!negative && lt > 16) || wet > 0x7FFFFFFF ||
        dry > 0x7FFFFFFF - wet)
        return false;
    o.gpu_erosion = true;
    o.gpu_wet_passes = uint32_t(wet);
    o.gpu_layer_type = negative ? -1 : int32_t(lt);
    o.gpu_dry_passes = uint32_t(dry);
    return true;
}

void parse_command_line(int argc, const char* const* argv)
{
    DisplayConfig& c = display_config;
    // Defaults are set on every call, before the stored flags and then the arguments override
    // them.
    c.fullscreen_requested = false;
    c.window_width = c.window_height = 0;
    c.vsync = true;
    c.antialiasing = false;

    uint32_t flags = 0;
    // Stored bits: 1 is fullscreen, 2 is antialiasing and 4 is vsync. Without stored flags, the
    // defaults above stay, so vsync is on.
    if (read_setting("flags", flags)) {
        c.fullscreen_requested = (flags & 1) != 0;
        c.antialiasing = (flags & 2) != 0;
        c.vsync = (flags & 4) != 0;
    }

    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (!a)
            continue;
        if (strcmp(a, "-720") == 0) {
            c.window_width = 1280;
            c.window_height = 720;
        } else if (strcmp(a, "-360") == 0) {
            c.window_width = 640;
            c.window_height = 360;
        } else if (strcmp(a, "-aa") == 0) {
            c.antialiasing = true;
        } else if (strcmp(a, "-noaa") == 0) {
            c.antialiasing = false;
        } else if (strcmp(a, "-vs") == 0) {
            c.vsync = true;
        } else if (strcmp(a, "-novs") == 0) {
            c.vsync = false;
        } else if (strcmp(a, "-fullscr") == 0) {
            c.fullscreen_requested = true;
        } else if (strcmp(a, "-win") == 0) {
            c.fullscreen_requested = false;
        } else if (strcmp(a, "-bench") == 0) {
            const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
            char* end = nullptr;
            const double seconds = value ? strtod(value, &end) : 0.0;
            // !(seconds > 0.0) also rejects NaN. On a bad value, only the flag is skipped, and the
            // value is read as an ordinary argument in the next round.
            if (!value || end == value || *end || !(seconds > 0.0) || seconds > 86400.0) {
                log_print("ignoring -bench: '%s' is not a number of seconds from 0 to 86400",
                          value ? value : "");
                continue;
            }
            ++i;
            run_options.bench_seconds = seconds;
        } else if (strcmp(a, "-shot") == 0) {
            const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
            if (!value || !value[0]) {
                log_print("ignoring -shot: no file name");
                continue;
            }
            ++i;
            run_options.shot_path = value;
        } else if (strcmp(a, "-objects") == 0) {
            run_options.place_objects = true;
        } else if (strcmp(a, "-seed") == 0 || strcmp(a, "-frames") == 0) {
            // The second character tells the two apart. -frames refuses 0, because GameLoopHost
            // treats a limit of 0 as no limit.
            const bool seed = a[1] == 's';
            const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
            uint64_t n = 0;
            if (!parse_count(value, n) || (!seed && n == 0)) {
                log_print("ignoring %s: '%s' is not a %s", a, value ? value : "",
                          seed ? "number from 0 to 18446744073709551615"
                               : "frame count from 1");
                continue;
            }
            ++i;
            if (seed) {
                run_options.seed_given = true;
                run_options.seed = n;
            } else {
                run_options.frame_limit = n;
            }
        } else if (strcmp(a, "-gpu-erosion") == 0) {
            const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
            if (!parse_gpu_erosion(value, run_options)) {
                log_print("ignoring -gpu-erosion: '%s' is not WET:LT:DRY (pass counts, "
                          "layer type -1..16)",
                          value ? value : "");
                continue;
            }
            ++i;
        }
    }
}

IntRect centred_client_rect(const IntRect& work, int32_t width, int32_t height)
{
    IntRect r;
    // For a work area of 0, 0, 1920, 1040 and a size of 1280 x 720, the left edge is (1920 - 1280)
    // / 2 = 320 and the top edge is (1040 - 720) / 2 = 160.
    r.left = work.left + (work.right - width - work.left) / 2;
    r.top = work.top + (work.bottom - height - work.top) / 2;
    r.right = r.left + width;
    r.bottom = r.top + height;
    return r;
}
