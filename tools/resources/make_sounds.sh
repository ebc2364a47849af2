#!/bin/sh
# Writes the nine event sounds into Resources/Sounds as short 16-bit mono WAV
# files made with sox (no dither, so the output is the same on every run):
#     tools/resources/make_sounds.sh [resources folder]
set -eu
OUT="${1:-$(dirname "$0")/../../Resources}/Sounds"
mkdir -p "$OUT"
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT

tone() {  # tone FILE SYNTH-AND-EFFECTS...
  file=$1
  shift
  sox -D -R -V1 -n -r 16000 -c 1 -b 16 --comment "" "$file" "$@"
}

# A rising two-note call: someone asks for authorization.
tone "$TMP/a1.wav" synth 0.12 sine 660 fade 0.005 0.12 0.03 vol 0.5
tone "$TMP/a2.wav" synth 0.2 sine 990 fade 0.005 0.2 0.1 vol 0.5
sox -D -V1 "$TMP/a1.wav" "$TMP/a2.wav" --comment "" "$OUT/auth.wav"

# A low buzz.
tone "$OUT/error.wav" synth 0.3 square 180 lowpass 1500 fade 0.01 0.3 0.08 vol 0.25

# A plucked bell: new mail.
tone "$OUT/letter.wav" synth 0.5 pluck E5 fade 0 0.5 0.3 vol 0.6

# Two bright notes: a new message.
tone "$TMP/m1.wav" synth 0.1 sine 880 fade 0.005 0.1 0.02 vol 0.5
tone "$TMP/m2.wav" synth 0.16 sine 1175 fade 0.005 0.16 0.1 vol 0.5
sox -D -V1 "$TMP/m1.wav" "$TMP/m2.wav" --comment "" "$OUT/message.wav"

# Three notes: a message in a conference.
tone "$TMP/c3.wav" synth 0.16 sine 1319 fade 0.005 0.16 0.1 vol 0.5
sox -D -V1 "$TMP/m1.wav" "$TMP/m2.wav" "$TMP/c3.wav" --comment "" "$OUT/conference.wav"

# A falling chirp: the message went out.
tone "$OUT/otprav.wav" synth 0.15 sine 1400:700 fade 0.005 0.15 0.07 vol 0.4

# A trembling bell: a wake-up.
tone "$OUT/ring.wav" synth 0.7 sine 1000 tremolo 18 70 fade 0.01 0.7 0.4 vol 0.5

# Ringing, made to loop: two bursts, then a pause.
tone "$TMP/r.wav" synth 0.35 sine 480 tremolo 20 80 fade 0.01 0.35 0.02 vol 0.5 pad 0 0.15
sox -D -V1 "$TMP/r.wav" "$TMP/r.wav" --comment "" "$OUT/call_in.wav" pad 0 1.0

# Ringing back, made to loop: a long tone, then a pause.
tone "$OUT/call_waiting.wav" synth 0.9 sine 425 fade 0.02 0.9 0.02 vol 0.4 pad 0 1.6
