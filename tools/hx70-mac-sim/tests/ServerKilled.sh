#!/bin/sh
# One simulated Mac in step mode: an IOProc player and a queue player play through the headset
# and the sound server is killed mid-play. Both players must report it and end with an error;
# a third, told to follow its device, waits for the server started anew and plays its song to
# the end. "down" must end the broker even while the server is dead.
#   ServerKilled.sh SIM PLAY RENDER WORKDIR
set -e
. "$(dirname "$0")/Wait.sh"
SIM=$1 PLAY=$2 RENDER=$3 WORK=$4
rm -rf "$WORK"
mkdir -p "$WORK"
ROOT=$WORK/root
"$RENDER" --tone 1000 --seconds 0.25 --rate 44100 --format s16 --quiet --out "$WORK/song.wav"
eval "$("$SIM" up "$ROOT" --step --headset uac1-generic)"
trap '"$SIM" ctl "$ROOT" down >/dev/null 2>&1 || true' EXIT
read BROKER AUDIO <"$ROOT/private/var/run/hx70-mac-sim.pids"
for api in ioproc queue; do
    "$PLAY" --api $api --device "HX Generic Headset" "$WORK/song.wav" >"$WORK/$api.log" 2>&1 &
    eval PID_$api=$!
done
"$PLAY" --api ioproc --follow --device "HX Generic Headset" "$WORK/song.wav" >"$WORK/follow.log" 2>&1 &
PID_follow=$!
for api in ioproc queue follow; do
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
wait_alive $PID_follow grep -q "the sound server is not running" "$WORK/follow.log" ||
    { cat "$WORK/follow.log"; echo "the following player did not hear of it"; exit 1; }
# The server started anew on the same Mac: the following player plays on through it.
eval "$("$SIM" up "$ROOT" --step --headset uac1-generic)"
i=0
while kill -0 $PID_follow 2>/dev/null; do
    i=$((i + 1))
    [ $i -le 2000 ] || { kill $PID_follow; cat "$WORK/follow.log"; echo "the following player did not finish"; exit 1; }
    "$SIM" ctl "$ROOT" step 1 >/dev/null
done
STATUS=0
wait $PID_follow || STATUS=$?
cat "$WORK/follow.log"
[ $STATUS -eq 0 ] || { echo "the following player ended with status $STATUS"; exit 1; }
[ "$(grep -c "playing through" "$WORK/follow.log")" -eq 2 ] || { echo "the player did not reopen the headset"; exit 1; }
# down ends what up started, though the server does not answer.
read BROKER AUDIO <"$ROOT/private/var/run/hx70-mac-sim.pids"
kill -KILL "$AUDIO"
"$SIM" ctl "$ROOT" down
trap - EXIT
for pid in $BROKER $AUDIO; do
    wait_until sh -c "! kill -0 $pid 2>/dev/null || grep -q '^[0-9]* ([^)]*) Z' /proc/$pid/stat" ||
        { echo "process $pid is still running"; exit 1; }
done
