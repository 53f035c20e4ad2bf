// Program path from /proc/self/exe; environment access.
#include "platform/process.h"

#include <stdlib.h>
#include <unistd.h>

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
