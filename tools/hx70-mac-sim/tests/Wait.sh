# How the Mac end-to-end scripts wait (sourced): a condition is tried again until it holds, for
# as long as that takes, so a loaded machine changes only how long a run lasts. The limit
# (HX_E2E_WAIT_LIMIT seconds, 300 unless set) only ends a wait for what never happens.
#   wait_until COMMAND...            until COMMAND succeeds
#   wait_alive PID COMMAND...        the same while process PID lives (it fails once PID has
#                                    ended without COMMAND holding)
wait_until() {
    wait_start=$(date +%s)
    until "$@"; do
        [ $(($(date +%s) - wait_start)) -lt "${HX_E2E_WAIT_LIMIT:-300}" ] || return 1
        sleep 0.05
    done
}
wait_alive() {
    wait_pid=$1
    shift
    wait_start=$(date +%s)
    until "$@"; do
        if ! kill -0 "$wait_pid" 2>/dev/null; then
            "$@"
            return
        fi
        [ $(($(date +%s) - wait_start)) -lt "${HX_E2E_WAIT_LIMIT:-300}" ] || return 1
        sleep 0.05
    done
}
