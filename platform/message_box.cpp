// Error box over SDL's message box, with the automation guard.
#include "platform/message_box.h"

#include <SDL.h>
#include <stdlib.h>
#include <string.h>

// A variable counts as set only when it holds something other than "" or "0"; the opt-out, CI and
// both display variables are all judged this way.
static bool env_set(const char* name)
{
    const char* v = getenv(name);
    return v && v[0] && strcmp(v, "0") != 0;
}

bool platform_error_box_allowed()
{
    if (env_set("OSTRELUND_NO_ERROR_BOX") || env_set("CI"))
        return false;
    const char* driver = getenv("SDL_VIDEODRIVER");
    if (driver && (strcmp(driver, "offscreen") == 0 || strcmp(driver, "dummy") == 0))
        return false;
    return env_set("DISPLAY") || env_set("WAYLAND_DISPLAY");
}

bool platform_show_error_box(const char* caption, const char* text)
{
    if (!platform_error_box_allowed())
        return false;
    // SDL reports success as 0; no parent window is given.
    return SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, caption, text, nullptr) == 0;
}
