// Placeholders for the render subsystem, standing until the device layer,
// textures, sky, terrain and post-effects are built. They keep the start-up
// and shutdown order complete and let the game run without a GPU: every
// render produces a frame and nothing is drawn.
#include "game/render/device.h"
#include "game/render/postfx.h"
#include "game/render/sky.h"
#include "game/render/terrain.h"
#include "game/render/textures.h"

int32_t backbuffer_width = 0;
int32_t backbuffer_height = 0;
Texture* scene_image = nullptr;

static void (*scene_renderer)(float) = nullptr;
static bool device_ready = false;

struct Texture {
    int slot;
};
static Texture placeholder_texture{0};

bool init_d3d(PlatformWindow*, int32_t width, int32_t height)
{
    backbuffer_width = width;
    backbuffer_height = height;
    device_ready = true;
    return true;
}

void close_d3d()
{
    device_ready = false;
}

bool resize_d3d(int32_t width, int32_t height, bool)
{
    if (width > 0)
        backbuffer_width = width;
    if (height > 0)
        backbuffer_height = height;
    return true;
}

bool render_frame(float lag)
{
    if (!device_ready)
        return false;
    if (scene_renderer)
        scene_renderer(lag);
    return true;
}

void present_frame() {}
void present_loading_frame() {}
uint32_t free_video_memory() { return 0; }

void set_frame_renderer(void (*frame_render)(float lag))
{
    scene_renderer = frame_render;
}

Texture* create_screen_texture() { return &placeholder_texture; }
void release_texture(Texture*) {}

void sky_init() {}
void sky_release() {}
void sky_reload_check() {}
void terrain_init() {}
void terrain_release() {}
void postfx_init() {}
void postfx_release() {}
