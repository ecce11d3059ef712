#!/bin/sh
# A short stereo tone through the plug-in's chains: the output is the input and the flushed
# 0.1 s (the input's length alone with --tail 0), the profile's equaliser lifts the 248 Hz tone
# by 6 dB over the flat render (the 7.1 client buffer folded to stereo sits 12.9 dB below the
# file), the profile's room leaves a tail, and a second run gives the same bytes.
set -e
render=$1
dir=$2
profile=$3
mkdir -p "$dir"
"$render" --tone 248 --seconds 1 --level -20 --channels 2 --format s16 --quiet --out "$dir/tone.wav"
"$render" --plugin "$dir/tone.wav" --out "$dir/flat.wav"
"$render" --plugin "$dir/tone.wav" --hsx "$profile" --set 190=0 --out "$dir/eq.wav"
"$render" --plugin "$dir/tone.wav" --hsx "$profile" --out "$dir/music.wav"
"$render" --plugin "$dir/tone.wav" --hsx "$profile" --out "$dir/music2.wav"
cmp "$dir/music.wav" "$dir/music2.wav"
# The profile's room adds its reverb to the equalised tone.
if cmp -s "$dir/music.wav" "$dir/eq.wav"; then exit 1; fi
"$render" "$dir/flat.wav" --expect-frames 52800 --until 1 --expect-rms -36.15 --tolerance 0.5 --quiet --out "$dir/x.wav"
"$render" "$dir/eq.wav" --expect-frames 52800 --until 1 --expect-rms -30.15 --tolerance 0.5 --quiet --out "$dir/x.wav"
"$render" "$dir/music.wav" --expect-frames 52800 --quiet --out "$dir/x.wav"
"$render" --plugin "$dir/tone.wav" --tail 0 --out "$dir/exact.wav"
"$render" "$dir/exact.wav" --expect-frames 48000 --quiet --out "$dir/x.wav"
# A model of the device list: its tuning reaches the chains.
"$render" --plugin "$dir/tone.wav" --device 2f70:701 --out "$dir/device.wav"
"$render" "$dir/device.wav" --expect-frames 52800 --quiet --out "$dir/x.wav"
# A model the list lacks is named as it was typed, in hexadecimal.
if "$render" --plugin "$dir/tone.wav" --device 2f70:1 --out "$dir/x.wav" 2>"$dir/device.txt"; then exit 1; fi
grep -q "no model 2f70:0001" "$dir/device.txt"
# 3D without a model has no base to render through: refused, now or switched on later.
for when in "--set 182=1" "--switch 0.5:182=1"; do
    if "$render" --plugin "$dir/tone.wav" $when --out "$dir/x.wav" 2>"$dir/3d.txt"; then exit 1; fi
    grep -q "give --device" "$dir/3d.txt"
done
# The capture chain over the same file keeps its length.
"$render" --plugin --capture "$dir/tone.wav" --out "$dir/capture.wav"
"$render" "$dir/capture.wav" --expect-frames 52800 --quiet --out "$dir/x.wav"
# Every reverb room plays noise equally loud, below the dry sound (-32.9 dBFS, below): the
# reverb of two channels of their own noise is 15 dB down, so the sum is -32.8 dBFS.
"$render" --tone 100 --level -200 --noise -20 --seconds 3 --channels 2 --format s16 --quiet --out "$dir/noise.wav"
for room in 0 1 2 3 4 5; do
    "$render" --plugin "$dir/noise.wav" --set 190=1 --set 191=$room --out "$dir/room$room.wav" >/dev/null
    level=$("$render" "$dir/room$room.wav" --expect-rms -32.75 --tolerance 0.1 --out "$dir/x.wav")
    echo "room $room: $level"
done
# Every effect flat, reverb off, no profile: -20 dBFS noise comes out 12.9 dB down, the fold of
# the 7.1 client buffer to stereo (1/(3+sqrt 2)), with or without a model's tuning: each model's
# own gains add up to unity within 1 dB.
"$render" --plugin "$dir/noise.wav" --tail 0 --out "$dir/level.wav" >/dev/null
level=$("$render" "$dir/level.wav" --expect-rms -32.9 --tolerance 0.5 --out "$dir/x.wav")
echo "flat: $level"
for product in 701 702 703 706 707 708 709 70a 70b; do
    "$render" --plugin "$dir/noise.wav" --device 2f70:$product --tail 0 --out "$dir/level.wav" >/dev/null
    level=$("$render" "$dir/level.wav" --expect-rms -32.9 --tolerance 1 --out "$dir/x.wav")
    echo "flat 2f70:$product: $level"
done
