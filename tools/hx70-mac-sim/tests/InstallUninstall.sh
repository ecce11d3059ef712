#!/bin/sh
# One simulated Mac: the deliverables installed with hx70-mac-install, the control application
# started from its bundle, then the uninstaller with the password prompt allowed: it asks the
# application to quit, waits for its last saves and removes everything the installation and
# the deliverables put into the root. A second installation with the prompt cancelled keeps
# everything. Given the player and the renderer, a tone plays through the installed plug-in
# before the uninstallation, and the headset is unplugged and plugged in again meanwhile: the
# application dims its volume slider and brings it back, the player follows the new device.
#   InstallUninstall.sh SIM INSTALL WORKDIR [PLAY RENDER]
set -e
SIM=$1 INSTALL=$2 WORK=$3 PLAY=$4 RENDER=$5
rm -rf "$WORK"
ROOT=$WORK/root
mkdir -p "$ROOT"
eval "$("$SIM" up "$ROOT" --step --headset quirk-q8)"
APP_PID=
cleanup() {
    [ -n "$APP_PID" ] && kill "$APP_PID" 2>/dev/null || true
    "$SIM" ctl "$ROOT" down >/dev/null 2>&1 || true
}
trap cleanup EXIT
# Every file outside the simulated Mac's own run-time folder.
listing() { (cd "$ROOT" && find . -path ./private -prune -o \( -type f -o -type l \) -print | sort); }
listing >"$WORK/before.txt"
"$INSTALL" "$ROOT" >"$WORK/install.log"
CHANNEL=/private/tmp/tervelaudio.sock
ask() { "$SIM" app "$ROOT" "$CHANNEL" "$@"; }
start_app() {
    env -u HX_MAC_CLOCK_PAGE HX_MAC_TEST_CHANNEL=$CHANNEL HX_MAC_HEADLESS=1 \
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
listing >"$WORK/installed.txt"
slider_enabled() {
    n=0
    until ask state m_volumeSlider | grep -q "enabled=$1"; do
        n=$((n + 1))
        [ $n -le 60 ] || { ask state m_volumeSlider; echo "the volume slider is not enabled=$1"; exit 1; }
        sleep 0.05
    done
}
if [ -n "$PLAY" ]; then
    "$RENDER" --tone 1000 --seconds 1 --rate 44100 --channels 2 --level -12 --format s16 --quiet \
        --out "$WORK/song.wav"
    "$SIM" ctl "$ROOT" record "$WORK/sink.wav" >/dev/null
    "$PLAY" --app-name "Music Player" --api ioproc --device "HX Generic Headset" --follow \
        --report-patches "$WORK/song.wav" >"$WORK/play.log" 2>&1 &
    PID=$!
    i=0
    until grep -q "entries patched" "$WORK/play.log"; do
        i=$((i + 1))
        if [ $i -gt 400 ] || ! kill -0 $PID 2>/dev/null; then
            cat "$WORK/play.log"
            echo "the player did not start"
            exit 1
        fi
        sleep 0.05
    done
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
            "$SIM" ctl "$ROOT" unplug >/dev/null
            "$SIM" ctl "$ROOT" step 2 >/dev/null
            slider_enabled 0
            ask screenshot main /private/tmp/app-unplugged.png >/dev/null
            "$SIM" ctl "$ROOT" plug quirk-q8 >/dev/null
            "$SIM" ctl "$ROOT" record "$WORK/replugged.wav" >/dev/null
            slider_enabled 1
            ask screenshot main /private/tmp/app-replugged.png >/dev/null
        fi
        "$SIM" ctl "$ROOT" step 1 >/dev/null
    done
    STATUS=0
    wait $PID || STATUS=$?
    [ $STATUS -eq 0 ] || { cat "$WORK/play.log"; echo "the player ended with status $STATUS"; exit 1; }
    [ "$(grep -c "playing through" "$WORK/play.log")" -eq 2 ] || { cat "$WORK/play.log"; echo "the player did not follow the new device"; exit 1; }
    [ -s "$WORK/replugged.wav" ] || { echo "nothing reached the replugged headset"; exit 1; }
    cp "$ROOT/private/tmp/app-unplugged.png" "$ROOT/private/tmp/app-replugged.png" "$WORK/"
    if [ -n "$HX_SCREENSHOT_DIR" ]; then
        mkdir -p "$HX_SCREENSHOT_DIR"
        cp "$WORK/app-unplugged.png" "$WORK/app-replugged.png" "$HX_SCREENSHOT_DIR/"
    fi
fi
uninstall allow
# The application was asked to quit and has ended.
i=0
while kill -0 "$APP_PID" 2>/dev/null; do
    i=$((i + 1))
    [ $i -le 200 ] || { echo "the application did not quit"; exit 1; }
    sleep 0.05
done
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
