#!/bin/bash
# The rule for descriptors and local ports: a probe that the system refuses a socket or a local
# port waits for one, and no port's line shows the shortage while the run has probes in flight
# or for less than a whole time-out with none; a run costs only the time-outs that the resources
# left make necessary. Shown with sockets and connects refused on demand (failing_sockets, in a
# window of time, in a burst of calls, at random), with a namespace whose ephemeral range holds 10
# ports, and with descriptors that the parent left open. A shortage that never ends is each port's
# result after about one time-out.
#
# With FAULT_SOCKETS or FAULT_CONNECTS set (scripts/fault-hunt.sh), runs that one schedule alone:
# FAULT_SOCKETS and FAULT_CONNECTS as PORTCHECK_FAILING_SOCKETS and PORTCHECK_FAILING_CONNECTS
# take them, FAULT_ERRNO as PORTCHECK_SOCKET_ERRNO, over FAULT_PORTS dropped ports, within
# FAULT_LIMIT_MS; FAULT_FINAL=1 lets a port read the shortage's text (a shortage drawn longer
# than a time-out with nothing in flight).
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
# shellcheck source=netns.sh
. "$(dirname "$0")/netns.sh"
netns_enter "$@"

real_portcheck=$PORTCHECK
# The code of a connect refused for want of a local port: Linux's EADDRNOTAVAIL, and in the
# Windows build Windows' WSAENOBUFS.
no_port_code=10049
if [ -n "${EMULATOR:-}" ]; then
    # Wine's sockets are the wineserver's: the refusals come from inside a build of the program.
    if [ -z "${FAULTY_PORTCHECK:-}" ] || [ ! -f "$FAULTY_PORTCHECK" ]; then
        netns_skip "the program with refused sockets is not built"
    fi
    no_port_code=10055
    # with_schedule SOCKETS CONNECTS [ERRNO]: makes PORTCHECK run with those calls failing.
    with_schedule() {
        PORTCHECK=$FAULTY_PORTCHECK
        export PORTCHECK_FAILING_SOCKETS=$1 PORTCHECK_FAILING_CONNECTS=$2
        export PORTCHECK_SOCKET_ERRNO=${3:-EMFILE}
    }
else
    if [ -z "${FAILING_SOCKETS:-}" ] || [ ! -f "$FAILING_SOCKETS" ]; then
        netns_skip "the failing-sockets library is not built"
    fi
    command -v prlimit >/dev/null || netns_skip "prlimit is not installed"
    with_schedule() {
        PORTCHECK=$netns_work/short
        # shellcheck disable=SC2016  # expanded by the wrapper
        printf '#!/bin/sh\nASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0" LD_PRELOAD="%s" PORTCHECK_FAILING_SOCKETS="%s" PORTCHECK_FAILING_CONNECTS="%s" PORTCHECK_SOCKET_ERRNO="%s" exec "%s" "$@"\n' \
            "$FAILING_SOCKETS" "$1" "$2" "${3:-EMFILE}" "$real_portcheck" >"$PORTCHECK"
        chmod +x "$PORTCHECK"
    }
fi

netns_block "$HOST_NEW" 20001-40000 drop


if [ -n "${FAULT_SOCKETS:-}${FAULT_CONNECTS:-}" ]; then
    with_schedule "${FAULT_SOCKETS:-}" "${FAULT_CONNECTS:-}" "${FAULT_ERRNO:-EMFILE}"
    netns_drop_ports "${FAULT_PORTS:-200}"
    final=
    if [ "${FAULT_FINAL:-0}" = 1 ]; then
        case ${FAULT_ERRNO:-EMFILE} in
            ENOBUFS) final='socket failed: error 10055' ;;
            *) final='socket failed: error 10024' ;;
        esac
        [ -z "${FAULT_CONNECTS:-}" ] || final="\\(error $no_port_code\\|$final\\)"
    fi
    netns_check_run "sockets ${FAULT_SOCKETS:-none}, connects ${FAULT_CONNECTS:-none}" \
        "${FAULT_LIMIT_MS:-$((4 * probe_timeout_ms))}" "$final"
    finish
fi

# Shortages that end within a time-out: two time-outs at the most, with room for the busy machine.
# (A burst counts calls, and a waiting probe tries again every 10 ms while nothing is in flight:
# a burst of forty calls lasts well under a time-out.)
ended_limit_ms=$((2 * probe_timeout_ms + 500))
cases=(
    # sockets failing     connects failing    errno    dropped ports
    "ms:0-500"            ""                  EMFILE   20
    "1-40"                ""                  ENFILE   20
    "random:0.7:21"       ""                  ENOBUFS  200
    ""                    "ms:0-500"          EMFILE   20
    ""                    "1-40"              EMFILE   20
)
# Refused at random: a few rounds at the most (each success lifts the bound again, each failure
# lowers it to what is in flight).
cases+=(
    ""                    "random:0.7:22"     EMFILE   200
    "random:0.5:23"       "random:0.5:24"     ENFILE   200
)
for ((i = 0; i < ${#cases[@]}; i += 4)); do
    with_schedule "${cases[i]}" "${cases[i + 1]}" "${cases[i + 2]}"
    netns_drop_ports "${cases[i + 3]}"
    limit_ms=$ended_limit_ms
    [[ "${cases[i]}${cases[i + 1]}" != *random* ]] || limit_ms=$((4 * probe_timeout_ms))
    netns_check_run "sockets ${cases[i]:-none}, connects ${cases[i + 1]:-none} (${cases[i + 2]}), ${cases[i + 3]} dropped" \
        "$limit_ms"
done

# A shortage that never ends, with nothing in flight: each port reads it, after one time-out.
ports=(20001 20002 20003)
for errno_code in EMFILE:10024 ENFILE:10024; do
    closed_ports=()
    with_schedule "1-100000000" "" "${errno_code%%:*}"
    command_line_report 20001 "socket failed: error ${errno_code##*:}" \
        20002 "socket failed: error ${errno_code##*:}" \
        20003 "socket failed: error ${errno_code##*:}" >"$netns_work/expected"
    netns_check_run "every socket refused (${errno_code%%:*})" "$(run_limit_ms "$probe_timeout_ms")"
    [ "$elapsed_ms" -ge "$probe_timeout_ms" ] ||
        fail "every socket refused: the shortage was final after ${elapsed_ms} ms, before a time-out"
done

# Ten local ports for forty probes of one dropped port: four rounds of time-outs, no error.
PORTCHECK=$real_portcheck
sysctl -q -w net.ipv4.ip_local_port_range="40000 40009"
ports=() pairs=() closed_ports=()
for ((k = 0; k < 40; k++)); do
    ports+=(20001)
    pairs+=(20001 "$timed_out")
done
command_line_report "${pairs[@]}" >"$netns_work/expected"
netns_check_run "10 local ports, 40 probes" "$(run_limit_ms $((4 * probe_timeout_ms)))"
[ "$elapsed_ms" -ge $((4 * probe_timeout_ms)) ] ||
    fail "10 local ports, 40 probes: ${elapsed_ms} ms, less than four rounds"
sysctl -q -w net.ipv4.ip_local_port_range="32768 60999"

# A parent that leaves 3,900 descriptors open under a limit of 4,096: the free ones carry the
# probes, two rounds for 300 dropped ports. (Not the Windows build: the wineserver holds Wine's
# sockets, under its own limit.)
[ -z "${EMULATOR:-}" ] || finish
PORTCHECK=$netns_work/crowded
cat >"$PORTCHECK" <<EOF
#!/usr/bin/python3
import os, resource, sys
resource.setrlimit(resource.RLIMIT_NOFILE, (4096, 4096))
for _ in range(3900):
    os.set_inheritable(os.open("/dev/null", os.O_RDONLY), True)
os.execv("$real_portcheck", ["portcheck"] + sys.argv[1:])
EOF
chmod +x "$PORTCHECK"
netns_drop_ports 300
netns_check_run "3,900 descriptors left open by the parent, 300 dropped" \
    "$(run_limit_ms $((2 * probe_timeout_ms)))"

finish
