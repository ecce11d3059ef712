#!/bin/sh
# The Mac half end to end, on one simulated Mac in step mode: the deliverables installed with
# hx70-mac-install and the control application started from its bundle. Given the player and
# the renderer: "Rock", the 3D sound, the reverb and the volume slider through the application's
# test channel; a test signal (three tones over a noise floor) through the plug-in from two
# players at once, whose sum the headset's sink holds, and from one, whose sink is the offline
# render of the root's shared settings; the meters' levels while playing; the equaliser
# switched off while playing, the tones falling as offline; the headset unplugged and plugged
# in again (the application dims its volume slider and brings it back, the player follows the
# new device, which plays with the equaliser off as it was left); the microphone through the
# pass-through at 0.353. Every stream opens the device only once the shared settings file holds
# the settings it is compared under. The application is restarted and keeps its settings. Then
# the uninstaller with the password prompt allowed: it asks the application to quit, waits for
# its last saves and removes everything the installation and the deliverables put into the
# root. A second installation with the prompt cancelled keeps everything.
#   InstallUninstall.sh SIM INSTALL WORKDIR [PLAY RENDER]
set -e
. "$(dirname "$0")/Wait.sh"
SIM=$1 INSTALL=$2 WORK=$3 PLAY=$4 RENDER=$5
rm -rf "$WORK"
ROOT=$WORK/root
mkdir -p "$ROOT"
eval "$("$SIM" up "$ROOT" --step --headset quirk-q8)"
# The host's own calls into the Mac (the sound server's control, the test channel) are no Mac
# application: they run without the Mac's environment, in which a program registers with the
# session broker at start, and the launch and end of every one would have the control
# application save the shared settings file and refresh its list of players.
sim() { env -u HX_MAC_ROOT -u HX_MAC_BROKER -u HX_MAC_CLOCK_PAGE -u HX_MAC_AUDIO_SERVER "$SIM" "$@"; }
APP_PID=
cleanup() {
    [ -n "$APP_PID" ] && kill "$APP_PID" 2>/dev/null || true
    sim ctl "$ROOT" down >/dev/null 2>&1 || true
}
trap cleanup EXIT
# Every file outside the simulated Mac's own run-time folder.
listing() { (cd "$ROOT" && find . -path ./private -prune -o \( -type f -o -type l \) -print | sort); }
listing >"$WORK/before.txt"
"$INSTALL" "$ROOT" >"$WORK/install.log"
CHANNEL=/private/tmp/tervelaudio.sock
ask() { sim app "$ROOT" "$CHANNEL" "$@"; }
# HX_E2E_DISPLAY=1: the application's window is shown (on the X display, through SDL2) and the
# run ends after the replug.
SCREEN=HX_MAC_HEADLESS=1
[ -z "$HX_E2E_DISPLAY" ] || SCREEN=HX_E2E_DISPLAY=1
start_app() {
    env -u HX_MAC_CLOCK_PAGE HX_MAC_TEST_CHANNEL=$CHANNEL $SCREEN \
        "$ROOT/Applications/TervelAudio.app/Contents/MacOS/TervelAudio" >>"$WORK/app.log" 2>&1 &
    APP_PID=$!
    ask state m_onOffButton >/dev/null || { cat "$WORK/app.log"; echo "the application did not start"; exit 1; }
}
uninstall() {
    env -u HX_MAC_CLOCK_PAGE HX_MAC_HEADLESS=1 HX_MAC_LOG_STDERR=1 HX_MAC_ADMIN_PROMPT=$1 \
        "$ROOT/Applications/TervelAudio_Uninstall.app/Contents/MacOS/TervelAudio_Uninstall" \
        >"$WORK/uninstall-$1.log" 2>&1 || { cat "$WORK/uninstall-$1.log"; echo "the uninstaller failed"; exit 1; }
}
start_app
ask screenshot main /private/tmp/app-launch.png >/dev/null
cp "$ROOT/private/tmp/app-launch.png" "$WORK/"
listing >"$WORK/installed.txt"
slider_is() { ask state m_volumeSlider | grep -q "enabled=$1"; }
slider_enabled() {
    wait_until slider_is "$1" || { ask state m_volumeSlider; echo "the volume slider is not enabled=$1"; exit 1; }
}
# The players' run: every player started (its entries patched), then the Mac stepped until all
# have ended; AT_CYCLE runs at cycle $AT (a shell function's name).
PIDS=
start_player() {  # NAME API LOG
    : >"$WORK/$3"
    "$PLAY" --app-name "$1" --api "$2" --device "HX Generic Headset" --report-patches \
        "$WORK/signal.wav" >"$WORK/$3" 2>&1 &
    PIDS="$PIDS $!"
    wait_alive $! grep -q "entries patched" "$WORK/$3" || { cat "$WORK/$3"; echo "the player $1 did not start"; exit 1; }
}
AT=0
AT_CYCLE=true
run_players() {
    i=0
    while :; do
        alive=0
        for p in $PIDS; do kill -0 "$p" 2>/dev/null && alive=1; done
        [ $alive -eq 1 ] || break
        i=$((i + 1))
        [ $i -le 2000 ] || { echo "the players did not finish"; exit 1; }
        sim ctl "$ROOT" step 1 >/dev/null
        [ $i -ne "$AT" ] || $AT_CYCLE
    done
    for p in $PIDS; do wait "$p" || { echo "a player failed"; exit 1; }; done
    PIDS=
    AT=0
    AT_CYCLE=true
}
# The centre of a control of the window (its frame in the content view's coordinates).
click() {
    f=$(ask state "$1" | sed -n 's/.* frame=\([^ ]*\) .*/\1/p')
    x=$(echo "$f" | awk -F, '{ print $1 + $3 / 2 }')
    y=$(echo "$f" | awk -F, '{ print $2 + $4 * '"${2:-0.5}"' }')
    ask mouse main down "$x" "$y" >/dev/null
    ask mouse main up "$x" "$y" >/dev/null
}
app_ended() { ! kill -0 "$APP_PID" 2>/dev/null; }
value_of() { ask state "$1" | sed -n 's/^ok value=\([^ ]*\) .*/\1/p'; }
SETTINGS="$ROOT/Library/Audio/Plug-Ins/HAL/TervelAudioPlugin.plugin/Contents/Resources/current_settings.hsx"
# The levels of the application's seven meters, one "outlet value" a line.
METERS="m_frontLeftVuMeter m_frontRightVuMeter m_centerVuMeter m_sideLeftVuMeter m_sideRightVuMeter
m_rearLeftVuMeter m_rearRightVuMeter"
meter_levels() { for m in $METERS; do echo "$m $(value_of $m)"; done; }
# Waits until at least $1 meters stand above -40 dB: the application polls the levels only from
# the players in its list, so then its setting changes reach them too.
meters_up() { meter_levels >"$WORK/meters.txt" && awk -v want="$1" '$2 > -40 { n++ } END { exit !(n >= want) }' "$WORK/meters.txt"; }
meters_move() {
    wait_until meters_up "$1" || { cat "$WORK/meters.txt"; echo "the meters did not move"; exit 1; }
}
# Waits until the application has saved the shared settings file with the given settings
# ("kHvSet_Name=value" each): a plug-in takes its settings from that file when a stream of its
# process opens the device, and only later changes reach it through the settings link. The
# application saves the file whenever an application launches or ends; a short-lived Mac
# program (the Mac's list of applications) asks for one.
settings_held() {
    [ -f "$SETTINGS" ] || return 1
    for setting in "$@"; do
        grep -q "<${setting%%=*} Value=\"${setting#*=}\" />" "$SETTINGS" || return 1
    done
}
# Every tenth look without them, a short-lived Mac program asks for a save.
settings_or_ask() {
    settings_held "$@" && return 0
    looks=$((looks + 1))
    [ $((looks % 10)) -ne 1 ] || "$SIM" apps "$ROOT" >/dev/null
    return 1
}
settings_saved() {
    looks=0
    wait_until settings_or_ask "$@" || { cat "$SETTINGS"; echo "the application did not save $*"; exit 1; }
}
# What "Rock" and the reverb switch (with the 3D sound) set.
ROCK="kHvSet_EQ250HzGainDB=3 kHvSet_EQ8kHzGainDB=4 kHvSet_EQ16kHzGainDB=4 kHvSet_HpVirtualSurroundState=1"
# Tone levels (dBFS) of the first channel of a WAV at 248, 7936 and 15872 Hz, over frames A to B.
tones() {
    python3 - "$@" <<'PYEOF'
import math, struct, sys
raw = open(sys.argv[1], "rb").read()
pos, fmt, data = 12, None, b""
while pos + 8 <= len(raw):
    tag, size = raw[pos:pos + 4], struct.unpack("<I", raw[pos + 4:pos + 8])[0]
    if tag == b"fmt ":
        fmt = struct.unpack("<HHIIHH", raw[pos + 8:pos + 24])
    elif tag == b"data":
        data = raw[pos + 8:pos + 8 + size]
    pos += 8 + size + (size & 1)
kind, ch, rate, _, _, bits = fmt
width = bits // 8
if kind == 3:  # floats
    code, full = "f", 1.0
else:
    code, full = {2: "h", 4: "i"}[width], float(1 << (bits - 1))
x = struct.unpack("<%d%s" % (len(data) // width, code), data)[0::ch]
a, b = int(sys.argv[2]), int(sys.argv[3])
out = []
for f in (248.0, 7936.0, 15872.0):
    re = im = 0.0
    for n in range(a, b):
        v = x[n] / full
        re += v * math.cos(2 * math.pi * f * n / rate)
        im += v * math.sin(2 * math.pi * f * n / rate)
    out.append("%.3f" % (20 * math.log10(2 * math.hypot(re, im) / (b - a) + 1e-12)))
print(" ".join(out))
PYEOF
}
if [ -n "$PLAY" ]; then
    # The test signal: three tones over a quiet noise floor (seeded), 16-bit stereo.
    python3 - "$WORK/signal.wav" <<'PYEOF'
import math, random, struct, sys, wave
rate, seconds = 44100, 1.2
random.seed(7)
w = wave.open(sys.argv[1], "wb")
w.setnchannels(2); w.setsampwidth(2); w.setframerate(rate)
frames = bytearray()
for n in range(int(rate * seconds)):
    v = sum(0.05 * math.sin(2 * math.pi * f * n / rate) for f in (248.0, 7936.0, 15872.0))
    v += random.gauss(0.0, 0.0003)
    s = int(round(max(-1.0, min(1.0, v)) * 32767))
    frames += struct.pack("<hh", s, s)
w.writeframes(bytes(frames))
PYEOF
    # Through the application's test channel: "Rock", the reverb switch and the volume slider.
    ask menu "EQ Presets/Rock" >/dev/null
    [ "$(value_of m_eqButton)" = 1 ] || { ask state m_eqButton; echo "Rock did not turn the equaliser on"; exit 1; }
    # The reverb switch is the 3D sound's: on with it.
    ask state m_reverbButton | grep -q "enabled=1" || click m_virtualSurroundButton
    REVERB=$(value_of m_reverbButton)
    click m_reverbButton
    [ "$(value_of m_reverbButton)" != "$REVERB" ] || { ask state m_reverbButton; echo "the reverb switch did not switch"; exit 1; }
    VOLUME=$(value_of m_volumeSlider)
    click m_volumeSlider 0.8
    [ "$(value_of m_volumeSlider)" != "$VOLUME" ] || { ask state m_volumeSlider; echo "the volume slider did not move"; exit 1; }
    # The players start under these settings only once the shared file holds them.
    REVERB=$(value_of m_reverbButton)
    settings_saved kHvSet_EQState=1 $ROCK kHvSet_ReverbState="$REVERB"
    # Two players at once, an IOProc and an AudioQueue under two names; the meters move.
    sim ctl "$ROOT" record "$WORK/sink-both.wav" >/dev/null
    start_player "Music Player" ioproc play-both-1.log
    [ -n "$ONE_PLAYER" ] || start_player "Video Player" queue play-both-2.log
    meters() {
        meters_move 2
        ask screenshot main /private/tmp/app-playing.png >/dev/null
    }
    AT=40
    AT_CYCLE=meters
    run_players
    cp "$ROOT/private/tmp/app-playing.png" "$WORK/"
    # The first player alone: the sink is the plug-in's render of the shared settings file.
    sim ctl "$ROOT" record "$WORK/sink-alone.wav" >/dev/null
    start_player "Music Player" ioproc play-alone.log
    run_players
    [ -f "$SETTINGS" ] || { echo "no shared settings file"; exit 1; }
    HX_MAC_ROOT=$ROOT "$RENDER" --plugin --device 2f70:070a --tail 0 --hsx "$SETTINGS" "$WORK/signal.wav" \
        --out "$WORK/expected.wav" >/dev/null
    sim check-sink --tolerance 1 "$WORK/sink-alone.wav" "$WORK/expected.wav" ||
        { echo "the sink of one player is not the offline render"; exit 1; }
    # Both players: the sum of the two processed streams.
    [ -n "$ONE_PLAYER" ] || python3 - "$WORK/sink-both.wav" "$WORK/sink-alone.wav" <<'PYEOF' || { echo "the sink is not the sum of both players"; exit 1; }
import struct, sys, wave
def read(p):
    w = wave.open(p)
    d = w.readframes(w.getnframes())
    return struct.unpack("<%dh" % (len(d) // 2), d)
both, alone = read(sys.argv[1]), read(sys.argv[2])
n = min(len(both), len(alone))
worst = max(abs(both[i] - 2 * alone[i]) for i in range(n))
print("both players against twice one: %d samples, worst step %d" % (n, worst))
sys.exit(0 if n > 44100 and worst <= 2 else 1)
PYEOF
    # The equaliser switched off while playing: the tones fall by what the preset gave them.
    HX_MAC_ROOT=$ROOT "$RENDER" --plugin --device 2f70:070a --tail 0 --hsx "$SETTINGS" --set 92=0 \
        "$WORK/signal.wav" --out "$WORK/expected-eq-off.wav" >/dev/null
    sim ctl "$ROOT" record "$WORK/sink-eq-off.wav" >/dev/null
    start_player "Music Player" ioproc play-eq-off.log
    # The switch reaches the player once the application lists it (its meter moves); its state
    # reads back only after the application has handled the click and told the players.
    eq_is_off() { [ "$(value_of m_eqButton)" = 0 ]; }
    eq_off() {
        meters_move 1
        click m_eqButton
        wait_until eq_is_off || { echo "the equaliser switch did not switch off"; exit 1; }
        sim ctl "$ROOT" step 1 >/dev/null
    }
    AT=30
    AT_CYCLE=eq_off
    run_players
    [ "$(value_of m_eqButton)" = 0 ] || { echo "the equaliser switch did not switch off"; exit 1; }
    ON=$(tones "$WORK/sink-eq-off.wav" 4096 12288)
    OFF=$(tones "$WORK/sink-eq-off.wav" 40960 49152)
    E_ON=$(tones "$WORK/expected.wav" 40960 49152)
    E_OFF=$(tones "$WORK/expected-eq-off.wav" 40960 49152)
    echo "tones with the equaliser $ON, without $OFF; offline $E_ON and $E_OFF"
    echo "$ON $OFF $E_ON $E_OFF" | awk '{
        for (k = 1; k <= 3; k++) {
            live = $k - $(k + 3); offline = $(k + 6) - $(k + 9)
            printf "tone %d falls %.2f dB, offline %.2f dB\n", k, live, offline
            if (live - offline > 0.5 || offline - live > 0.5 || live < 2) bad = 1
        }
        exit bad }' || { echo "switching the equaliser off did not take the preset away"; exit 1; }
    # The headset unplugged in mid-stream and plugged in again: the player follows it, and the
    # new device's stream is processed with the equaliser off, as it was left, not with the
    # saves of before.
    settings_saved kHvSet_EQState=0 $ROCK kHvSet_ReverbState="$REVERB"
    sim ctl "$ROOT" record "$WORK/sink.wav" >/dev/null
    : >"$WORK/play.log"
    "$PLAY" --app-name "Music Player" --api ioproc --device "HX Generic Headset" --follow \
        --report-patches "$WORK/signal.wav" >"$WORK/play.log" 2>&1 &
    PID=$!
    wait_alive $PID grep -q "entries patched" "$WORK/play.log" || {
        cat "$WORK/play.log"
        echo "the player did not start"
        exit 1
    }
    slider_enabled 1
    i=0
    while kill -0 $PID 2>/dev/null; do
        i=$((i + 1))
        if [ $i -gt 2000 ]; then
            kill $PID
            echo "the player did not finish"
            exit 1
        fi
        if [ $i -eq 10 ]; then
            sim ctl "$ROOT" unplug >/dev/null
            sim ctl "$ROOT" step 2 >/dev/null
            slider_enabled 0
            ask screenshot main /private/tmp/app-unplugged.png >/dev/null
            sim ctl "$ROOT" plug quirk-q8 >/dev/null
            sim ctl "$ROOT" record "$WORK/replugged.wav" >/dev/null
            slider_enabled 1
            ask screenshot main /private/tmp/app-replugged.png >/dev/null
        fi
        sim ctl "$ROOT" step 1 >/dev/null
    done
    STATUS=0
    wait $PID || STATUS=$?
    [ $STATUS -eq 0 ] || { cat "$WORK/play.log"; echo "the player ended with status $STATUS"; exit 1; }
    [ "$(grep -c "playing through" "$WORK/play.log")" -eq 2 ] || { cat "$WORK/play.log"; echo "the player did not follow the new device"; exit 1; }
    # The replugged headset is the plug-in's again: its output shows the eight channels.
    [ "$(grep -c "playing through \"HX Generic Headset\" (8 channels" "$WORK/play.log")" -eq 2 ] || {
        cat "$WORK/play.log"
        echo "the replugged headset is not shown with 8 channels"
        exit 1
    }
    [ -s "$WORK/replugged.wav" ] || { echo "nothing reached the replugged headset"; exit 1; }
    REPLUGGED=$(tones "$WORK/replugged.wav" 8192 16384)
    echo "tones after the replug $REPLUGGED; offline with the equaliser $E_ON, without $E_OFF"
    echo "$REPLUGGED $E_ON $E_OFF" | awk '{
        for (k = 1; k <= 3; k++) {
            off = $k - $(k + 6); on = $k - $(k + 3)
            printf "tone %d after the replug: %.2f dB from the equaliser off, %.2f dB from on\n", k, off, on
            if (off > 0.5 || off < -0.5 || on > -2) bad = 1
        }
        exit bad }' || { echo "the replugged headset does not play under the settings left before"; exit 1; }
    cp "$ROOT/private/tmp/app-unplugged.png" "$ROOT/private/tmp/app-replugged.png" "$WORK/"
    if [ -n "$HX_SCREENSHOT_DIR" ]; then
        mkdir -p "$HX_SCREENSHOT_DIR"
        cp "$WORK/app-launch.png" "$WORK/app-playing.png" "$WORK/app-unplugged.png" "$WORK/app-replugged.png" "$HX_SCREENSHOT_DIR/"
    fi
fi
if [ -n "$HX_E2E_DISPLAY" ]; then
    echo "played, switched and replugged with the application's window shown"
    exit 0
fi
if [ -n "$PLAY" ]; then
    # The microphone: the headset's input plays a tone, the microphone effects are off and the
    # pass-through on: the sink carries the microphone at 0.353 on both ears.
    "$RENDER" --tone 440 --seconds 1 --rate 44100 --channels 1 --level -12 --format s16 --quiet \
        --out "$WORK/mic.wav"
    [ "$(value_of m_captureFXButton)" = 0 ] || click m_captureFXButton
    # The pass-through's stream opens the device from the application's own process: its plug-in
    # takes the microphone effects' state from the shared file.
    settings_saved kHvSet_HalvionCaptureState=0
    sim ctl "$ROOT" mic "$WORK/mic.wav" >/dev/null
    sim ctl "$ROOT" record "$WORK/sink-mic.wav" >/dev/null
    click m_audioThruButton
    [ "$(value_of m_audioThruButton)" = 1 ] || { ask state m_audioThruButton; echo "the pass-through did not start"; exit 1; }
    n=0
    while [ $n -lt 40 ]; do sim ctl "$ROOT" step 1 >/dev/null; n=$((n + 1)); done
    click m_audioThruButton
    python3 - "$WORK/mic.wav" "$WORK/sink-mic.wav" <<'PYEOF' || { echo "the sink does not carry the microphone at 0.353"; exit 1; }
import math, struct, sys
def rms(path, channel):
    raw = open(path, "rb").read()
    pos, ch, data = 12, 1, b""
    while pos + 8 <= len(raw):
        tag, size = raw[pos:pos + 4], struct.unpack("<I", raw[pos + 4:pos + 8])[0]
        if tag == b"fmt ":
            ch = struct.unpack("<H", raw[pos + 10:pos + 12])[0]
        elif tag == b"data":
            data = raw[pos + 8:pos + 8 + size]
        pos += 8 + size + (size & 1)
    x = struct.unpack("<%dh" % (len(data) // 2), data)[channel::ch][-8192:]
    return math.sqrt(sum(v * v for v in x) / max(len(x), 1)) / 32768.0
mic = rms(sys.argv[1], 0)
ears = [rms(sys.argv[2], c) / mic for c in (0, 1)]
print("the sink carries the microphone at %.4f and %.4f" % tuple(ears))
sys.exit(0 if all(abs(r - 0.353) < 0.005 for r in ears) else 1)
PYEOF
fi
# The application quits (saving its settings) and starts again: its controls and the shared
# settings file are as they were.
KEPT="m_eqButton m_eq125Slider m_eq250Slider m_eq500Slider m_eq1kSlider m_eq2kSlider m_eq4kSlider
m_eq8kSlider m_eq16kSlider m_virtualSurroundButton m_reverbButton m_reverbSlider m_bassBoostButton
m_compressorButton m_noiseGateButton m_musicProfileButton m_gamingProfileButton"
for c in $KEPT; do echo "$c $(value_of $c)"; done >"$WORK/controls-before.txt"
ask quit >/dev/null || true
wait_until app_ended || { echo "the application did not quit"; exit 1; }
wait "$APP_PID" || true
APP_PID=
cp "$SETTINGS" "$WORK/settings-at-quit.hsx"
start_app
for c in $KEPT; do echo "$c $(value_of $c)"; done >"$WORK/controls-after.txt"
cmp -s "$WORK/controls-before.txt" "$WORK/controls-after.txt" || {
    diff "$WORK/controls-before.txt" "$WORK/controls-after.txt" || true
    echo "the settings did not survive the application's restart"
    exit 1
}
cmp -s "$WORK/settings-at-quit.hsx" "$SETTINGS" || {
    diff "$WORK/settings-at-quit.hsx" "$SETTINGS" || true
    echo "the restarted application changed the shared settings"
    exit 1
}
echo "the application's settings survived its restart"
uninstall allow
# The application was asked to quit and has ended.
wait_until app_ended || { echo "the application did not quit"; exit 1; }
wait "$APP_PID" || true
APP_PID=
listing >"$WORK/after.txt"
cmp -s "$WORK/before.txt" "$WORK/after.txt" || {
    diff "$WORK/before.txt" "$WORK/after.txt" || true
    echo "the uninstallation left files behind"
    exit 1
}
# Installed again, the prompt cancelled: nothing is removed.
"$INSTALL" "$ROOT" >/dev/null
listing >"$WORK/reinstalled.txt"
uninstall cancel
grep -q "The administrator password is required to do this." "$WORK/uninstall-cancel.log" || {
    cat "$WORK/uninstall-cancel.log"
    echo "the cancelled prompt was not reported"
    exit 1
}
listing >"$WORK/cancelled.txt"
cmp -s "$WORK/reinstalled.txt" "$WORK/cancelled.txt" || { echo "a cancelled uninstallation removed files"; exit 1; }
echo "installed, uninstalled, and kept with the prompt cancelled"
