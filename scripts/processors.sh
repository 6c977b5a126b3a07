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
