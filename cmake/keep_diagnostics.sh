#!/bin/sh
# The first compiler launcher of every target (cmake/Warnings.cmake): runs the
# compile it is given (the next launcher, then the compiler) and keeps what the
# compiler said beside its object as <object>.diag, empty when it said nothing.
# The compiler_warnings test reads them (tools/warnings/check_warnings.py): the
# warnings of every object the build holds, those an earlier build compiled too,
# whoever started the build. The build's own output is left as it was.
out=
prev=
for arg; do
  [ "$prev" = -o ] && out=$arg
  prev=$arg
done
[ -n "$out" ] || exec "$@"
"$@" 2>"$out.diag.part"
status=$?
cat "$out.diag.part" >&2
mv -f "$out.diag.part" "$out.diag"
exit "$status"
