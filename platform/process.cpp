// Program path from /proc/self/exe; environment access; starting programs
// with posix_spawn and web addresses through SDL; quit signals.
#include "platform/process.h"

#include <SDL.h>
#include <spawn.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

bool platform_executable_path(char* out, size_t cap)
{
    if (!out || cap == 0)
        return false;
    out[0] = 0;
    ssize_t n = readlink("/proc/self/exe", out, cap);
    // A result that fills the whole buffer may have been cut: treat as failure.
    if (n <= 0 || size_t(n) >= cap) {
        out[0] = 0;
        return false;
    }
    out[n] = 0;
    return true;
}

const char* platform_env(const char* name)
{
    return getenv(name);
}

#include <signal.h>

static volatile sig_atomic_t quit_signal = 0;

static void on_quit_signal(int)
{
    quit_signal = 1;
}

void platform_install_quit_signals()
{
    struct sigaction sa = {};
    sa.sa_handler = on_quit_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

bool platform_quit_signalled()
{
    return quit_signal != 0;
}

bool platform_start_program(const char* path)
{
    if (!path || !path[0])
        return false;
    char* argv[] = {const_cast<char*>(path), nullptr};
    pid_t pid = 0;
    // The child is not waited for; once this process ends it is adopted
    // and reaped by the system.
    return posix_spawn(&pid, path, nullptr, nullptr, argv, environ) == 0;
}

bool platform_open_url(const char* url)
{
    return url && url[0] && SDL_OpenURL(url) == 0;
}

void platform_sleep_ms(int ms)
{
    if (ms <= 0)
        return;
    timespec ts;
    ts.tv_sec = ms / 1000;
    ts.tv_nsec = long(ms % 1000) * 1000000L;
    nanosleep(&ts, nullptr);
}
