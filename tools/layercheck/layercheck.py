#!/usr/bin/env python3
"""layercheck: fails on a dependency arrow the architecture does not allow.

    layercheck.py ROOT [TABLE]

Reads the module table (the ```layers block) and the system-header rule (the
```system-headers block) of TABLE (default ROOT/ARCHITECTURE.md), then every
source file and CMakeLists.txt under ROOT, and reports:

  - an #include "a/b.h" from a module to a module it may not use (directly,
    or through the modules it lists);
  - a target_link_libraries arrow between the project's targets that the
    table does not allow, and an outside library linked by a module that may
    not include system headers;
  - an #include <...> of a window-system, OpenGL or POSIX header outside the
    modules allowed to include them.

Files under tests/, bench/ and fuzz/ may use every module; files under tools/
every module but launcher and app. Exit code 0
when every arrow is allowed, 1 with one line per fault otherwise, 2 when the
table itself cannot be read.
"""
import os
import re
import sys

SOURCE_EXTENSIONS = ('.c', '.cc', '.cpp', '.h', '.hpp')
TEST_FOLDERS = ('tests/', 'bench/', 'fuzz/')
TOOL_FOLDERS = ('tools/',)
# Headers of the C library and the few pure third-party libraries any module
# may use (they talk to no window system, GPU or operating-system service).
C_HEADERS = set('''assert complex ctype errno fenv float inttypes iso646 limits locale
math setjmp signal stdalign stdarg stdatomic stdbool stddef stdint stdio stdlib
stdnoreturn string tgmath threads time uchar wchar wctype'''.split())
PURE_LIBRARIES = ('stb/', 'stb_image_write.h')
# CMake target names that belong to a module of another name.
TARGET_MODULES = {'app_config': 'app', 'game': 'app', 'sqrun': 'squirrel'}


def read_blocks(table_path):
    text = open(table_path, encoding='utf-8').read()
    blocks = {}
    for name, body in re.findall(r'```([\w-]+)\n(.*?)```', text, re.S):
        blocks[name] = [l.split('#', 1)[0].strip() for l in body.splitlines()]
        blocks[name] = [l for l in blocks[name] if l]
    if 'layers' not in blocks:
        raise ValueError('no ```layers block in ' + table_path)
    modules = []  # (name, [prefixes], [uses])
    for line in blocks['layers']:
        parts = line.split()
        if len(parts) < 3:
            raise ValueError('bad layers line: ' + line)
        name, rest = parts[0], parts[1:]
        prefixes = [p for p in rest if '/' in p]
        uses = [u for u in rest if '/' not in u and u != '-']
        modules.append((name, prefixes, uses))
    system_allowed = blocks.get('system-headers', [])
    allowed_modules = set()
    allowed_files = set()
    for line in system_allowed:
        for word in line.split():
            (allowed_files if '/' in word else allowed_modules).add(word)
    return modules, allowed_modules, allowed_files


def closure(modules):
    direct = {name: set(uses) for name, _, uses in modules}
    for name in direct:
        for used in direct[name]:
            if used not in direct:
                raise ValueError('%s uses unknown module %s' % (name, used))
    reach = {}
    for name in direct:
        seen, todo = set(), list(direct[name])
        while todo:
            m = todo.pop()
            if m not in seen:
                seen.add(m)
                todo.extend(direct[m])
        reach[name] = seen
    return reach


def module_of(path, modules):
    for name, prefixes, _ in modules:
        for p in prefixes:
            if path.startswith(p):
                return name
    return None


def is_system_header(header):
    if header.startswith(PURE_LIBRARIES) or header.endswith('intrin.h'):
        return False  # pure libraries and the compiler's vector intrinsics
    if '/' not in header and not header.endswith('.h'):
        return False  # C++ standard library
    if header.endswith('.h') and '/' not in header and header[:-2] in C_HEADERS:
        return False
    return True


def may_use(user_path, user_module, target_module, reach):
    if user_module is None:
        if user_path.startswith(TOOL_FOLDERS):
            return target_module not in ('app', 'launcher')
        return True  # tests, benchmarks, fuzz targets, and files outside every module
    return target_module == user_module or target_module in reach[user_module]


def check(root, table):
    modules, sys_modules, sys_files = read_blocks(table)
    reach = closure(modules)
    names = {name for name, _, _ in modules}
    faults = []
    # Targets belong to the module whose folder defines them.
    target_module = dict(TARGET_MODULES)
    define_re = re.compile(r'add_(?:library|executable)\s*\(\s*([\w.-]+)')
    for folder, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if not d.startswith(('.', 'build')) and d != 'fixtures')
        if 'CMakeLists.txt' in files:
            rel = os.path.relpath(os.path.join(folder, 'CMakeLists.txt'), root).replace(os.sep, '/')
            owner = module_of(rel, modules)
            if owner:
                text = open(os.path.join(folder, 'CMakeLists.txt'), encoding='utf-8').read()
                for name in define_re.findall(re.sub(r'#[^\n]*', '', text)):
                    if name not in names:  # a module's own target keeps its name
                        target_module.setdefault(name, owner)
    include_re = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)
    link_re = re.compile(r'target_link_libraries\s*\(\s*([\w$.{}-]+)([^)]*)\)', re.S)
    for folder, dirs, files in os.walk(root):
        # Test fixtures are trees of their own, checked by their tests.
        dirs[:] = sorted(d for d in dirs if not d.startswith(('.', 'build')) and d != 'fixtures')
        for f in sorted(files):
            full = os.path.join(folder, f)
            rel = os.path.relpath(full, root).replace(os.sep, '/')
            user = module_of(rel, modules)
            if f.endswith(SOURCE_EXTENSIONS):
                text = open(full, encoding='utf-8', errors='replace').read()
                for m in include_re.finditer(text):
                    line = text.count('\n', 0, m.start()) + 1
                    kind, header = m.group(1), m.group(2)
                    if kind == '"':
                        target = module_of(header, modules)
                        if target and not may_use(rel, user, target, reach):
                            faults.append('%s:%d: %s may not include "%s" (%s)'
                                          % (rel, line, user or 'this folder', header, target))
                    elif user and is_system_header(header) and user not in sys_modules \
                            and rel not in sys_files:
                        faults.append('%s:%d: %s may not include the system header <%s>'
                                      % (rel, line, user, header))
            elif f == 'CMakeLists.txt' and user:
                text = open(full, encoding='utf-8').read()
                text = re.sub(r'#[^\n]*', '', text)
                for m in link_re.finditer(text):
                    target = target_module.get(m.group(1), m.group(1))
                    if target not in names:
                        continue
                    line = text.count('\n', 0, m.start()) + 1
                    for lib in m.group(2).split():
                        if lib in ('PUBLIC', 'PRIVATE', 'INTERFACE'):
                            continue
                        used = target_module.get(lib, lib)
                        if used in names:
                            if used != target and used not in reach[target]:
                                faults.append('%s:%d: target %s may not link %s'
                                              % (rel, line, m.group(1), lib))
                        elif target not in sys_modules:
                            faults.append('%s:%d: target %s may not link the outside library %s'
                                          % (rel, line, m.group(1), lib))
    return faults


def main(argv):
    if len(argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    root = argv[1]
    table = argv[2] if len(argv) > 2 else os.path.join(root, 'ARCHITECTURE.md')
    try:
        faults = check(root, table)
    except (OSError, ValueError) as e:
        print('layercheck: %s' % e, file=sys.stderr)
        return 2
    for fault in faults:
        print(fault)
    if faults:
        print('layercheck: %d arrow(s) against the table in %s' % (len(faults), table))
        return 1
    print('layercheck: every arrow is allowed')
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
