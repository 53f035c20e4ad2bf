// The per-user settings store: named 32-bit numbers kept for the programs
// between runs ("flags", written by the launcher and read by the game).
//
// The store is a text file of typed values, one a line ("flags=dword:5"),
// under the per-user configuration folder at a path made from the product's
// key path: <config>/Pellovar Games/Ostrelund/settings. Only 32-bit numbers
// are read; a value stored as text ("sz") or as 64 bits ("qword") reads as
// missing, and so does every value of a damaged file. Writes replace the file
// atomically; a damaged file is kept as "settings.damaged" before it is
// replaced, so nothing the user stored is lost.
#pragma once
#include <cstdint>
#include <string>

bool read_setting(const char* name, uint32_t& value);
bool write_setting(const char* name, uint32_t value);

// The file behind the store, or empty when there is no configuration folder.
std::string settings_file_path();
