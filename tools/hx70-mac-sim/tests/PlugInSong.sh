#!/bin/sh
# One simulated Mac in step mode with a headset the plug-in accepts and the plug-in bundle
# installed: hx70-mac-play plays a stereo song through the headset. The player's 20 entries are
# patched and the sound server's are not; the headset's recorded sink holds the processed song,
# equal within rounding to hx70-mac-render --plugin of the same song for the same headset until
# a setting changed through a settings server changes the sound, from the next update pass on.
#   PlugInSong.sh SIM PLAY RENDER BUNDLE WORKDIR [API]
set -e
. "$(dirname "$0")/Wait.sh"
SIM=$1 PLAY=$2 RENDER=$3 BUNDLE=$4 WORK=$5 API=${6:-ioproc}
rm -rf "$WORK"
mkdir -p "$WORK/root/Library/Audio/Plug-Ins/HAL"
ROOT=$WORK/root
cp -R "$BUNDLE" "$ROOT/Library/Audio/Plug-Ins/HAL/"
"$RENDER" --tone 1000 --seconds 0.5 --rate 44100 --channels 2 --level -12 --format s16 --quiet \
    --out "$WORK/song.wav"
# The same chains offline, reading the headset's settings from the same installed bundle.
HX_MAC_ROOT=$ROOT "$RENDER" --plugin --device 2f70:070a --tail 0 "$WORK/song.wav" --out "$WORK/expected.wav" >/dev/null
eval "$("$SIM" up "$ROOT" --step --headset quirk-q8)"
trap '"$SIM" ctl "$ROOT" down >/dev/null 2>&1 || true' EXIT
"$SIM" ctl "$ROOT" record "$WORK/sink.wav" >/dev/null
"$PLAY" --app-name "Music Player" --api "$API" --device "HX Generic Headset" --report-patches \
    "$WORK/song.wav" >"$WORK/play.log" 2>&1 &
PID=$!
wait_alive $PID grep -q "entries patched" "$WORK/play.log" || {
    cat "$WORK/play.log"
    echo "the player did not start"
    exit 1
}
grep -q "^20 of 20 entries patched" "$WORK/play.log" || { cat "$WORK/play.log"; echo "the player is not patched"; exit 1; }
grep -q "8 channels" "$WORK/play.log" || { cat "$WORK/play.log"; echo "the headset is not shown with 8 channels"; exit 1; }
"$SIM" ctl "$ROOT" report-patches | grep -qx "ok 0 patched" || { echo "the sound server is patched"; exit 1; }
i=0
while kill -0 $PID 2>/dev/null; do
    i=$((i + 1))
    if [ $i -gt 2000 ]; then
        kill $PID
        echo "the player did not finish"
        exit 1
    fi
    "$SIM" ctl "$ROOT" step 1 >/dev/null
    # After ten cycles the master output gain goes up by 9 dB, as the control application sets it.
    if [ $i -eq 10 ]; then
        "$SIM" set "$ROOT" 69 9 >/dev/null || { echo "the setting was not sent"; exit 1; }
    fi
done
STATUS=0
wait $PID || STATUS=$?
[ $STATUS -eq 0 ] || { cat "$WORK/play.log"; echo "the player ended with status $STATUS"; exit 1; }
# The plug-in was loaded in both processes.
LOADED="CoreAudio: loaded the HAL plug-in /Library/Audio/Plug-Ins/HAL/TervelAudioPlugin.plugin"
grep "hx70-mac-play\[" "$ROOT/private/var/log/system.log" | grep -qF "$LOADED" || { echo "not loaded in the player"; exit 1; }
grep "coreaudiod\[" "$ROOT/private/var/log/system.log" | grep -qF "$LOADED" || { echo "not loaded in coreaudiod"; exit 1; }
# The sink is the offline render up to the change and differs from the update pass after it on
# (an update pass comes every sixth cycle).
if "$SIM" check-sink --tolerance 1 "$WORK/sink.wav" "$WORK/expected.wav" 2>"$WORK/check.txt"; then
    echo "the setting did not change the sound"
    exit 1
fi
FRAME=$(sed -n 's/^hx70-mac-sim: frame \([0-9]*\) .*/\1/p' "$WORK/check.txt")
[ -n "$FRAME" ] || { cat "$WORK/check.txt"; exit 1; }
if [ "$FRAME" -lt $((10 * 512)) ] || [ "$FRAME" -ge $((17 * 512)) ]; then
    cat "$WORK/check.txt"
    echo "the sound changed at frame $FRAME, not at the update pass after cycle 10"
    exit 1
fi
echo "the sink is the plug-in's render, changed by the setting from frame $FRAME on"
