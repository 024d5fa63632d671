#!/usr/bin/env python3
"""Checks that the native code's folders only use what lies below them.

Each folder under kestrova-lib/ is one library, and its CMakeLists.txt names the libraries
it links. A source file may include headers of its own folder and of the folders its
library links, directly or through them; never of a folder above. The shipped programs
under tools/programs/ and the entry point are held to their own links the same way. A
cycle between the libraries is an error too.

    python3 tools/check-layers.py [repository root]

Prints every offending include and exits 1 when there is one.
"""
import os
import re
import sys

root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..'))
lib = os.path.join(root, 'kestrova-lib')
folders = sorted(d for d in os.listdir(lib) if os.path.isfile(os.path.join(lib, d, 'CMakeLists.txt')))
link_re = re.compile(r'target_link_libraries\(\s*([\w-]+)(.*?)\)', re.S)


def kestrova_links(cmake_file):
    """The kestrova-<folder> libraries the targets of one CMakeLists.txt link."""
    text = open(cmake_file).read()
    found = set()
    for _, args in link_re.findall(text):
        found |= {name for name in re.findall(r'\bkestrova-([\w-]+)', args) if name in folders}
    return found


direct = {f: kestrova_links(os.path.join(lib, f, 'CMakeLists.txt')) - {f} for f in folders}


def below(folder, path=()):
    """Every folder the library reaches through its links; exits on a cycle."""
    reached = set()
    for dep in direct[folder]:
        if dep in path or dep == folder:
            sys.exit(f'cycle between libraries: {" -> ".join(path + (folder, dep))}')
        reached |= {dep} | below(dep, path + (folder,))
    return reached


allowed = {f: below(f) | {f} for f in folders}
include_re = re.compile(r'^\s*#\s*include\s*["<]([\w-]+)/[\w.-]+[">]', re.M)
flat_re = re.compile(r'^\s*#\s*include\s*["<]([\w.-]+\.h)[">]', re.M)
lib_headers = {name for f in folders for name in os.listdir(os.path.join(lib, f)) if name.endswith('.h')}

units = [(os.path.join(lib, f), allowed[f]) for f in folders]
for programs in ('tools/programs', 'kestrova-client'):
    base = os.path.join(root, programs)
    dirs = [base] if os.path.isfile(os.path.join(base, 'CMakeLists.txt')) else [
        os.path.join(base, d) for d in sorted(os.listdir(base)) if os.path.isdir(os.path.join(base, d))]
    for d in dirs:
        links = kestrova_links(os.path.join(d, 'CMakeLists.txt'))
        units.append((d, set().union(*(allowed[f] for f in links)) if links else set()))

problems = []
for directory, may_use in units:
    for name in sorted(os.listdir(directory)):
        if not name.endswith(('.h', '.cpp')):
            continue
        path = os.path.join(directory, name)
        text = open(path).read()
        rel = os.path.relpath(path, root)
        for used in include_re.findall(text):
            if used in folders and used not in may_use:
                problems.append(f'{rel}: includes a header of {used}/, which its library does not link')
        for header in flat_re.findall(text):
            if header in lib_headers and not os.path.exists(os.path.join(directory, header)):
                problems.append(f'{rel}: includes {header} without its folder')

for line in problems:
    print(line)
print(f'{len(folders)} libraries, {len(problems)} offending includes')
sys.exit(1 if problems else 0)
