#!/bin/sh
# One simulated Mac: the deliverables installed with hx70-mac-install, the control application
# started from its bundle, then the uninstaller with the password prompt allowed: it asks the
# application to quit, waits for its last saves and removes everything the installation and
# the deliverables put into the root. A second installation with the prompt cancelled keeps
# everything.
#   InstallUninstall.sh SIM INSTALL WORKDIR
set -e
SIM=$1 INSTALL=$2 WORK=$3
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
