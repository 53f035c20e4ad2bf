// worldgen's output files, all or nothing: every output is checked and opened
// before the long build, regular files are written to a temporary file beside
// them and renamed over them only once every output has been written, and
// temporary files are removed on every way out (errors, SIGINT, SIGTERM,
// SIGHUP, fatal errors; SIGKILL can leave them behind).
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

struct OutputFile {
    std::string path;   // as given on the command line
    std::string target; // the file replaced: path, its symbolic links resolved
    std::string temp;   // temporary file beside target; empty when direct
    bool direct = false; // an existing pipe or device, written in place
    int fd = -1;
    bool exists = false; // target exists (then device and inode are set)
    dev_t device = 0;
    ino_t inode = 0;
    std::string data;
};

// At most this many outputs in one run.
constexpr int MAX_OUTPUT_FILES = 8;

// Checks the outputs (no directory, no dangling symbolic link, no file named
// twice under any names) and opens them: a temporary file for a regular or
// missing target, the pipe or device itself otherwise. On failure nothing is
// left behind and error holds "can't write 'NAME': reason" or the conflict.
bool open_outputs(std::vector<OutputFile>& outputs, std::string& error);

// Writes every output's data: temporary files first, then pipes and devices,
// then renames the temporary files over their targets after checking each
// target is still a regular file or missing. On failure error names the file
// and the reason; no target is replaced unless a rename itself fails (then
// the earlier ones are already in place).
bool commit_outputs(std::vector<OutputFile>& outputs, std::string& error);

// Closes every output and removes the temporary files that remain.
void discard_outputs(std::vector<OutputFile>& outputs);

// Installs the handlers that remove the temporary files on SIGINT, SIGTERM
// and SIGHUP (signals the caller ignored stay ignored) and on a fatal error;
// the process then ends as the signal would have ended it.
void install_output_cleanup();
