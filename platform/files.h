// File-system services: absolute paths, whole-file reads, atomic replacement
// of a file, folder creation and the per-user configuration folder.
#pragma once
#include <cstddef>
#include <string>

// Absolute form of path (relative names are taken from the current folder;
// "." and ".." parts are folded lexically, the file need not exist). False
// when the result does not fit in cap characters including the terminator.
bool platform_full_path(const char* path, char* out, size_t cap);

// Result of reading a whole file.
enum class FileRead { ok, missing, error };

// Reads at most max_bytes of the file; a larger file is an error, and so is
// anything that is not a regular file (a FIFO, a device, a folder). Never
// blocks on what it opens.
FileRead platform_read_whole_file(const std::string& path, std::string& out,
                                  size_t max_bytes);

// Writes data to a temporary file in the same folder, flushes it to disk and
// renames it over path, so readers see either the old or the new file, never
// a half-written one. False (and path untouched) on any failure.
bool platform_replace_file(const std::string& path, const std::string& data);

// Renames from to to, replacing to. False on failure.
bool platform_rename(const std::string& from, const std::string& to);

// Creates the folder and its parents (mode 0700 for new ones). True when the
// folder exists afterwards.
bool platform_make_folders(const std::string& path);

// The per-user configuration folder: $XDG_CONFIG_HOME when set to an absolute
// path, else $HOME/.config. Empty when neither can be found.
std::string platform_config_folder();

// True when something (a file, folder, link, even a dangling one) has the name.
bool platform_path_exists(const std::string& path);
