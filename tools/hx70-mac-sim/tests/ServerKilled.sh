#!/bin/sh
# One simulated Mac in step mode: an IOProc player and a queue player play through the headset
# and the sound server is killed mid-play. Both players must report it and end with an error,
# and "down" must end the broker the dead server leaves behind.
#   ServerKilled.sh SIM PLAY RENDER WORKDIR
set -e
. "$(dirname "$0")/Wait.sh"
SIM=$1 PLAY=$2 RENDER=$3 WORK=$4
rm -rf "$WORK"
mkdir -p "$WORK"
ROOT=$WORK/root
"$RENDER" --tone 1000 --seconds 5 --rate 44100 --format s16 --quiet --out "$WORK/song.wav"
eval "$("$SIM" up "$ROOT" --step --headset uac1-generic)"
trap '"$SIM" ctl "$ROOT" down >/dev/null 2>&1 || true' EXIT
read BROKER AUDIO <"$ROOT/private/var/run/hx70-mac-sim.pids"
for api in ioproc queue; do
    "$PLAY" --api $api --device "HX Generic Headset" "$WORK/song.wav" >"$WORK/$api.log" 2>&1 &
    eval PID_$api=$!
done
for api in ioproc queue; do
    eval pid=\$PID_$api
    wait_alive $pid grep -q "playing through" "$WORK/$api.log" ||
        { cat "$WORK/$api.log"; echo "the $api player did not start"; exit 1; }
done
# Mid-play: a few cycles played, then the server is gone without a word.
"$SIM" ctl "$ROOT" step 4 >/dev/null
kill -KILL "$AUDIO"
for api in ioproc queue; do
    eval pid=\$PID_$api
    wait_until sh -c "! kill -0 $pid 2>/dev/null" ||
        { kill $pid; cat "$WORK/$api.log"; echo "the $api player hangs"; exit 1; }
    STATUS=0
    wait $pid || STATUS=$?
    cat "$WORK/$api.log"
    [ $STATUS -ne 0 ] || { echo "the $api player ended without an error"; exit 1; }
    grep -q "the sound server is not running" "$WORK/$api.log" ||
        { echo "the $api player did not say why"; exit 1; }
done
# down ends what up started, though the server does not answer.
"$SIM" ctl "$ROOT" down
trap - EXIT
wait_until sh -c "! kill -0 $BROKER 2>/dev/null" || { echo "the broker is still running"; exit 1; }
