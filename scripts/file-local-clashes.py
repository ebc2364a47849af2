#!/usr/bin/env python3
"""Lists file-local names that more than one source of a unity-built target defines.

Usage: scripts/file-local-clashes.py [BUILD_DIR]   (default build)

A unity build (cmake/Layers.cmake) compiles a target's sources as one unit, so
a name in an anonymous namespace or a static function is shared by every
source of its batch. Two same-named types or variables fail the build, but a
function of another signature overloads the first and can silently take the
calls of the sources after it, and sources of different batches (8 per batch
under ccache, one batch in CI) only meet when the batches shift. This check
reads the sources of every batch in a configured Ninja build and lists the
names (with their enclosing named namespaces) defined file-locally in two or
more sources of one target: rename one, or share the helper through a header.
Exits 1 when anything is listed.
"""
import collections
import os
import re
import runpy
import sys

# The build-file reader is shared with compiled-twice.py, whose name is no module name.
_reader = runpy.run_path(os.path.join(os.path.dirname(os.path.abspath(__file__)), 'compiled-twice.py'))
compiled_sources = _reader['compiled_sources']

# Comments, then string and character literals (their braces are not scopes).
COMMENTS = re.compile(r'//[^\n]*|/\*.*?\*/', re.DOTALL)
LITERALS = re.compile(r'R"(\w*)\(.*?\)\1"|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', re.DOTALL)
NAMESPACE = re.compile(r'\bnamespace\s*([\w:]*)\s*\{$')
TYPE = re.compile(r'^(?:template\s*<[^;{]*>\s*)?(?:struct|class|union|enum(?:\s+class)?)\s+(?:\[\[[^\]]*\]\]\s*)?(\w+)\s*(?:final\s*)?[:{]')
FUNCTION = re.compile(r'^(?:template\s*<[^;{]*>\s*)?(?:[\w:<>,\*&\s]+?)[\s\*&](\w+)\s*\([^;]*\)[^;()]*\{$')
VARIABLE = re.compile(r'^(?:static\s+|inline\s+|thread_local\s+)*(?:const|constexpr)[\w:<>,\*&\s]*?[\s\*&](\w+)\s*(?:\[[^\]]*\])?\s*(?:=|\{|;)')
KEYWORDS = {'if', 'for', 'while', 'switch', 'return', 'sizeof', 'operator', 'TEST', 'TEST_F', 'TEST_P'}
# GoogleTest's printers are overloads by the printed type on purpose.
OVERLOADS = {'PrintTo'}


def file_local_names(path):
    """(namespace path, name) of everything a source defines file-locally."""
    try:
        with open(path, encoding='utf-8', errors='replace') as source:
            text = source.read()
    except OSError:
        return set()
    text = LITERALS.sub('""', COMMENTS.sub(' ', text))
    names = set()
    # Each open brace is a namespace (its name, '' for an anonymous one) or None.
    scopes = []
    statement = ''
    for char in text:
        if char == '{':
            head = statement.strip()
            match = NAMESPACE.search(head + '{')
            at_namespace_scope = all(scope is not None for scope in scopes)
            if match and at_namespace_scope:
                scopes.append(match.group(1))
            else:
                if at_namespace_scope:
                    collect(head, scopes, names)
                scopes.append(None)
            statement = ''
        elif char == '}':
            if scopes:
                scopes.pop()
            statement = ''
        elif char == ';':
            if all(scope is not None for scope in scopes):
                collect(statement.strip(), scopes, names, definition_only=False)
            statement = ''
        elif char == '#' and (not statement.strip()):
            statement = '#'
        elif char == '\n' and statement.lstrip().startswith('#'):
            statement = ''  # a preprocessor line
        else:
            statement += char
    return names


def collect(head, scopes, names, definition_only=True):
    head = ' '.join(head.split())
    if not head or head.startswith('#'):
        return
    anonymous = '' in scopes
    static = head.startswith('static ')
    if not anonymous and not static:
        return
    where = '::'.join(scope for scope in scopes if scope)
    if definition_only:  # the head of a brace
        patterns, head = (TYPE, FUNCTION, VARIABLE), head + '{'
    else:
        patterns = (VARIABLE,)
    for pattern in patterns:
        match = pattern.match(head)
        if match and match.group(1) not in KEYWORDS | OVERLOADS:
            if pattern is not TYPE or anonymous:
                names.add((where, match.group(1)))
            return


def main():
    build_dir = sys.argv[1] if len(sys.argv) > 1 else 'build'
    targets = collections.defaultdict(set)
    for target, sources, batched in compiled_sources(build_dir):
        if batched:
            targets[target].update(sources)
    clashes = 0
    for target in sorted(targets):
        owners = collections.defaultdict(list)
        for source in sorted(targets[target]):
            for name in file_local_names(source):
                owners[name].append(source)
        for (where, name), sources in sorted(owners.items()):
            if len(sources) > 1:
                clashes += 1
                print(f'{target}: {where + "::" if where else ""}{name} in {" ".join(sources)}')
    return 1 if clashes else 0


if __name__ == '__main__':
    sys.exit(main())
