#!/bin/sh
# The control application opened from its bundle on one simulated Mac in step mode, as the
# Finder opens it, with the user's settings (the 3D sound on and "Rock") saved at its quit.
# Opened again while it runs, the running copy comes forward, also with its window closed, and
# no second one starts. Then, once for each damage (garbage, the first half, nothing), the
# shared settings file is damaged before a start: the damaged file is kept beside it as ".bad",
# the system log says so, the settings are the saved ones again (the shared file holds them at
# once, the window shows them) and the quit leaves the profile's preset as it was saved. A
# damaged preferences file is kept as ".bad" too. Last, "down" ends the application and a
# following player with the Mac.
#   AppSettingsKept.sh SIM PLAY RENDER PLUGIN APP WORKDIR
set -e
. "$(dirname "$0")/Wait.sh"
SIM=$1 PLAY=$2 RENDER=$3 PLUGIN=$4 APP=$5 WORK=$6
rm -rf "$WORK"
ROOT=$WORK/root
mkdir -p "$ROOT/Library/Audio/Plug-Ins/HAL" "$ROOT/Applications" "$ROOT/private/tmp"
cp -R "$PLUGIN" "$ROOT/Library/Audio/Plug-Ins/HAL/"
cp -R "$APP" "$ROOT/Applications/"
eval "$("$SIM" up "$ROOT" --step --headset quirk-q8)"
# The host's own calls into the Mac run without the Mac's environment: they are no Mac program.
sim() { env -u HX_MAC_ROOT -u HX_MAC_BROKER -u HX_MAC_CLOCK_PAGE -u HX_MAC_AUDIO_SERVER "$SIM" "$@"; }
APP_PID=
cleanup() {
    [ -z "$APP_PID" ] || kill "$APP_PID" 2>/dev/null || true
    sim ctl "$ROOT" down >/dev/null 2>&1 || true
}
trap cleanup EXIT
CHANNEL=/private/tmp/tervelaudio.sock
ask() { sim app "$ROOT" "$CHANNEL" "$@"; }
RESOURCES=$ROOT/Library/Audio/Plug-Ins/HAL/TervelAudioPlugin.plugin/Contents/Resources
SETTINGS=$RESOURCES/current_settings.hsx
PRESET=$ROOT/Applications/TervelAudio.app/Contents/Resources/Music.hsx
SYSLOG=$ROOT/private/var/log/system.log
# Opens the application as the Finder does; the answer's last line is kept in $WORK/open.txt
# (the application started writes its own output to the log).
open_app() {
    HX_MAC_TEST_CHANNEL=$CHANNEL HX_MAC_HEADLESS=1 sim open "$ROOT" /Applications/TervelAudio.app \
        >"$WORK/open.out" 2>>"$WORK/app.log" || { cat "$WORK/app.log"; echo "the application did not open"; exit 1; }
    grep "(process [0-9]*)" "$WORK/open.out" | tail -n 1 >"$WORK/open.txt"
}
started() {
    open_app
    grep -q "started" "$WORK/open.txt" || { cat "$WORK/open.txt"; echo "the application did not start"; exit 1; }
    APP_PID=$(sed -n 's/.*(process \([0-9]*\)).*/\1/p' "$WORK/open.txt")
    ask state m_onOffButton >/dev/null || { cat "$WORK/app.log"; echo "the application does not answer"; exit 1; }
}
# Ended, or ended and not yet reaped (the application is no child of this script).
app_ended() { ! kill -0 "$APP_PID" 2>/dev/null || grep -q '^[0-9]* ([^)]*) Z' "/proc/$APP_PID/stat" 2>/dev/null; }
quit_app() {
    ask quit >/dev/null || true
    wait_until app_ended || { echo "the application did not quit"; exit 1; }
    APP_PID=
}
value_of() { ask state "$1" | sed -n 's/^ok value=\([^ ]*\) .*/\1/p'; }
click() {
    f=$(ask state "$1" | sed -n 's/.* frame=\([^ ]*\) .*/\1/p')
    x=$(echo "$f" | awk -F, '{ print $1 + $3 / 2 }')
    y=$(echo "$f" | awk -F, '{ print $2 + $4 / 2 }')
    ask mouse main down "$x" "$y" >/dev/null
    ask mouse main up "$x" "$y" >/dev/null
}
is_on() { [ "$(value_of "$1")" = 1 ]; }
# The settings ("kHvSet_Name=value" each) that a settings file holds.
holds() {
    file=$1
    shift
    [ -f "$file" ] || return 1
    for setting in "$@"; do
        grep -q "<${setting%%=*} Value=\"${setting#*=}\" />" "$file" || return 1
    done
}
USER_SETTINGS="kHvSet_HpVirtualSurroundState=1 kHvSet_EQ250HzGainDB=3 kHvSet_EQ8kHzGainDB=4"

started
# Opened again: the running copy is asked to reopen, and it stays the only one.
open_app
grep -q "runs already (process $APP_PID): asked to reopen" "$WORK/open.txt" ||
    { cat "$WORK/open.txt"; echo "a second copy was started"; exit 1; }
sim apps "$ROOT" >"$WORK/apps.txt"
[ "$(grep -cx "TervelAudio" "$WORK/apps.txt")" -eq 1 ] || { cat "$WORK/apps.txt"; echo "not one copy runs"; exit 1; }
# With its window closed, opened again it shows the window in front.
ask close main | grep -q "visible=0" || { echo "the window did not close"; exit 1; }
open_app
grep -q "runs already" "$WORK/open.txt" || { cat "$WORK/open.txt"; echo "a second copy was started"; exit 1; }
shown() { ask window main | grep -q "visible=1 key=1"; }
wait_until shown || { ask window main; echo "the reopened application did not show its window"; exit 1; }
echo "opened again, the running application came forward"

# The user's settings, saved at the quit with the current profile (Music).
click m_virtualSurroundButton
wait_until is_on m_virtualSurroundButton || { echo "the 3D sound did not switch on"; exit 1; }
ask menu "EQ Presets/Rock" >/dev/null
quit_app
holds "$PRESET" $USER_SETTINGS || { cat "$PRESET"; echo "the profile did not save the settings"; exit 1; }
cp "$PRESET" "$WORK/preset-saved.hsx"
cp "$SETTINGS" "$WORK/settings-saved.hsx"

for damage in garbage half empty; do
    case $damage in
    garbage) printf 'not a settings file\000\377\n' >"$SETTINGS" ;;
    half) head -c $(($(wc -c <"$WORK/settings-saved.hsx") / 2)) "$WORK/settings-saved.hsx" >"$SETTINGS" ;;
    empty) : >"$SETTINGS" ;;
    esac
    cp "$SETTINGS" "$WORK/damaged-$damage.hsx"
    rm -f "$SETTINGS.bad"
    started
    cmp -s "$WORK/damaged-$damage.hsx" "$SETTINGS.bad" ||
        { ls -l "$RESOURCES"; echo "$damage: the damaged settings file was not kept as .bad"; exit 1; }
    grep -q "current_settings.hsx cannot be read: it is kept as .*current_settings.hsx.bad" "$SYSLOG" ||
        { cat "$SYSLOG"; echo "$damage: the log does not tell of the damaged file"; exit 1; }
    # The settings are the saved ones: the plug-ins' shared file holds them, the window shows them.
    holds "$SETTINGS" $USER_SETTINGS || { cat "$SETTINGS"; echo "$damage: the settings start from the defaults"; exit 1; }
    is_on m_virtualSurroundButton || { echo "$damage: the window does not show the 3D sound on"; exit 1; }
    quit_app
    cmp -s "$WORK/preset-saved.hsx" "$PRESET" ||
        { diff "$WORK/preset-saved.hsx" "$PRESET" || true; echo "$damage: the quit changed the profile"; exit 1; }
    holds "$SETTINGS" $USER_SETTINGS || { cat "$SETTINGS"; echo "$damage: the quit lost the settings"; exit 1; }
done
echo "a damaged settings file was kept as .bad and the user's settings stayed"

# A damaged preferences file is kept as ".bad"; the one written at the quit is readable again.
PREFS=$(find "$ROOT" -name "com.tervel.audio.TervelAudio.plist" -path "*/Library/Preferences/*" | head -n 1)
[ -n "$PREFS" ] || { echo "the application saved no preferences"; exit 1; }
printf 'not a property list\000' >"$PREFS"
started
quit_app
printf 'not a property list\000' | cmp -s - "$PREFS.bad" || { echo "the damaged preferences were not kept as .bad"; exit 1; }
grep -q "$(basename "$PREFS") is not a property-list dictionary; it is kept as .*\.bad" "$SYSLOG" ||
    { cat "$SYSLOG"; echo "the log does not tell of the damaged preferences"; exit 1; }
! cmp -s "$PREFS" "$PREFS.bad" || { echo "the preferences were not written anew"; exit 1; }
echo "damaged preferences were kept as .bad"

# "down" ends the application and a player that follows its device, with the sound server.
"$RENDER" --tone 1000 --seconds 1 --rate 44100 --format s16 --quiet --out "$WORK/song.wav"
started
"$PLAY" --app-name "Music Player" --api queue --follow --device "HX Generic Headset" \
    "$WORK/song.wav" >"$WORK/play.log" 2>&1 &
PLAY_PID=$!
wait_alive $PLAY_PID grep -q "playing through" "$WORK/play.log" || {
    cat "$WORK/play.log"
    echo "the player did not start"
    exit 1
}
sim ctl "$ROOT" down >"$WORK/down.txt" || { cat "$WORK/down.txt"; echo "down failed"; exit 1; }
STATUS=0
wait $PLAY_PID || STATUS=$?
[ $STATUS -eq 0 ] && grep -q "asked to quit" "$WORK/play.log" ||
    { cat "$WORK/play.log"; echo "the player did not quit with the Mac (status $STATUS)"; exit 1; }
app_ended || { echo "the application runs on with no Mac left"; exit 1; }
APP_PID=
echo "down ended the application and the player"
