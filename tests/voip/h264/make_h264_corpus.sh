#!/bin/sh
# Generates the decoder's test corpus: short clips from ffmpeg's lavfi sources
# encoded by x264 in the variants the decoder must decode bit-exact. Writes
# <out>/<name>.264 for every variant and <out>/MANIFEST last (its presence
# means the corpus is complete). Needs ffmpeg and x264.
set -eu
out=$1
mkdir -p "$out"
rm -f "$out/MANIFEST" "$out/MANIFEST.part"

# name | source | size | frames | x264 options (always --profile baseline unless given)
variants='
ref1|testsrc2|176x144|20|--ref 1
ref4|testsrc2|320x240|12|--ref 4 --preset slow
ref16|mandelbrot|176x144|20|--ref 16 --preset veryslow
slices4|testsrc2|320x240|8|--slices 4
slicemax|testsrc2|320x240|8|--slice-max-size 300
keyint|testsrc2|176x144|24|--keyint 5 --min-keyint 1 --scenecut 0
deblock_m6|mandelbrot|176x144|12|--deblock -6:-6
deblock_p6|mandelbrot|176x144|12|--deblock 6:6
nodeblock|testsrc2|176x144|12|--no-deblock
qp1|testsrc2|176x144|6|--qp 1
qp51|testsrc2|176x144|12|--qp 51
odd174x98|testsrc2|174x98|12|--ref 2
odd122x66|mandelbrot|122x66|12|--ref 3 --preset veryslow
constrained_intra|testsrc2|176x144|12|--constrained-intra --keyint 6
intra4x4|smptehdbars|176x144|8|--partitions i4x4 --keyint 2
allpartitions|mandelbrot|320x240|10|--partitions all --subme 9 --me umh --merange 64
intra_refresh|testsrc2|176x144|24|--intra-refresh --keyint 8 --ref 1
vui|testsrc2|176x144|8|--sar 12:11 --range pc --colormatrix bt709 --nal-hrd vbr --vbv-maxrate 500 --vbv-bufsize 500
noise|noise|176x144|8|--qp 20
cellauto|cellauto|160x96|12|--ref 2 --qp 30
main_cavlc|testsrc2|176x144|12|--profile main --no-cabac --bframes 0 --weightp 0 --ref 3
'

echo "$variants" | while IFS='|' read -r name source size frames options; do
  [ -n "$name" ] || continue
  case $source in
    noise) input="nullsrc=size=$size:rate=25,geq=lum='random(1)*255':cb=128:cr=128" ;;
    cellauto) input="cellauto=size=$size:rate=25" ;;
    *) input="$source=size=$size:rate=25" ;;
  esac
  case $options in
    *--profile*) profile="" ;;
    *) profile="--profile baseline" ;;
  esac
  # shellcheck disable=SC2086
  ffmpeg -nostdin -v error -f lavfi -i "$input" -frames:v "$frames" -pix_fmt yuv420p -f yuv4mpegpipe - |
    x264 --quiet --threads 1 --demuxer y4m $profile $options -o "$out/$name.264" - 2>/dev/null
  echo "$name" >> "$out/MANIFEST.part"
done
mv "$out/MANIFEST.part" "$out/MANIFEST"
