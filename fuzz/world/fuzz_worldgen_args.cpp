// Fuzzes worldgen's command-line parsing: the input is split at NUL bytes
// into arguments. Any input must give either options or a one-line error.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/worldgen/worldgen.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<std::string> parts(1);
    for (size_t i = 0; i < size && parts.size() < 64; ++i) {
        if (data[i] == 0)
            parts.emplace_back();
        else
            parts.back().push_back(char(data[i]));
    }
    std::vector<const char*> argv = {"worldgen"};
    for (const std::string& p : parts)
        argv.push_back(p.c_str());
    WorldgenOptions options;
    std::string error;
    if (!parse_worldgen_args(int(argv.size()), argv.data(), options, error)) {
        if (error.empty() || error.find('\n') != std::string::npos)
            __builtin_trap();
    } else if (!options.help && !options.seed_given) {
        __builtin_trap();
    } else if (options.flow_erosion &&
               (options.flow_layer_type < -1 || options.flow_layer_type > 16)) {
        __builtin_trap();
    }
    return 0;
}
