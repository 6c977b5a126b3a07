# shellcheck shell=bash
# Sourced by the scripts and tests that pin work to processors: they take them from the caller's
# own affinity (what taskset, a container or CI gave it), never by number.

# own_processors: the processors the calling shell may run on, one number a line, lowest first.
own_processors() {
    local list range
    list=$(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' "/proc/$BASHPID/status")
    for range in ${list//,/ }; do
        seq "${range%-*}" "${range#*-}"
    done
}

# hunt_on_busy_pair NAME PRESET: what the hunts share. Takes two processors of the caller's own
# affinity into $pair (ends the script with 2 when it has fewer), builds PRESET on them, then
# keeps both busy with two loops ($busy) that end with the script, and makes $log, a file of the
# script's own that goes with it.
hunt_on_busy_pair() {
    local name=$1 preset=$2
    mapfile -t processors < <(own_processors)
    if [ "${#processors[@]}" -lt 2 ]; then
        echo "$name: needs two processors, this process may use ${#processors[@]}" >&2
        exit 2
    fi
    pair=${processors[0]},${processors[1]}

    cmake --preset "$preset" >/dev/null
    taskset -c "$pair" cmake --build --preset "$preset" -j 2

    busy=()
    log=$(mktemp)
    trap hunt_cleanup EXIT
    trap 'exit 130' INT TERM
    for _ in 1 2; do
        taskset -c "$pair" bash -c 'while :; do :; done' </dev/null >/dev/null 2>&1 &
        busy+=("$!")
    done
}

hunt_cleanup() {
    local pid
    for pid in "${busy[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${busy[@]}"; do wait "$pid" 2>/dev/null || true; done
    rm -f "$log"
}
