#!/bin/sh
# usage: refusals-agree.sh USB-HEADSETS HX70-SIM TONE.wav DEVICE-FILE
# The refusals `usb-headsets --dump` gives a device for each driver build are the ones the driver
# prints when hx70-sim starts the device on that build, plays TONE.wav and records: no more, no
# fewer, word for word.
set -u
tool=$1 sim=$2 tone=$3 device=$4
recording=$(mktemp "${TMPDIR:-/tmp}/refusals-agree.XXXXXX") || exit 2
trap 'rm -f "$recording"' EXIT
dump=$("$tool" --dump "file:$device")
status=0
for build in legacy win8; do
  case $build in
    legacy) name="the legacy build" ;;
    *) name="the Windows 8 build" ;;
  esac
  expected=$(printf '%s\n' "$dump" |
    sed -n -e "s/^on $name: does not start: //p" -e "s/^on $name: refuses a stream when it opens: //p" |
    sort -u)
  got=$("$sim" --build $build --headset "file:$device" --play "$tone" --record "$recording" \
          --seconds 0.2 2>&1 | sed -n -e 's/^Refused: //p' -e 's/^Refused later: //p' | sort -u)
  if [ "$expected" = "$got" ]; then
    echo "$build: the same refusals (${expected:-none})"
  else
    echo "$build: usb-headsets --dump gives"
    printf '  %s\n' "${expected:-none}"
    echo "$build: the driver printed"
    printf '  %s\n' "${got:-none}"
    status=1
  fi
done
exit $status
