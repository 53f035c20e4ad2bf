// Fuzz target of the script binding as the sky uses it: the input is a sky
// script. It is run through the reloadable VM (with include), its
// get_sky_colors is bound and called at three sun angles, and the ten
// colours are read from whatever it returns. Errors of every kind must come
// back as false results or SquirrelErrors, never as a crash or a read out of
// bounds. The reporters' output goes to /dev/null.
#include <cstdint>
#include <cstdio>
#include <string>

#include <unistd.h>

#include "game/script/sqBind.h"
#include "game/script/sqReloadableVM.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static std::string path;
    if (path.empty()) {
        path = "/tmp/fuzz_sky_script_" + std::to_string(getpid()) + ".nut";
        if (!freopen("/dev/null", "w", stdout))
            return 0;
    }
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    fwrite(data, 1, size, f);
    fclose(f);

    SqReloadableVM vm;
    if (!vm.open(1024))
        return 0;
    vm.include(path.c_str());
    {
        SqFunc colors;
        sq_pushroottable(vm.handle());
        HSQOBJECT root;
        sq_getstackobj(vm.handle(), -1, &root);
        colors.bind(vm.handle(), root, "get_sky_colors");
        sq_pop(vm.handle(), 1);
        for (float angle : {0.0f, 71.565f, 180.0f}) {
            if (colors.is_empty())
                break;
            try {
                sqbind::SqObject result = colors.call(angle);
                for (int i = 0; i < 10; ++i) {
                    sqbind::SqObject entry = sqbind::get_element(result, i);
                    for (int k = 0; k < 3; ++k)
                        sqbind::get_float(entry, k);
                }
            } catch (const sqbind::SquirrelError&) {
            }
        }
        vm.changed();
        vm.reload(true);
    }
    vm.close();
    return 0;
}
