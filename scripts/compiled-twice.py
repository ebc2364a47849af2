#!/usr/bin/env python3
"""Lists the sources a configured Ninja build compiles in more than one target.

Usage: scripts/compiled-twice.py [BUILD_DIR]   (default build)

A source shared by several programs belongs in a library they link; the
exceptions are builds of the same file with other flags on purpose (the
imclient fuzz readers' families, the audio processing's position-independent
copy, a fuzz build's instrumented copies). Exits 1 when anything is listed.
"""
import collections
import os
import re
import sys

RULE = re.compile(r'^build (\S+\.o): (?:C|CXX)_COMPILER__(\S+) (\S+)')
UNITY = re.compile(r'/Unity/unity_\d+_cxx\.cxx$')
INCLUDE = re.compile(r'^#include "([^"]+)"', re.MULTILINE)
CONFIG = re.compile(r'_(?:unscanned_)?(?:RelWithDebInfo|Debug|Release|MinSizeRel)?$')


def compiled_sources(build_dir):
    """(target, sources, batched) of every compile in the build, a unity batch's sources read from it."""
    with open(os.path.join(build_dir, 'build.ninja'), encoding='utf-8') as ninja:
        for line in ninja:
            match = RULE.match(line)
            if not match or 'cmake_pch' in match.group(3):
                continue
            sources = [match.group(3)]
            batched = UNITY.search(sources[0]) is not None
            if batched:  # the sources the batch includes
                with open(sources[0], encoding='utf-8') as batch:
                    sources = INCLUDE.findall(batch.read())
            yield CONFIG.sub('', match.group(2)), sources, batched


def main():
    build_dir = sys.argv[1] if len(sys.argv) > 1 else 'build'
    targets = collections.defaultdict(set)
    for target, sources, _ in compiled_sources(build_dir):
        for source in sources:
            targets[source].add(target)
    twice = {source: names for source, names in targets.items() if len(names) > 1}
    for source in sorted(twice):
        print(f'{source}: {" ".join(sorted(twice[source]))}')
    return 1 if twice else 0


if __name__ == '__main__':
    sys.exit(main())
