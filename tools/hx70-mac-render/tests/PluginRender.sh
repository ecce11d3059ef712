#!/bin/sh
# A short stereo tone through the plug-in's chains: the output keeps the input's length, the
# profile's equaliser lifts the 248 Hz tone by 6 dB over the flat render (the 7.1 client buffer
# folded to stereo sits 12.9 dB below the file), the profile's room leaves a tail, and a second
# run gives the same bytes.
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
"$render" "$dir/flat.wav" --expect-frames 48000 --expect-rms -36.15 --tolerance 0.5 --quiet --out "$dir/x.wav"
"$render" "$dir/eq.wav" --expect-frames 48000 --expect-rms -30.15 --tolerance 0.5 --quiet --out "$dir/x.wav"
"$render" "$dir/music.wav" --expect-frames 48000 --quiet --out "$dir/x.wav"
# A model of the device list: its tuning reaches the chains.
"$render" --plugin "$dir/tone.wav" --device 2f70:701 --out "$dir/device.wav"
"$render" "$dir/device.wav" --expect-frames 48000 --quiet --out "$dir/x.wav"
if "$render" --plugin "$dir/tone.wav" --device 2f70:1 --out "$dir/x.wav"; then exit 1; fi
# The capture chain over the same file keeps its length.
"$render" --plugin --capture "$dir/tone.wav" --out "$dir/capture.wav"
"$render" "$dir/capture.wav" --expect-frames 48000 --quiet --out "$dir/x.wav"
