#!/usr/bin/env bash
# Benchmark of portcheck against nmap (TCP connect scan) and netcat on loopback targets whose
# behaviour is fixed by listeners and nftables rules inside a network namespace of its own.
# See bench/README.md.
#
#   bench/run.sh [--quick] [--reps N] [--scenarios P1,P2,...] [--tools portcheck,nmap,...]
#                [--slow-limit SECONDS] [--no-build] [--no-install] [--self-test]
set -euo pipefail

BENCH_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
REPO_DIR=$(dirname "$BENCH_DIR")
BUILD_DIR=${PORTCHECK_BENCH_BUILD_DIR:-$REPO_DIR/build/bench}
HELPER_DIR=$BUILD_DIR/bench-helpers
PORTCHECK=$BUILD_DIR/src/app/portcheck
# Another build of portcheck (an older commit's release build), timed side by side as the tools
# baseline and baseline-2cpu.
BASELINE=${PORTCHECK_BENCH_BASELINE:-}
TIMEOUT_S=3

ALL_SCENARIOS=(P1 P2 P3 P4 P5)
ALL_TOOLS=(portcheck portcheck-2cpu floor nmap nmap-1x3s nmap-t5 nc)

quick=0
reps=""
scenarios=""
tools=""
slow_limit=300
do_build=1
do_install=1
inside=""
self_test=0
orig_args=("$@")

usage() { sed -n '2,8p' "$0" | sed 's/^# \{0,1\}//'; }

while (($#)); do
    case $1 in
        --quick) quick=1 ;;
        --reps) reps=$2; shift ;;
        --scenarios) scenarios=$2; shift ;;
        --tools) tools=$2; shift ;;
        --slow-limit) slow_limit=$2; shift ;;
        --no-build) do_build=0 ;;
        --no-install) do_install=0 ;;
        --self-test) self_test=1 ;;
        --inside) inside=$2; shift ;;
        -h | --help) usage; exit 0 ;;
        *) echo "run.sh: unknown option $1" >&2; usage >&2; exit 2 ;;
    esac
    shift
done
[[ -n $reps ]] || reps=$((quick ? 1 : 3))
IFS=, read -r -a scenario_list <<<"${scenarios:-$(IFS=,; echo "${ALL_SCENARIOS[*]}")}"
IFS=, read -r -a tool_list <<<"${tools:-$(IFS=,; echo "${ALL_TOOLS[*]}")}"

log() { printf '[bench] %s\n' "$*" >&2; }

# ---------------------------------------------------------------------------------------------
# Outside the namespace: install, build, then re-enter this script in a fresh network namespace.
# ---------------------------------------------------------------------------------------------

install_missing() {
    local -a want=()
    command -v g++ >/dev/null || want+=(g++)
    command -v cmake >/dev/null || want+=(cmake)
    command -v nft >/dev/null || want+=(nftables)
    command -v ip >/dev/null || want+=(iproute2)
    command -v unshare >/dev/null || want+=(util-linux)
    command -v nmap >/dev/null || want+=(nmap)
    command -v nc >/dev/null || want+=(netcat-openbsd)
    command -v gnuplot >/dev/null || want+=(gnuplot-nox)
    ((${#want[@]})) || return 0
    if ((EUID != 0 || !do_install)); then
        log "missing and not installed: ${want[*]} (the tools among them are skipped)"
        return 0
    fi
    log "installing ${want[*]}"
    if ! { apt-get update -qq >/dev/null &&
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${want[@]}" >/dev/null; }; then
        log "apt-get failed; going on with what is there"
    fi
}

build_everything() {
    log "building portcheck (release) in $BUILD_DIR"
    # The host addresses are passed explicitly so that a reused cache cannot point the catalogue
    # anywhere but at the namespace's loopback.
    cmake -S "$REPO_DIR" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DPORTCHECK_BUILD_TESTS=OFF \
        -DPORTCHECK_VOSNA_HOST_NEW_ADDRESS=127.0.0.1 -DPORTCHECK_VOSNA_HOST_ALT_ADDRESS=127.0.0.2 \
        -DPORTCHECK_MERB_SERVER_ADDRESS=127.0.0.3 >"$BUILD_DIR.configure.log" 2>&1 ||
        { cat "$BUILD_DIR.configure.log" >&2; exit 1; }
    cmake --build "$BUILD_DIR" --target portcheck -j8 >"$BUILD_DIR.build.log" 2>&1 ||
        { tail -40 "$BUILD_DIR.build.log" >&2; exit 1; }
    mkdir -p "$HELPER_DIR"
    # The listener is the one the end-to-end tests use.
    g++ -std=c++20 -O2 -Wall -Wextra -o "$HELPER_DIR/listener" "$REPO_DIR/tests/support/listener.cpp"
    g++ -std=c++20 -O2 -Wall -Wextra -o "$HELPER_DIR/measure" "$BENCH_DIR/measure.cpp"
    g++ -std=c++20 -O2 -Wall -Wextra -pthread -o "$HELPER_DIR/floor" "$BENCH_DIR/floor.cpp"
}

if ((self_test)); then
    exec bash "$BENCH_DIR/selftest.sh"
fi

if [[ -z $inside ]]; then
    mkdir -p "$(dirname "$BUILD_DIR")"
    install_missing
    if ((do_build)) || [[ ! -x $PORTCHECK || ! -x $HELPER_DIR/measure || ! -x $HELPER_DIR/floor ]]; then
        build_everything
    fi
    results=$BENCH_DIR/results/$(date +%Y%m%d-%H%M%S)
    mkdir -p "$results/raw"
    ln -sfn "$(basename "$results")" "$BENCH_DIR/results/latest"
    git -C "$REPO_DIR" describe --always --dirty >"$results/portcheck-version.txt" 2>/dev/null || true
    log "results go to $results"
    if ((EUID == 0)); then
        exec unshare --net -- bash "$0" --inside "$results" "${orig_args[@]}"
    fi
    # Without root a user namespace supplies the rights for the network namespace and nftables.
    exec unshare --map-root-user --net -- bash "$0" --inside "$results" "${orig_args[@]}"
fi

# ---------------------------------------------------------------------------------------------
# Inside the namespace.
# ---------------------------------------------------------------------------------------------

results=$inside
raw=$results/raw
MEASURE=$HELPER_DIR/measure
FLOOR=$HELPER_DIR/floor
LISTENER=$HELPER_DIR/listener

# Never change the rules of the machine's own network: refuse to go on outside a namespace.
if [[ $(readlink /proc/self/ns/net) == "$(readlink /proc/1/ns/net)" ]]; then
    echo "run.sh: not inside a network namespace of its own; refusing to touch nftables" >&2
    exit 1
fi
ip link set lo up
# nmap and portcheck hold one descriptor per port in flight.
ulimit -n "$(ulimit -Hn)"

listener_pid=""
cleanup() {
    if [[ -n $listener_pid ]]; then kill "$listener_pid" 2>/dev/null || true; fi
    nft delete table inet portcheck_bench 2>/dev/null || true
}
trap cleanup EXIT

CAT_HOSTS=(127.0.0.1 127.0.0.2 127.0.0.3)
declare -A CAT_PORTS=(
    [127.0.0.1]="22698 37659 37675 40100 40200"
    [127.0.0.2]="22698 37659 37675"
    [127.0.0.3]="9445 23443 9990 9991 9440 9514"
)

# Each scenario writes into its folder:
#   targets   "host port truth" in the order portcheck reports them
#   args      portcheck's command line, one argument a line (empty: built-in catalogue)
#   listen    listener endpoints ("addr:port" a line)
#   rules     nftables rules for the output chain
#   nmap      nmap's host arguments on line 1, its -p list on line 2
# The truth: "open" has a listener, "refused" meets a RST (a reject rule, or no listener at all),
# "dropped" has its SYN dropped so that only the time-out ends the attempt.
catalogue_targets() { # $1: truth for every port, or "mixed"
    local h p
    for h in "${CAT_HOSTS[@]}"; do
        for p in ${CAT_PORTS[$h]}; do echo "$h $p $1"; done
    done
}

make_scenario() {
    local name=$1 dir=$2
    : >"$dir/args"
    : >"$dir/listen"
    : >"$dir/rules"
    case $name in
        P1)
            catalogue_targets dropped >"$dir/targets"
            local h
            for h in "${CAT_HOSTS[@]}"; do
                echo "ip daddr $h tcp dport { ${CAT_PORTS[$h]// /, } } drop" >>"$dir/rules"
            done
            ;;
        P2)
            # Open ports have listeners; some refused ports meet a reject rule, the others no
            # listener at all.
            cat >"$dir/targets" <<'EOF'
127.0.0.1 22698 open
127.0.0.1 37659 refused
127.0.0.1 37675 refused
127.0.0.1 40100 open
127.0.0.1 40200 refused
127.0.0.2 22698 refused
127.0.0.2 37659 open
127.0.0.2 37675 refused
127.0.0.3 9445 open
127.0.0.3 23443 refused
127.0.0.3 9990 open
127.0.0.3 9991 refused
127.0.0.3 9440 refused
127.0.0.3 9514 open
EOF
            awk '$3 == "open" { print $1 ":" $2 }' "$dir/targets" >"$dir/listen"
            cat >"$dir/rules" <<'EOF'
ip daddr 127.0.0.1 tcp dport 37659 reject with tcp reset
ip daddr 127.0.0.2 tcp dport 22698 reject with tcp reset
ip daddr 127.0.0.3 tcp dport { 23443, 9440 } reject with tcp reset
EOF
            ;;
        P3)
            seq 20001 21000 | awk '{ print "127.0.0.1", $1, "dropped" }' >"$dir/targets"
            echo "ip daddr 127.0.0.1 tcp dport 20001-21000 drop" >"$dir/rules"
            ;;
        P4)
            local open="1 80 443 8443 22698 40100 50001 65535"
            seq 1 65535 | awk -v open="$open" '
                BEGIN { n = split(open, o, " "); for (i = 1; i <= n; i++) isOpen[o[i]] = 1 }
                { print "127.0.0.1", $1, ($1 in isOpen) ? "open" : "refused" }' >"$dir/targets"
            awk '$3 == "open" { print $1 ":" $2 }' "$dir/targets" >"$dir/listen"
            echo "ip daddr 127.0.0.1 tcp dport 1000-1999 reject with tcp reset" >"$dir/rules"
            ;;
        P5)
            seq 20001 30000 | awk '{ print "127.0.0.1", $1, "dropped" }' >"$dir/targets"
            echo "ip daddr 127.0.0.1 tcp dport 20001-30000 drop" >"$dir/rules"
            ;;
        *) echo "run.sh: unknown scenario $name" >&2; exit 2 ;;
    esac
    if [[ $name == P1 || $name == P2 ]]; then
        # nmap takes one port list for all hosts: it scans the union on each host, and only the
        # catalogue's pairs are scored (the others are refused by the kernel at once).
        {
            echo "${CAT_HOSTS[*]}"
            awk '{ print $2 }' "$dir/targets" | sort -n -u | paste -sd, -
        } >"$dir/nmap"
    else
        awk '{ print $2 }' "$dir/targets" >"$dir/args"
        {
            echo 127.0.0.1
            awk '{ print $2 }' "$dir/targets" | sort -n -u | awk '
                function flush() { if (first != "") out = out (out == "" ? "" : ",") (first == last ? first : first "-" last) }
                { if (first != "" && $1 == last + 1) { last = $1; next } flush(); first = last = $1 }
                END { flush(); print out }'
        } >"$dir/nmap"
    fi
}

load_rules() { # $1: scenario folder
    local dir=$1
    bash "$BENCH_DIR/ruleset.sh" "$dir/targets" "$dir/rules" >"$dir/ruleset.nft"
    nft delete table inet portcheck_bench 2>/dev/null || true
    nft -f "$dir/ruleset.nft"
}

start_listener() { # $1: scenario folder
    local dir=$1
    listener_pid=""
    [[ -s $dir/listen ]] || return 0
    rm -f "$dir/listener.ready"
    # shellcheck disable=SC2046
    "$LISTENER" --ready-file "$dir/listener.ready" --lifetime 7200 $(cat "$dir/listen") >/dev/null &
    listener_pid=$!
    local i
    for ((i = 0; i < 100; i++)); do
        [[ -s $dir/listener.ready ]] && return 0
        kill -0 "$listener_pid" 2>/dev/null || break
        sleep 0.05
    done
    echo "run.sh: listener did not come up" >&2
    exit 1
}

stop_listener() {
    if [[ -n $listener_pid ]]; then
        kill "$listener_pid" 2>/dev/null || true
        wait "$listener_pid" 2>/dev/null || true
        listener_pid=""
    fi
}

tool_available() {
    case $1 in
        portcheck) [[ -x $PORTCHECK ]] ;;
        portcheck-2cpu) [[ -x $PORTCHECK ]] && command -v taskset >/dev/null && taskset -c 0,1 true 2>/dev/null ;;
        baseline) [[ -n $BASELINE && -x $BASELINE ]] ;;
        baseline-2cpu) [[ -n $BASELINE && -x $BASELINE ]] && command -v taskset >/dev/null && taskset -c 0,1 true 2>/dev/null ;;
        floor) [[ -x $FLOOR ]] ;;
        nmap | nmap-1x3s | nmap-t5) command -v nmap >/dev/null ;;
        nc) command -v nc >/dev/null && nc -h 2>&1 | grep -q -- '-z' ;;
        *) return 1 ;;
    esac
}

# Runs whose duration grows far past a minute: one repetition in a full run, bounded by
# --slow-limit, none in a quick run.
is_slow() {
    case "$1:$2" in
        P3:nmap | P3:nmap-t5 | P5:nmap | P5:nmap-t5) return 0 ;;
        *) return 1 ;;
    esac
}

# A few milliseconds a run are at the mercy of the scheduler: the catalogue with open and refused
# ports gets ten times the repetitions, which cost well under a second.
scenario_reps() { # scenario
    if [[ $1 == P2 ]]; then echo $((reps * 10)); else echo "$reps"; fi
}

# Runs that only some scenarios have: portcheck on two processors for the 1,000 dropped ports,
# and the floor for the sweep of every port.
only_in() {
    case "$2" in
        portcheck-2cpu | baseline-2cpu) [[ $1 == P3 ]] ;;
        floor) [[ $1 == P4 ]] ;;
        *) return 0 ;;
    esac
}

reps_for() { # scenario tool
    if ! only_in "$1" "$2"; then
        echo 0
    elif is_slow "$1" "$2"; then echo $((quick ? 0 : 1)); else scenario_reps "$1"; fi
}

limit_for() {
    if is_slow "$1" "$2"; then echo "$slow_limit"; else echo 600; fi
}

# nc tests one port after the other, 3 s for each dropped one: large scenarios are timed on an
# evenly spread sample (every open port included) and scaled up to the whole list.
nc_sample_size() { # scenario total
    local n
    case $1 in
        P1) n=$((quick ? 3 : $2)) ;;
        P3 | P5) n=$((quick ? 2 : 5)) ;;
        P4) n=$((quick ? 500 : 2000)) ;;
        *) n=$2 ;;
    esac
    ((n > $2)) && n=$2
    echo "$n"
}

make_nc_sample() { # targets k out
    # k evenly spread targets, plus every open one
    awk -v k="$2" 'FNR == NR { total++; next }
        { i++; if ($3 == "open" || int(i * k / total) > int((i - 1) * k / total)) print }' "$1" "$1" >"$3"
}

nmap_cmd() { # tool dir -> prints nothing, fills the array NMAP_ARGS
    local tool=$1 dir=$2 hosts ports probes par
    hosts=$(sed -n 1p "$dir/nmap")
    ports=$(sed -n 2p "$dir/nmap")
    NMAP_ARGS=(nmap -sT -n -Pn -oG - -p "$ports")
    case $tool in
        nmap) ;;
        nmap-t5) NMAP_ARGS+=(-T5) ;;
        nmap-1x3s)
            # One attempt per port (no retransmission), given exactly the 3 s time-out, with as
            # many attempts in flight as ports (nmap itself stops near 1,000 sockets at once).
            probes=$(awk -v s="$ports" -v h="$(wc -w <<<"$hosts")" 'BEGIN {
                n = split(s, r, ","); t = 0
                for (i = 1; i <= n; i++) { if (split(r[i], ab, "-") == 2) t += ab[2] - ab[1] + 1; else t++ }
                print t * h }')
            par=$((probes < 10000 ? probes : 10000))
            NMAP_ARGS+=(--max-retries 0 --initial-rtt-timeout 3000ms --min-rtt-timeout 3000ms
                --max-rtt-timeout 3000ms --min-parallelism "$par" --max-parallelism "$par"
                --min-hostgroup "$(wc -w <<<"$hosts")")
            ;;
    esac
    # shellcheck disable=SC2206
    NMAP_ARGS+=($hosts)
}

runs_tsv=$results/runs.tsv
printf 'scenario\ttool\trep\twall_s\tuser_s\tsys_s\tmaxrss_kb\texit\tkilled\tports\tmeasured_ports\tchecked\twrong\treason\tmissing\tsocket_failed\tclosed_mismatch\n' >"$runs_tsv"

kv() { # key "k=v k=v ..." -> v (0 if absent)
    local key=$1 pair
    for pair in $2; do
        if [[ ${pair%%=*} == "$key" ]]; then echo "${pair#*=}"; return; fi
    done
    echo 0
}

run_one() { # scenario dir tool rep
    local scen=$1 dir=$2 tool=$3 rep=$4 base stats out targets total measured score
    base=$raw/$scen-$tool-$rep
    stats=$base.stats
    out=$base.out
    targets=$dir/targets
    total=$(wc -l <"$targets")
    measured=$total
    local limit
    limit=$(limit_for "$scen" "$tool")
    rm -f "$stats"
    case $tool in
        portcheck | portcheck-2cpu | baseline | baseline-2cpu)
            local -a pin=()
            local program=$PORTCHECK
            [[ $tool == *-2cpu ]] && pin=(taskset -c "0,1")
            [[ $tool == baseline* ]] && program=$BASELINE
            "$MEASURE" --stats "$stats" --stdout "$out" --stderr "$base.err" --limit "$limit" \
                --args-file "$dir/args" -- "${pin[@]}" "$program" || true
            score=$(awk -f "$BENCH_DIR/parse_portcheck.awk" "$targets" "$out" | tee "$base.verdicts" |
                awk -f "$BENCH_DIR/score.awk" "$targets" -)
            ;;
        floor)
            # Not scored: it reports only how many ports it found open.
            "$MEASURE" --stats "$stats" --stdout "$out" --stderr "$base.err" --limit "$limit" -- \
                "$FLOOR" 127.0.0.1 1 65535 || true
            score=""
            ;;
        nmap | nmap-1x3s | nmap-t5)
            nmap_cmd "$tool" "$dir"
            "$MEASURE" --stats "$stats" --stdout "$out" --stderr "$base.err" --limit "$limit" -- "${NMAP_ARGS[@]}" || true
            printf '%q ' "${NMAP_ARGS[@]}" >"$base.cmd"
            score=$(awk -f "$BENCH_DIR/parse_nmap.awk" "$out" | tee "$base.verdicts" |
                awk -f "$BENCH_DIR/score.awk" "$targets" -)
            ;;
        nc)
            measured=$(nc_sample_size "$scen" "$total")
            targets=$dir/nc-targets
            [[ -s $targets ]] || make_nc_sample "$dir/targets" "$measured" "$targets"
            measured=$(wc -l <"$targets")
            "$MEASURE" --stats "$stats" --stdout "$out" --stderr "$base.err" --limit "$limit" -- \
                bash "$BENCH_DIR/nc_sweep.sh" "$targets" || true
            score=$(awk -f "$BENCH_DIR/parse_nc.awk" "$out" | tee "$base.verdicts" |
                awk -f "$BENCH_DIR/score.awk" "$targets" -)
            ;;
    esac
    local wall user sys rss status killed
    # a command that could not be started leaves no stats: record it as exit status 127
    [[ -s $stats ]] || echo "0 0 0 0 127 0" >"$stats"
    read -r wall user sys rss status killed <"$stats"
    if ((killed)); then score="checked=0 wrong=0 reason=0 missing=0"; fi
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' \
        "$scen" "$tool" "$rep" "$wall" "$user" "$sys" "$rss" "$status" "$killed" "$total" "$measured" \
        "$(kv checked "$score")" "$(kv wrong "$score")" "$(kv reason "$score")" "$(kv missing "$score")" \
        "$(kv socket_failed "$score")" "$(kv closed_mismatch "$score")" >>"$runs_tsv"
    local note=""
    ((killed)) && note=" (killed after ${limit} s)"
    ((measured < total)) && note+=" (sample of $measured/$total ports)"
    log "$(printf '%-3s %-10s rep %s: %9.4f s wall, %s%s' "$scen" "$tool" "$rep" "$wall" "$score" "$note")"
}

available_tools=()
for tool in "${tool_list[@]}"; do
    if tool_available "$tool"; then available_tools+=("$tool"); else log "skipping $tool: not installed"; fi
done

# What starting a process costs the measurement itself; it is part of every wall time above.
for ((i = 1; i <= 5; i++)); do
    "$MEASURE" --stats "$raw/baseline-$i.stats" --stdout /dev/null -- /bin/true
done
cat "$raw"/baseline-*.stats | awk '{ print $1 }' | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }' >"$results/baseline.txt"

for scen in "${scenario_list[@]}"; do
    dir=$results/scenario-$scen
    mkdir -p "$dir"
    make_scenario "$scen" "$dir"
    load_rules "$dir"
    start_listener "$dir"
    log "scenario $scen: $(wc -l <"$dir/targets") ports"
    for ((rep = 1; rep <= $(scenario_reps "$scen"); rep++)); do
        # The order of the tools turns by one each repetition, so that none always runs first.
        n=${#available_tools[@]}
        for ((k = 0; k < n; k++)); do
            tool=${available_tools[$(((k + rep - 1) % n))]}
            if ((rep <= $(reps_for "$scen" "$tool"))); then
                run_one "$scen" "$dir" "$tool" "$rep"
            elif ((rep == 1)) && only_in "$scen" "$tool"; then
                log "$scen $tool: skipped in a quick run (takes minutes)"
            fi
        done
    done
    stop_listener
    nft delete table inet portcheck_bench
done

bash "$BENCH_DIR/report.sh" "$results" "$TIMEOUT_S" | tee "$results/summary.txt"
log "results: $results (summary.txt, runs.tsv, raw/)"
