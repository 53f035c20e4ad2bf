// shadercache: builds the game's shader cache from the shader sources.
//
//   shadercache --validator PATH --prelude FILE --out DIR SOURCE.sh...
//
// Every build of every source is assembled into complete GLSL 4.50 core
// sources of the vertex and fragment stage, validated with glslangValidator
// (any error fails the tool, and so the build), and written to
// DIR/<source file name><@variant>....cache in the layout the game reads
// (game/render/shaderCacheFile.h). Files are replaced atomically.
//
// ---------------------------------------------------------------- .sh format
//
// A .sh file is GLSL with a few directive lines, each starting with "@" in
// the first column:
//
//   @build [NAME...]   one cache file: the variant names listed (none for the
//                      plain build) are #defined to 1 in both stages. A file
//                      without any @build line has one plain build.
//   @include FILE      inserts FILE (relative to the .sh file's folder) here.
//   @vertex            what follows is vertex-stage code
//   @fragment          what follows is fragment-stage code
//   @common            what follows goes into both stages (the default before
//                      the first @vertex or @fragment)
//
// Variant blocks are ordinary preprocessor blocks over the variant names:
//   #ifdef INST ... #else ... #endif
//
// Each stage is assembled as:
//   #version 450 core
//   #define VERTEX_STAGE 1   (or FRAGMENT_STAGE)
//   #define <variant> 1      for each variant of the build
//   the prelude file (registers, attribute locations, half-pixel shift)
//   the common code, then the stage's code, in file order
// with #line directives so that compiler messages name the line of the .sh
// file; the source-string numbers are listed when validation fails. The
// cache file's source-name block records the .sh file, the prelude and every
// included file by name.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "game/render/shaderCacheFile.h"

namespace {

struct Options {
    std::string validator;
    std::string prelude;
    std::string out_dir;
    std::vector<std::string> sources;
};

enum Section { COMMON, VERTEX, FRAGMENT };

// One stretch of lines from one file, in one section.
struct Chunk {
    Section section;
    int file;       // index into Parsed::files
    int first_line; // 1-based line number of the chunk's first line
    std::string text;
};

struct Parsed {
    std::vector<std::string> files; // [0] is the .sh file itself
    std::vector<Chunk> chunks;
    std::vector<std::vector<std::string>> builds;
};

bool read_text(const std::string& path, std::string& out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream s;
    s << in.rdbuf();
    out = s.str();
    return true;
}

std::string folder_of(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string base_name(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::vector<std::string> words(const std::string& s)
{
    std::vector<std::string> out;
    std::istringstream in(s);
    std::string w;
    while (in >> w)
        out.push_back(w);
    return out;
}

bool parse_file(const std::string& path, Parsed& p, Section& section, int depth)
{
    if (depth > 8) {
        fprintf(stderr, "%s: includes nested too deeply\n", path.c_str());
        return false;
    }
    std::string text;
    if (!read_text(path, text)) {
        fprintf(stderr, "%s: can't read\n", path.c_str());
        return false;
    }
    const int file = int(p.files.size());
    p.files.push_back(path);
    Chunk chunk{section, file, 1, {}};
    std::istringstream in(text);
    std::string line;
    int number = 0;
    auto flush = [&](int next_line) {
        if (!chunk.text.empty())
            p.chunks.push_back(chunk);
        chunk = Chunk{section, file, next_line, {}};
    };
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] != '@') {
            chunk.text += line;
            chunk.text += '\n';
            continue;
        }
        std::vector<std::string> w = words(line.substr(1));
        const std::string directive = w.empty() ? std::string() : w[0];
        if (directive == "vertex" || directive == "fragment" || directive == "common") {
            section = directive == "vertex" ? VERTEX : directive == "fragment" ? FRAGMENT : COMMON;
            flush(number + 1);
        } else if (directive == "build") {
            if (depth > 0) {
                fprintf(stderr, "%s:%d: @build only in the shader file itself\n", path.c_str(), number);
                return false;
            }
            w.erase(w.begin());
            for (const std::string& v : w)
                for (char c : v)
                    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) {
                        fprintf(stderr, "%s:%d: variant '%s' is not a preprocessor name\n",
                                path.c_str(), number, v.c_str());
                        return false;
                    }
            p.builds.push_back(w);
            chunk.text += '\n'; // keeps line numbers
        } else if (directive == "include" && w.size() == 2) {
            flush(number + 1);
            if (!parse_file(folder_of(path) + w[1], p, section, depth + 1))
                return false;
            chunk = Chunk{section, file, number + 1, {}};
        } else {
            fprintf(stderr, "%s:%d: unknown directive '%s'\n", path.c_str(), number, line.c_str());
            return false;
        }
    }
    flush(number + 1);
    return true;
}

// Complete source of one stage of one build.
std::string assemble(const Parsed& p, const std::string& prelude_text, int prelude_file,
                     Section stage, const std::vector<std::string>& variants)
{
    std::string s = "#version 450 core\n";
    s += stage == VERTEX ? "#define VERTEX_STAGE 1\n" : "#define FRAGMENT_STAGE 1\n";
    for (const std::string& v : variants)
        s += "#define " + v + " 1\n";
    s += "#line 1 " + std::to_string(prelude_file) + "\n";
    s += prelude_text;
    for (const Chunk& c : p.chunks) {
        if (c.section != COMMON && c.section != stage)
            continue;
        s += "#line " + std::to_string(c.first_line) + " " + std::to_string(c.file) + "\n";
        s += c.text;
    }
    return s;
}

bool write_file(const std::string& path, const std::string& bytes)
{
    const std::string temp = path + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out)
            return false;
        out.write(bytes.data(), std::streamsize(bytes.size()));
        if (!out)
            return false;
    }
    return std::rename(temp.c_str(), path.c_str()) == 0;
}

std::string quoted(const std::string& s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

bool validate(const Options& o, const std::string& file, const std::string& source,
              const std::vector<std::string>& legend)
{
    if (!write_file(file, source)) {
        fprintf(stderr, "can't write %s\n", file.c_str());
        return false;
    }
    const std::string log = file + ".log";
    const std::string cmd = quoted(o.validator) + " " + quoted(file) + " > " + quoted(log) + " 2>&1";
    const int rc = std::system(cmd.c_str());
    if (rc == 0) {
        std::remove(log.c_str());
        std::remove(file.c_str());
        return true;
    }
    std::string text;
    read_text(log, text);
    fprintf(stderr, "shader validation failed for %s:\n%s", file.c_str(), text.c_str());
    fprintf(stderr, "source strings:");
    for (size_t i = 0; i < legend.size(); ++i)
        fprintf(stderr, " %zu=%s", i, legend[i].c_str());
    fprintf(stderr, "\n");
    return false;
}

void put_le32(std::string& s, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        s += char((v >> (8 * i)) & 0xFF);
}

// The prelude with its "@include FILE" lines (relative to the prelude's
// folder) replaced by the files, so that facts shared with the C++ code (the
// attribute locations) are written once. "#pragma once" lines are dropped.
bool read_prelude(const std::string& path, std::string& out)
{
    std::string text;
    if (!read_text(path, text)) {
        fprintf(stderr, "%s: can't read\n", path.c_str());
        return false;
    }
    const std::string folder = path.substr(0, path.find_last_of('/') + 1);
    std::istringstream lines(text);
    std::string line;
    out.clear();
    while (std::getline(lines, line)) {
        if (line.rfind("@include ", 0) == 0) {
            const std::string name = folder + line.substr(9);
            std::string included;
            if (!read_text(name, included)) {
                fprintf(stderr, "%s: can't read '%s'\n", path.c_str(), name.c_str());
                return false;
            }
            std::istringstream inner(included);
            std::string l;
            while (std::getline(inner, l))
                if (l.rfind("#pragma once", 0) != 0)
                    out += l + "\n";
            continue;
        }
        out += line + "\n";
    }
    return true;
}

bool build_source(const Options& o, const std::string& path, const std::string& prelude_text)
{
    Parsed p;
    Section section = COMMON;
    if (!parse_file(path, p, section, 0))
        return false;
    if (p.builds.empty())
        p.builds.push_back({});
    const int prelude_file = int(p.files.size());
    std::vector<std::string> legend = p.files;
    legend.push_back(o.prelude);

    // Source-name block: every file by its name, then the closing empty name.
    std::string names;
    for (const std::string& f : legend) {
        const std::string n = base_name(f);
        if (n.size() >= SHADER_NAME_CHARS) {
            fprintf(stderr, "%s: file name too long for the cache\n", f.c_str());
            return false;
        }
        names += n;
        names += '\0';
    }
    names += '\0';

    const std::string shader_name = base_name(path);
    for (const std::vector<std::string>& build : p.builds) {
        std::string variant_list;
        for (const std::string& v : build)
            variant_list += v + '\0';
        variant_list += '\0';
        if (variant_list.size() >= SHADER_VARIANT_BYTES) {
            fprintf(stderr, "%s: variant list too long\n", path.c_str());
            return false;
        }
        char cache_name[SHADER_NAME_CHARS];
        if (!shader_cache_file_name(cache_name, sizeof cache_name, shader_name.c_str(),
                                    variant_list.c_str())) {
            fprintf(stderr, "%s: cache file name too long\n", path.c_str());
            return false;
        }
        // cache_name starts with "cache/", which is the output folder.
        const std::string out = o.out_dir + "/" + (cache_name + 6);
        const std::string vs = assemble(p, prelude_text, prelude_file, VERTEX, build);
        const std::string fs = assemble(p, prelude_text, prelude_file, FRAGMENT, build);
        if (!validate(o, out + ".vert", vs, legend) || !validate(o, out + ".frag", fs, legend))
            return false;

        std::string bytes;
        put_le32(bytes, SHADER_CACHE_MAGIC);
        put_le32(bytes, uint32_t(names.size()));
        put_le32(bytes, uint32_t(vs.size()));
        put_le32(bytes, uint32_t(fs.size()));
        bytes += names + vs + fs;
        if (!write_file(out, bytes)) {
            fprintf(stderr, "can't write %s\n", out.c_str());
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if ((a == "--validator" || a == "--prelude" || a == "--out") && i + 1 < argc) {
            std::string& target = a == "--validator" ? o.validator : a == "--prelude" ? o.prelude : o.out_dir;
            target = argv[++i];
        } else if (!a.empty() && a[0] != '-') {
            o.sources.push_back(a);
        } else {
            fprintf(stderr, "usage: shadercache --validator PATH --prelude FILE --out DIR SOURCE.sh...\n");
            return 2;
        }
    }
    if (o.validator.empty() || o.prelude.empty() || o.out_dir.empty()) {
        fprintf(stderr, "usage: shadercache --validator PATH --prelude FILE --out DIR SOURCE.sh...\n");
        return 2;
    }
    std::string prelude_text;
    if (!read_prelude(o.prelude, prelude_text))
        return 1;
    for (const std::string& s : o.sources)
        if (!build_source(o, s, prelude_text))
            return 1;
    return 0;
}
