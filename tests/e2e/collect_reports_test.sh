#!/bin/bash
# The shipped collect.cmd and merge-reports.cmd under Wine's cmd, as a logon script runs them:
# the scripts and portcheck.exe in one folder, the current folder another (C:\windows), each
# machine with its own COMPUTERNAME and %TEMP%, the share a folder given as the one argument;
# both folders' names hold spaces, parentheses and an "&".
# Cases: every port open, also under cmd /v:on; two refused; a stale read-only report in %TEMP%;
# 40 machines at once; a share that cannot be written; portcheck.exe missing, or ending with
# another exit code (a stand-in); then the merge, one CSV row per machine file. And PowerShell's
# way to give portcheck no input, cmd /c "portcheck.exe < NUL", returns at once after the pause.
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
# shellcheck source=netns.sh
. "$(dirname "$0")/netns.sh"
[ -n "${EMULATOR:-}" ] || { echo "SKIP: the scripts are for Windows' cmd"; exit "$SKIP"; }
netns_enter "$@"

source_dir="$(cd "$(dirname "$0")/../.." && pwd)"
# win_path PATH: the Windows name of a path of this machine (Wine's Z: drive is /).
win_path() {
    printf 'Z:%s' "${1//\//\\}"
}
# The scripts as the package holds them, with CR LF line ends.
# Folder names with spaces, parentheses and an ampersand, as shares may have.
dist="$netns_work/logon scripts (portcheck)"
missing=$netns_work/without-exe
share="$netns_work/fleet results & more (2026)"
mkdir "$dist" "$missing" "$share" "$netns_work/machines"
for script in collect.cmd merge-reports.cmd; do
    sed 's/$/\r/' "$source_dir/windows/$script" >"$dist/$script"
done
cp "$PORTCHECK" "$dist/portcheck.exe"
cp "$dist/collect.cmd" "$missing/"

machine_settings=()  # more lines for the machine's logon batch file
# How long one logon may take: Wine starts a process for every command of the scripts, and 40
# logons at once on two busy processors share them for minutes.
logon_limit_s=240
# collect [-v] NAME [FOLDER [SCRIPTS]]: collect.cmd FOLDER (the share by default) from SCRIPTS
# (the dist folder) as machine NAME, user CORP\alice, with a %TEMP% and %LOCALAPPDATA% of the
# machine's own (under machines/NAME); -v: under cmd /v:on. Sets $status. The command stands in
# a batch file of the machine's, which hands over to collect.cmd as a logon script's line does
# (Wine escapes the quotes of a command line given as an argument).
collect() {
    local options=()
    if [ "$1" = -v ]; then
        options=(/v:on)
        shift
    fi
    local name=$1 folder=${2-$share} scripts=${3:-$dist} argument=''
    local machine=$netns_work/machines/$name
    [ -z "$folder" ] || argument="\"$(win_path "$folder")\""
    mkdir -p "$machine/temp" "$machine/local"
    printf '%s\r\n' '@echo off' "set COMPUTERNAME=$name" 'set USERDOMAIN=CORP' 'set USERNAME=alice' \
        "${machine_settings[@]}" \
        "set \"TEMP=$(win_path "$machine/temp")\"" "set \"TMP=$(win_path "$machine/temp")\"" \
        "set \"LOCALAPPDATA=$(win_path "$machine/local")\"" 'cd /d C:\windows' \
        "\"$(win_path "$scripts/collect.cmd")\" $argument" >"$machine/logon.cmd"
    # shellcheck disable=SC2086  # EMULATOR is a command and its arguments
    watchdog "$logon_limit_s" ${EMULATOR} cmd "${options[@]}" /c "$(win_path "$machine/logon.cmd")" </dev/null \
        >"$machine/out" 2>&1
    status=$?
}

# machine_file FILE: FILE without its CRs and with its time replaced by "-".
machine_file() {
    tr -d '\r' <"$1" | sed 's/^Time: .*/Time: -/'
}
# expected NAME STATUS [LINE...]: the file collect.cmd writes for machine NAME after a run of
# portcheck with exit code 0.
expected() {
    printf '%s\n' "Computer: $1" 'User: CORP\alice' 'Time: -' 'Exit code: 0' "Status: $2" "${@:3}"
}
# expect_machine NAME FILE STATUS [LINE...]: FILE is what machine NAME should have written.
expect_machine() {
    if [ ! -f "$2" ]; then
        fail "$1: no file $2 (the script said: $(tr -d '\r' <"$netns_work/machines/$1/out"))"
        return
    fi
    expect_file_equals <(machine_file "$2") <(expected "$1" "${@:3}") "$1's file"
}
# Two ports of the catalogue that a firewall refuses in the blocked case: its first and its last.
mapfile -t endpoints < <(catalogue_endpoints)
refused_first=${endpoints[0]} refused_last=${endpoints[-1]}
two_refused=("Failed: $refused_first $refused" "Failed: $refused_last $refused"
    "Closed Ports: $refused_first, $refused_last")

listener_start "${endpoints[@]}"

collect PC-0041
[ "$status" -eq 0 ] || fail "PC-0041: collect.cmd ended with $status"
expect_machine PC-0041 "$share/PC-0041.txt" Ok

# Delayed expansion switched on for every cmd (a registry value on some machines): the report's
# "Everything ok!" must still be read as such.
collect -v PC-0043
[ "$status" -eq 0 ] || fail "PC-0043 (cmd /v:on): collect.cmd ended with $status"
expect_machine PC-0043 "$share/PC-0043.txt" Ok

netns_block "${refused_first%:*}" "${refused_first##*:}" reset
netns_block "${refused_last%:*}" "${refused_last##*:}" reset
collect PC-0042
[ "$status" -eq 0 ] || fail "PC-0042: collect.cmd ended with $status"
expect_machine PC-0042 "$share/PC-0042.txt" Blocked "${two_refused[@]}"
# A machine's next run replaces its file.
collect PC-0041
[ "$status" -eq 0 ] || fail "PC-0041, again: collect.cmd ended with $status"
expect_machine PC-0041 "$share/PC-0041.txt" Blocked "${two_refused[@]}"

# An old report that cannot be overwritten, where a script might look for its own.
stale=$netns_work/machines/PC-0044/temp
mkdir -p "$stale"
for old in portcheck.txt report.txt portcheck-1-1; do
    printf 'Everything ok!\r\n' >"$stale/$old"
done
chmod a-w "$stale"/*
collect PC-0044
[ "$status" -eq 0 ] || fail "PC-0044: collect.cmd ended with $status"
expect_machine PC-0044 "$share/PC-0044.txt" Blocked "${two_refused[@]}"
left=$(find "$stale" -mindepth 1 -printf '%f\n' | sort | tr '\n' ' ')
[ "$left" = "portcheck-1-1 portcheck.txt report.txt " ] || fail "PC-0044's %TEMP% holds: $left"

# 40 machines log on at once.
logon_limit_s=1200
pids=()
for number in $(seq 1001 1040); do
    collect "PC-$number" &
    pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid"; done
for number in $(seq 1001 1040); do
    expect_machine "PC-$number" "$share/PC-$number.txt" Blocked "${two_refused[@]}"
done
logon_limit_s=240
files=$(find "$share" -name 'PC-1*' | wc -l)
[ "$files" -eq 40 ] || fail "40 machines at once: $files files in the share"

# A share that cannot be written: a read-only mount, which binds root as well.
read_only="$netns_work/read-only share (R&O)"
mkdir "$read_only"
if mount --bind "$read_only" "$read_only" && mount -o remount,bind,ro "$read_only"; then
    collect PC-0045 "$read_only"
    [ "$status" -ne 0 ] || fail "PC-0045: collect.cmd ended with 0 on a share it cannot write"
    expect_machine PC-0045 "$netns_work/machines/PC-0045/local/portcheck/PC-0045.txt" Blocked \
        "Reason: could not write $(win_path "$read_only")\\PC-0045.txt" "${two_refused[@]}"
    umount "$read_only"
else
    fail "cannot mount a read-only share"
fi

# No portcheck.exe beside the script.
collect PC-0046 "$share" "$missing"
[ "$status" -eq 0 ] || fail "PC-0046: collect.cmd ended with $status"
machine_file "$share/PC-0046.txt" >"$netns_work/PC-0046" 2>/dev/null
printf '%s\n' 'Computer: PC-0046' 'User: CORP\alice' 'Time: -' 'Exit code: 9009' \
    'Status: NoReport' "Reason: portcheck.exe not found in $(win_path "$missing")\\" \
    >"$netns_work/PC-0046.expected"
expect_file_equals "$netns_work/PC-0046" "$netns_work/PC-0046.expected" "PC-0046's file"

# portcheck.exe's other ends, shown with a stand-in that ends with a given code:
#   name  exit code  its output  the reason expected
stub_cases=(
    PC-0051 1 'WSAStartup failed with error: 10091'
    'portcheck.exe ended with exit code 1: Windows Sockets could not start'
    PC-0052 1260 '' 'portcheck.exe is blocked by policy (1260)'
    PC-0053 0 '' 'portcheck.exe gave no report'
    PC-0054 -1073741819 '' 'portcheck.exe ended with exit code -1073741819'
)
stub=$netns_work/stub
mkdir "$stub"
cp "$dist/collect.cmd" "$stub/"
cp "$EXIT_CODE_STUB" "$stub/portcheck.exe"
stub_rows=()
for ((i = 0; i < ${#stub_cases[@]}; i += 4)); do
    name=${stub_cases[i]} code=${stub_cases[i + 1]} output=${stub_cases[i + 2]}
    reason=${stub_cases[i + 3]}
    machine_settings=("set STUB_EXIT_CODE=$code" "set \"STUB_OUTPUT=$output\"")
    collect "$name" "$share" "$stub"
    [ "$status" -eq 0 ] || fail "$name: collect.cmd ended with $status"
    machine_file "$share/$name.txt" >"$netns_work/$name" 2>/dev/null
    printf '%s\n' "Computer: $name" 'User: CORP\alice' 'Time: -' "Exit code: $code" \
        'Status: NoReport' "Reason: $reason" >"$netns_work/$name.expected"
    expect_file_equals "$netns_work/$name" "$netns_work/$name.expected" "$name's file"
    stub_rows+=("\"$name\",\"-\",\"CORP\\alice\",\"$code\",\"NoReport\",\"\",\"$reason\"")
done
machine_settings=()

# No folder given.
collect PC-0047 ""
[ "$status" -eq 2 ] || fail "collect.cmd without a folder ended with $status, expected 2"

leftovers=$(find "$share" "$netns_work/machines" -name '*.tmp' -o -name 'portcheck-*[0-9]-[0-9]*' |
    grep -v '/PC-0044/temp/portcheck-1-1$' | tr '\n' ' ')
[ -z "$leftovers" ] || fail "left behind: $leftovers"

# The merge: a header, then one row per machine file, in any order.
printf '%s\r\n' "\"$(win_path "$dist/merge-reports.cmd")\" \"$(win_path "$share")\"" \
    >"$netns_work/merge.cmd"
# shellcheck disable=SC2086
(cd "$netns_work" && watchdog 120 ${EMULATOR} cmd /c "$(win_path "$netns_work/merge.cmd")" \
    </dev/null >"$netns_work/merge.out" 2>&1) || fail "merge-reports.cmd ended with status $?"
csv=$share/portcheck-reports.csv
tr -d '\r' <"$csv" | head -n 1 >"$netns_work/csv.header"
echo '"Computer","Time","User","ExitCode","Status","ClosedPorts","Reasons"' >"$netns_work/csv.expected-header"
expect_file_equals "$netns_work/csv.header" "$netns_work/csv.expected-header" "the CSV's header"
tr -d '\r' <"$csv" | tail -n +2 | sed 's/^\("[^"]*"\),"[^"]*",/\1,"-",/' | sort >"$netns_work/csv.rows"
{
    blocked_row=",\"-\",\"CORP\\alice\",\"0\",\"Blocked\",\"$refused_first, $refused_last\""
    blocked_row+=",\"$refused_first $refused; $refused_last $refused\""
    printf '%s\n' '"PC-0043","-","CORP\alice","0","Ok","",""'
    for name in PC-0041 PC-0042 PC-0044 $(seq -f 'PC-%g' 1001 1040); do
        echo "\"$name\"$blocked_row"
    done
    printf '"PC-0046","-","CORP\\alice","9009","NoReport","","portcheck.exe not found in %s\\"\n' \
        "$(win_path "$missing")"
    printf '%s\n' "${stub_rows[@]}"
} | sort >"$netns_work/csv.expected-rows"
expect_file_equals "$netns_work/csv.rows" "$netns_work/csv.expected-rows" "the CSV's rows"
grep -q '^49 machines in ' "$netns_work/merge.out" ||
    fail "merge-reports.cmd said: $(tr -d '\r' <"$netns_work/merge.out")"
listener_stop

# PowerShell has no "< NUL"; cmd /c with it inside gives the pause no key to wait for.
cp "$PORTCHECK" "$netns_work/portcheck.exe"
start=$(now_ms)
# shellcheck disable=SC2086
(cd "$netns_work" && watchdog 60 ${EMULATOR} cmd /c "portcheck.exe 7301 < NUL" </dev/null \
    >"$netns_work/out.raw")
status=$?
elapsed_ms=$(($(now_ms) - start))
[ "$status" -eq 0 ] || fail "cmd /c \"portcheck.exe 7301 < NUL\": exit code $status"
[ "$elapsed_ms" -lt "$(run_limit_ms 1000)" ] || fail "cmd /c \"portcheck.exe 7301 < NUL\" took ${elapsed_ms} ms"
tr -d '\r' <"$netns_work/out.raw" >"$netns_work/out"
closed_ports=()
{
    banner
    count_line 1
    command_line_block 7301 "$refused"
    end_block command-line
    pause_prompt
} >"$netns_work/expected.report"
expect_file_equals "$netns_work/out" "$netns_work/expected.report" "cmd /c with < NUL"

finish
