#!/bin/sh
# One simulated Mac in step mode with a UAC1 headset: hx70-mac-play plays a song through it
# while the script steps the IO cycles, and the headset's recorded sink must hold the song.
#   PlaySong.sh SIM PLAY RENDER WORKDIR API [follow]
# With "follow" the headset is unplugged during play and plugged in again: the player must
# print the device-list change, reopen the headset and play the song to its end.
set -e
. "$(dirname "$0")/Wait.sh"
SIM=$1 PLAY=$2 RENDER=$3 WORK=$4 API=$5 MODE=$6
rm -rf "$WORK"
mkdir -p "$WORK"
ROOT=$WORK/root
"$RENDER" --tone 1000 --seconds 0.25 --rate 44100 --format s16 --quiet --out "$WORK/song.wav"
eval "$("$SIM" up "$ROOT" --step --headset uac1-generic)"
trap '"$SIM" ctl "$ROOT" down >/dev/null 2>&1 || true' EXIT
"$SIM" ctl "$ROOT" record "$WORK/sink.wav" >/dev/null
FOLLOW=
[ "$MODE" = follow ] && FOLLOW=--follow
# The headset's microphone plays the song too; the player records the input side.
"$SIM" ctl "$ROOT" mic "$WORK/song.wav" >/dev/null
"$PLAY" --app-name "Music Player" --api "$API" --device "HX Generic Headset" $FOLLOW \
    --record-input "$WORK/input.wav" "$WORK/song.wav" >"$WORK/play.log" 2>&1 &
PID=$!
# The player is ready when it says which device it plays through.
wait_alive $PID grep -q "playing through" "$WORK/play.log" || {
    cat "$WORK/play.log"
    echo "the player did not start"
    exit 1
}
# The player is listed by the name it was given, and so is the sound server.
"$SIM" apps "$ROOT" >"$WORK/apps.txt"
grep -qx "Music Player" "$WORK/apps.txt" || { cat "$WORK/apps.txt"; echo "the player is not listed"; exit 1; }
grep -qx "coreaudiod" "$WORK/apps.txt" || { cat "$WORK/apps.txt"; echo "coreaudiod is not listed"; exit 1; }
i=0
while kill -0 $PID 2>/dev/null; do
    i=$((i + 1))
    if [ $i -gt ${MAXSTEPS:-2000} ]; then
        kill $PID
        echo "the player did not finish"
        exit 1
    fi
    if [ -n "$FOLLOW" ] && [ $i -eq 5 ]; then
        "$SIM" ctl "$ROOT" unplug >/dev/null
        "$SIM" ctl "$ROOT" step 2 >/dev/null
        "$SIM" ctl "$ROOT" plug uac1-generic >/dev/null
        "$SIM" ctl "$ROOT" record "$WORK/replugged.wav" >/dev/null
    fi
    "$SIM" ctl "$ROOT" step 1 >/dev/null
done
STATUS=0
wait $PID || STATUS=$?
cat "$WORK/play.log"
[ $STATUS -eq 0 ] || { echo "the player ended with status $STATUS"; exit 1; }
if [ -n "$FOLLOW" ]; then
    grep -q "device list changed" "$WORK/play.log"
    grep -q "the device went away" "$WORK/play.log"
    [ "$(grep -c "playing through" "$WORK/play.log")" -eq 2 ]
    "$SIM" check-sink --prefix "$WORK/sink.wav" "$WORK/song.wav"
    [ -s "$WORK/replugged.wav" ]
else
    "$SIM" check-sink "$WORK/sink.wav" "$WORK/song.wav"
    if [ "$API" != queue ]; then
        # The recorded input is the microphone's song (its first channel, mono headset).
        "$SIM" check-sink --prefix "$WORK/input.wav" "$WORK/song.wav" >/dev/null ||
            { echo "the recorded input is not the microphone's song"; exit 1; }
    fi
fi
