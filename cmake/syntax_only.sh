#!/bin/sh
# The compiler launcher of the sources_alone shadows (SourcesAlone.cmake):
# runs the compile it is given, which checks the syntax and writes no object,
# then leaves an empty object behind, so that Ninja counts the source checked
# until it or a header it reads changes.
out=
prev=
for arg; do
  [ "$prev" = -o ] && out=$arg
  prev=$arg
done
"$@" || exit
[ -z "$out" ] || : >"$out"
