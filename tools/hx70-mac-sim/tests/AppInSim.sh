#!/bin/sh
# One simulated Mac in step mode with a headset, the plug-in bundle and the control application
# installed: the application starts from its bundle and finds the headset, its window is written
# as a screenshot, and while hx70-mac-play plays a tone through the headset a click on the
# equaliser switch through the application's test channel changes the level the headset gets;
# the window drawn while the tone plays shows the meters that were empty before, and the
# front-left meter reads the steady tone alike at two successive polls. The sound server killed
# at the end, the application shows the headset gone, as on an unplug, and back once a server
# is started anew; the application killed, a request to its socket hears at once that nothing
# listens there.
#   AppInSim.sh SIM PLAY RENDER PLUGIN APP WORKDIR
set -e
. "$(dirname "$0")/Wait.sh"
SIM=$1 PLAY=$2 RENDER=$3 PLUGIN=$4 APP=$5 WORK=$6
rm -rf "$WORK"
ROOT=$WORK/root
mkdir -p "$ROOT/Library/Audio/Plug-Ins/HAL" "$ROOT/Applications" "$ROOT/private/tmp"
cp -R "$PLUGIN" "$ROOT/Library/Audio/Plug-Ins/HAL/"
cp -R "$APP" "$ROOT/Applications/"
# A faint noise under the tone gives every buffer a level of its own, a hair from the last.
"$RENDER" --tone 1000 --seconds 3 --rate 44100 --channels 2 --level -12 --noise -60 --format s16 \
    --quiet --out "$WORK/song.wav"
eval "$("$SIM" up "$ROOT" --step --headset quirk-q8)"
APP_PID=
cleanup() {
    [ -n "$APP_PID" ] && kill "$APP_PID" 2>/dev/null || true
    "$SIM" ctl "$ROOT" down >/dev/null 2>&1 || true
}
trap cleanup EXIT
CHANNEL=/private/tmp/tervelaudio.sock
ask() { "$SIM" app "$ROOT" "$CHANNEL" "$@"; }
# The application runs on the machine's own time; only the sound server is stepped.
env -u HX_MAC_CLOCK_PAGE HX_MAC_TEST_CHANNEL=$CHANNEL HX_MAC_HEADLESS=1 \
    "$ROOT/Applications/TervelAudio.app/Contents/MacOS/TervelAudio" >"$WORK/app.log" 2>&1 &
APP_PID=$!
# Launched with the headset found: the on/off switch and the volume slider are enabled.
ask state m_onOffButton >"$WORK/onoff.txt" || { cat "$WORK/app.log"; echo "the application did not start"; exit 1; }
grep -q "enabled=1" "$WORK/onoff.txt" || { cat "$WORK/onoff.txt"; echo "the headset was not found"; exit 1; }
ask state m_volumeSlider | grep -q "enabled=1" || { echo "the volume slider is dimmed"; exit 1; }
ask screenshot main /private/tmp/app-launch.png >/dev/null
"$SIM" ctl "$ROOT" record "$WORK/sink.wav" >/dev/null
"$PLAY" --app-name "Music Player" --api ioproc --device "HX Generic Headset" --report-patches \
    "$WORK/song.wav" >"$WORK/play.log" 2>&1 &
PID=$!
wait_alive $PID grep -q "entries patched" "$WORK/play.log" || {
    cat "$WORK/play.log"
    echo "the player did not start"
    exit 1
}
EQ_BEFORE=$(ask state m_eqButton)
front_left() { ask state m_frontLeftVuMeter | sed -n 's/^ok value=\([^ ]*\) .*/\1/p'; }
front_left_up() { FIRST=$(front_left) && awk -v a="$FIRST" 'BEGIN { exit !(a > -40) }'; }
eq_switched() { EQ_AFTER=$(ask state m_eqButton) && [ "$EQ_BEFORE" != "$EQ_AFTER" ]; }
i=0
while kill -0 $PID 2>/dev/null; do
    i=$((i + 1))
    if [ $i -gt 2000 ]; then
        kill $PID
        echo "the player did not finish"
        exit 1
    fi
    "$SIM" ctl "$ROOT" step 1 >/dev/null
    if [ $i -eq 30 ]; then
        # The meters poll the playing plug-in on the application's own time: the front-left
        # one comes up well above its floor.
        wait_until front_left_up || { echo "the front-left meter read $FIRST"; exit 1; }
        # Two polls a buffer apart read the steady tone alike.
        "$SIM" ctl "$ROOT" step 1 >/dev/null
        SECOND=$(front_left)
        awk -v a="$FIRST" -v b="$SECOND" 'BEGIN { d = a - b; exit !(a > -40 && d < 0.5 && d > -0.5) }' ||
            { echo "the front-left meter read $FIRST, then $SECOND"; exit 1; }
        # The equaliser switch's centre, in the window's coordinates.
        ask mouse main down 512 222 >/dev/null
        ask mouse main up 512 222 >/dev/null
        wait_until eq_switched || { echo "the click did not switch the equaliser: $EQ_AFTER"; exit 1; }
        # A meter shows each new level and falls over the next few drawings while the level
        # stays (the application polls and draws on its own time, the server moves only when
        # stepped): the server is stepped a few times while each shot is taken, so every shot
        # meets new levels and the song lasts however slow the shots, until a shot shows the
        # meters. The front-left and front-right meters' bars, a quarter up from their bases,
        # are where the launch shot has the radar bare.
        meters_shown() {
            ask screenshot main /private/tmp/app-playing.png >/dev/null &
            SHOT=$!
            n=0
            while kill -0 $SHOT 2>/dev/null && kill -0 $PID 2>/dev/null && [ $n -lt 3 ]; do
                "$SIM" ctl "$ROOT" step 1 >/dev/null || break
                n=$((n + 1))
            done
            wait $SHOT &&
                python3 "$(dirname "$0")/ShotsDiffer.py" "$ROOT/private/tmp/app-launch.png" \
                    "$ROOT/private/tmp/app-playing.png" 193,371 270,371
        }
        SHOWN=0
        wait_alive $PID meters_shown && SHOWN=1
        [ $SHOWN -eq 1 ] || { echo "the meters did not move"; exit 1; }
    fi
done
STATUS=0
wait $PID || STATUS=$?
[ $STATUS -eq 0 ] || { cat "$WORK/play.log"; echo "the player ended with status $STATUS"; exit 1; }
cp "$ROOT/private/tmp/app-launch.png" "$ROOT/private/tmp/app-playing.png" "$WORK/"
if [ -n "$HX_SCREENSHOT_DIR" ]; then
    mkdir -p "$HX_SCREENSHOT_DIR"
    cp "$WORK/app-launch.png" "$WORK/app-playing.png" "$HX_SCREENSHOT_DIR/"
fi
# The tone's level before the click and after it differ (the equaliser's 1 kHz band).
python3 - "$WORK/sink.wav" <<'EOF'
import math, struct, sys, wave
w = wave.open(sys.argv[1])
ch, width, frames = w.getnchannels(), w.getsampwidth(), w.getnframes()
data = w.readframes(frames)
fmt = {2: "h", 4: "i"}[width]
samples = struct.unpack("<%d%s" % (len(data) // width, fmt), data)
def level(a, b):
    s = [samples[f * ch] for f in range(a, b)]
    return 10 * math.log10(sum(x * x for x in s) / len(s) + 1e-12)
# Before the click (at the 31st buffer) and late in the tone, long after the switch reached the
# plug-in however fast the server was stepped meanwhile.
before, after = level(10 * 512, 25 * 512), level(200 * 512, 240 * 512)
print("level before the click %.2f dB, after %.2f dB" % (before, after))
sys.exit(0 if abs(before - after) > 0.2 else 1)
EOF
echo "the application drove the plug-in's equaliser"
# The sound server dies: the volume slider dims as on an unplug, and the application answers on.
read BROKER AUDIO <"$ROOT/private/var/run/hx70-mac-sim.pids"
kill -KILL "$AUDIO"
slider_dimmed() { ask state m_volumeSlider | grep -q "enabled=0"; }
wait_until slider_dimmed || { ask state m_volumeSlider; echo "the application still shows the headset"; exit 1; }
ask state m_onOffButton | grep -q "enabled=0" || { echo "the on/off switch is still enabled"; exit 1; }
# Started anew, the server brings the headset back.
eval "$("$SIM" up "$ROOT" --step --headset quirk-q8)"
slider_enabled() { ask state m_volumeSlider | grep -q "enabled=1"; }
wait_until slider_enabled || { ask state m_volumeSlider; echo "the application did not find the headset again"; exit 1; }
echo "the application shows the headset gone with the sound server, and back with a new one"
# The application killed leaves its channel's socket: a request hears at once that nothing
# listens there, and no wait for an application that is not starting.
kill -KILL "$APP_PID"
wait "$APP_PID" 2>/dev/null || true
APP_PID=
if ask state m_volumeSlider >"$WORK/dead.txt" 2>&1; then
    cat "$WORK/dead.txt"; echo "a request to the killed application was answered"; exit 1
fi
grep -q "nothing listens on $CHANNEL" "$WORK/dead.txt" || { cat "$WORK/dead.txt"; echo "the dead socket was not told"; exit 1; }
echo "a request to the killed application's socket: $(cat "$WORK/dead.txt")"
