// Screenshots: capture through the device layer, in-memory PNG encoding
// with stb_image_write (memory from the general heap), one file write.
#include "game/scene/screenshot.h"

#include <cerrno>
#include <cstring>

#include <cstdio>

#include "framework/log.h"
#include "framework/memory.h"
#include "framework/paths.h"
#include "framework/timer.h"
#include "game/render/device.h"

// stb's encoder allocates through the program's heap, so the PNG it returns is freed below with
// STBIW_FREE to match.
#define STBIW_MALLOC(size) mem_alloc(size)
#define STBIW_REALLOC(block, size) mem_realloc(block, size)
#define STBIW_FREE(block) mem_free(block)
#define STBI_WRITE_NO_STDIO
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

// A null time gives the fixed name; otherwise struct tm's years since 1900 and 0-based month
// become calendar values.
void screenshot_file_name(char* out, size_t cap, const tm* t)
{
    if (!t) {
        snprintf(out, cap, "shots/shot.png");
        return;
    }
    snprintf(out, cap, "shots/shot%4u_%02u_%02u_%02u_%02u_%02u.png", unsigned(t->tm_year + 1900),
             unsigned(t->tm_mon + 1), unsigned(t->tm_mday), unsigned(t->tm_hour),
             unsigned(t->tm_min), unsigned(t->tm_sec));
}

// Bytes 0 and 2 of each pixel swap and byte 3 becomes 255; padding past width * 4 in each row is
// left alone.
void bgra_to_opaque_rgba(uint8_t* pixels, int32_t width, int32_t height, int32_t pitch)
{
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* p = pixels + size_t(y) * size_t(pitch);
        for (int32_t x = 0; x < width; ++x, p += 4) {
            const uint8_t blue = p[0];
            p[0] = p[2];
            p[2] = blue;
            p[3] = 255;
        }
    }
}

bool write_png_file(const char* path, const uint8_t* rgba, int32_t width, int32_t height,
                    int32_t pitch)
{
    int length = 0;
    // pitch is passed as the row stride, so padded rows encode as the image's width.
    unsigned char* png = stbi_write_png_to_mem(rgba, pitch, width, height, 4, &length);
    if (!png)
        return false;
    bool ok = false;
    // A failed open, for example with no "shots" folder, leaves ok false.
    if (FILE* f = fopen(path, "wb")) {
        ok = fwrite(png, 1, size_t(length), f) == size_t(length);
        // Closing can fail while flushing, so its result counts too; the file is closed whether or
        // not the write succeeded.
        ok = fclose(f) == 0 && ok;
    }
    // Freed on every path once encoding has succeeded.
    STBIW_FREE(png);
    return ok;
}

void take_screenshot()
{
    const uint64_t start = timer_now();
    log_print("screenshot...");
    int32_t width = 0, height = 0, pitch = 0;
    // Without a capture the function returns with no outcome line and no release.
    uint8_t* pixels = capture_front_buffer(width, height, pitch);
    if (!pixels)
        return;

    char name[64];
    const time_t now = time(nullptr);
    // The program has one thread: the C library's shared result is safe.
    screenshot_file_name(name, sizeof name, now != time_t(-1) ? localtime(&now) : nullptr);
    bgra_to_opaque_rgba(pixels, width, height, pitch);
    char path[MAX_PATH_CHARS];
    // The log lines show name, not the resolved path.
    resolve_path(path, name);
    const bool ok = write_png_file(path, pixels, width, height, pitch);
    // Released before logging; pixels must not be used afterwards.
    release_capture();
    if (ok)
        log_print("screenshot captured to '%s' in %d ms", name,
                  int(ticks_to_ms(int64_t(timer_now() - start))));
    else
        log_print("failed to save screenshot to '%s'", name);
}

bool save_frame_png(const char* path)
{
    int32_t width = 0, height = 0, pitch = 0;
    // Takes the last frame rather than the front buffer, and uses path as given.
    uint8_t* pixels = capture_last_frame(width, height, pitch);
    if (!pixels) {
        log_print("failed to save the last frame to '%s': nothing to capture", path);
        return false;
    }
    bgra_to_opaque_rgba(pixels, width, height, pitch);
    const bool ok = write_png_file(path, pixels, width, height, pitch);
    release_capture();
    if (ok)
        log_print("last frame saved to '%s' (%dx%d)", path, width, height);
    else
        log_print("failed to save the last frame to '%s': %s", path, strerror(errno));
    return ok;
}
