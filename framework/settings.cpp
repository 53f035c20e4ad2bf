// Settings file: parsing, lookup and atomic update.
#include "framework/settings.h"

#include "framework/log.h"
#include "framework/text.h"
#include "platform/files.h"

#include <cstdlib>
#include <cstring>
#include <vector>

// The key path of the product; "SOFTWARE" stands for the per-user
// configuration folder, each further part is a folder below it.
static const char* const KEY_PRODUCT = "Pellovar Games\\Ostrelund";
static const size_t MAX_SETTINGS_BYTES = 1 << 20;

static std::string key_folder()
{
    char key[256];
    format_text(key, "SOFTWARE\\%s", KEY_PRODUCT);
    std::string folder = platform_config_folder();
    if (folder.empty())
        return folder;
    const char* rest = key + strlen("SOFTWARE");
    for (const char* p = rest; *p; ++p)
        folder += *p == '\\' ? '/' : *p;
    return folder;
}

std::string settings_file_path()
{
    std::string folder = key_folder();
    return folder.empty() ? folder : folder + "/settings";
}

namespace {

enum class ValueType { dword, qword, text };

struct Line {
    std::string raw;   // the line as stored (comments and blanks kept)
    std::string name;  // empty for comments and blanks
    ValueType type = ValueType::dword;
    uint64_t number = 0;
};

bool valid_name(const char* name)
{
    if (!name || !name[0] || name[0] == '#')
        return false;
    for (const char* p = name; *p; ++p)
        if (*p == '=' || *p == '\n' || *p == '\r' || *p == ' ' || *p == '\t')
            return false;
    return true;
}

bool parse_decimal(const std::string& s, uint64_t max, uint64_t& out)
{
    if (s.empty() || s.size() > 20)
        return false;
    unsigned __int128 v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + unsigned(c - '0');
    }
    if (v > max)
        return false;
    out = uint64_t(v);
    return true;
}

// Splits the file into lines and parses each. False when the file is damaged:
// a NUL byte, or a line that is neither blank, a comment nor a typed value.
bool parse_settings(const std::string& text, std::vector<Line>& lines)
{
    lines.clear();
    if (text.find('\0') != std::string::npos)
        return false;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        Line line;
        line.raw = text.substr(pos, end - pos);
        pos = end + 1;
        if (!line.raw.empty() && line.raw.back() == '\r')
            line.raw.pop_back();
        if (line.raw.empty() || line.raw[0] == '#') {
            lines.push_back(line);
            continue;
        }
        size_t eq = line.raw.find('=');
        if (eq == std::string::npos)
            return false;
        line.name = line.raw.substr(0, eq);
        if (!valid_name(line.name.c_str()))
            return false;
        std::string value = line.raw.substr(eq + 1);
        if (value.rfind("dword:", 0) == 0) {
            line.type = ValueType::dword;
            if (!parse_decimal(value.substr(6), 0xFFFFFFFFull, line.number))
                return false;
        } else if (value.rfind("qword:", 0) == 0) {
            line.type = ValueType::qword;
            if (!parse_decimal(value.substr(6), ~0ull, line.number))
                return false;
        } else if (value.rfind("sz:", 0) == 0) {
            line.type = ValueType::text;
        } else {
            return false;
        }
        lines.push_back(line);
    }
    return true;
}

// A name beside the store for keeping a damaged copy that no earlier copy
// has taken: "settings.damaged", then "settings.damaged.2", ".3", ...
// Empty when a thousand are taken.
std::string free_damaged_name(const std::string& path)
{
    std::string name = path + ".damaged";
    for (int n = 2; platform_path_exists(name); ++n) {
        if (n > 1000)
            return std::string();
        char suffix[16];
        format_text(suffix, ".%d", n);
        name = path + ".damaged" + suffix;
    }
    return name;
}

} // namespace

bool read_setting(const char* name, uint32_t& value)
{
    if (!valid_name(name))
        return false;
    std::string path = settings_file_path();
    if (path.empty())
        return false;
    std::string text;
    const FileRead read = platform_read_whole_file(path, text, MAX_SETTINGS_BYTES);
    if (read == FileRead::missing)
        return false;
    std::vector<Line> lines;
    if (read == FileRead::error || !parse_settings(text, lines)) {
        log_print("settings: ignoring the damaged or unreadable file '%s'", path.c_str());
        return false;
    }
    // The last line of a name is its value.
    const Line* found = nullptr;
    for (const Line& l : lines)
        if (l.name == name)
            found = &l;
    if (!found || found->type != ValueType::dword)
        return false;
    value = uint32_t(found->number);
    return true;
}

bool write_setting(const char* name, uint32_t value)
{
    if (!valid_name(name))
        return false;
    std::string folder = key_folder();
    if (folder.empty() || !platform_make_folders(folder))
        return false;
    std::string path = folder + "/settings";

    std::string text;
    std::vector<Line> lines;
    switch (platform_read_whole_file(path, text, MAX_SETTINGS_BYTES)) {
    case FileRead::ok:
        if (!parse_settings(text, lines)) {
            // Keep the damaged file for the user before starting afresh;
            // earlier damaged copies stay as they are.
            const std::string keep = free_damaged_name(path);
            if (keep.empty() || !platform_replace_file(keep, text))
                return false;
            log_print("settings: kept the damaged file as '%s'", keep.c_str());
            lines.clear();
        }
        break;
    case FileRead::missing:
        break;
    case FileRead::error: {
        // Unreadable, oversized or not a regular file: set it aside rather
        // than overwrite it.
        const std::string keep = free_damaged_name(path);
        if (keep.empty() || !platform_rename(path, keep))
            return false;
        log_print("settings: kept the damaged file as '%s'", keep.c_str());
        break;
    }
    }

    char entry[128];
    format_text(entry, "dword:%u", value);
    std::string raw = std::string(name) + "=" + entry;
    bool replaced = false;
    std::string out;
    if (lines.empty())
        out = "# Per-user settings, one value a line: name=type:value "
              "(dword 32-bit, qword 64-bit, sz text).\n";
    for (const Line& l : lines) {
        if (l.name == name) {
            if (replaced)
                continue; // drop older duplicates of the same name
            out += raw + "\n";
            replaced = true;
        } else {
            out += l.raw + "\n";
        }
    }
    if (!replaced)
        out += raw + "\n";
    return platform_replace_file(path, out);
}
