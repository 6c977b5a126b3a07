#!/bin/bash
# The shipped collect.cmd under Wine's cmd, as a logon script runs it, and
# Merge-PortcheckReports.ps1 under PowerShell 7 on the files it wrote: the script and
# portcheck.exe in one folder, the current folder another (C:\windows), each machine with its own
# COMPUTERNAME and %TEMP%, the share a folder given as the one argument; both folders' names hold
# spaces, parentheses and an "&". certutil is a stand-in (Wine's does nothing), found where
# collect.cmd looks, in %SystemRoot%\System32. The cases come in sets, each a test of its own that
# CTest may run beside the others (the argument names the set):
#   basic    every port open, also under cmd /v:on; two refused; a stale read-only report in
#            %TEMP%; a share that cannot be written; a folder in the way of the file; portcheck.exe
#            missing, or ending with another exit code (a stand-in); the merge, one CSV row per
#            machine file; and PowerShell's way to give portcheck no input, cmd /c "portcheck.exe
#            < NUL", returns at once.
#   crowd    40 machines at once, and their merge.
#   hostile  computer names and user names of every kind cmd could trip on (its metacharacters,
#            quotes, device names, lengths, a path, an empty one), each giving its file in the
#            share under its own name and running nothing; a report of 2,000 closed ports and its
#            merge; a stand-in that prints cmd's metacharacters; "%" in the share's and the
#            script's folder names.
# shellcheck source=lib.sh
. "$(dirname "$0")/lib.sh"
# shellcheck source=netns.sh
. "$(dirname "$0")/netns.sh"
[ -n "${EMULATOR:-}" ] || { echo "SKIP: the scripts are for Windows' cmd"; exit "$SKIP"; }
case ${1:-} in
    basic | crowd | hostile) ;;
    *)
        echo "usage: collect_reports_test.sh basic|crowd|hostile" >&2
        exit 2
        ;;
esac
netns_enter "$@"
# Wine maps the Unix file names of the machines' files to Windows names through the locale's
# character set; pinned, so that a name outside ASCII reaches cmd the same for whoever runs it
# (without a locale, "ПК-9.txt" reads "PP-9.txt", a file that cannot be opened).
export LC_ALL=C.UTF-8
case_set=$1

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
sed 's/$/\r/' "$source_dir/windows/collect.cmd" >"$dist/collect.cmd"
# Windows' own folder as collect.cmd sees it (%SystemRoot%), with the certutil stand-in.
system_root=$netns_work/system-root
mkdir -p "$system_root/System32"
cp "$CERTUTIL_STUB" "$system_root/System32/certutil.exe"
cp "$PORTCHECK" "$dist/portcheck.exe"
cp "$dist/collect.cmd" "$missing/"

machine_settings=()  # more lines for the machine's logon batch file
user_name=alice      # the machine's USERNAME
last_report=         # the stand-in's report of the last run (stub_collect), or none
# computer_name: the machine's COMPUTERNAME when set (an empty one included); else its NAME.
# cmd_escape TEXT: TEXT as an unquoted "set" line of a batch file takes it: each of cmd's
# metacharacters after a caret, and "%" doubled.
cmd_escape() {
    local text=$1 out='' char i
    for ((i = 0; i < ${#text}; i++)); do
        char=${text:i:1}
        if [ "$char" = % ]; then
            out+='%%'
        elif [[ '&|<>^()"' == *"$char"* ]]; then
            out+="^$char"
        else
            out+=$char
        fi
    done
    printf '%s' "$out"
}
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
    # A batch file's line takes a "%" written as "%%".
    [ -z "$folder" ] || argument="\"$(win_path "${folder//%/%%}")\""
    mkdir -p "$machine/temp" "$machine/local"
    printf '%s\r\n' '@echo off' "set COMPUTERNAME=$(cmd_escape "${computer_name-$name}")" 'set USERDOMAIN=CORP' \
        "set USERNAME=$(cmd_escape "$user_name")" "set \"SystemRoot=$(win_path "$system_root")\"" \
        "${machine_settings[@]}" \
        "set \"TEMP=$(win_path "$machine/temp")\"" "set \"TMP=$(win_path "$machine/temp")\"" \
        "set \"LOCALAPPDATA=$(win_path "$machine/local")\"" 'cd /d C:\windows' \
        "\"$(win_path "${scripts//%/%%}/collect.cmd")\" $argument" >"$machine/logon.cmd"
    last_report=''  # the stand-in's report (stub_collect's), or none for portcheck's
    # shellcheck disable=SC2086  # EMULATOR is a command and its arguments
    watchdog "$logon_limit_s" ${EMULATOR} cmd "${options[@]}" /c "$(win_path "$machine/logon.cmd")" </dev/null \
        >"$machine/out" 2>&1
    status=$?
}

# header FILE: FILE's header (up to its "Report:" line) without its CRs, its time replaced by "-".
header() {
    tr -d '\r' <"$1" | sed '/^Report:$/q' | sed 's/^Time: .*/Time: -/'
}
# report_of FILE: what follows FILE's "Report:" line, without CRs.
report_of() {
    tr -d '\r' <"$1" | sed '1,/^Report:$/d'
}
# expected NAME STATUS [LINE...]: the header collect.cmd writes for machine NAME after a run of
# portcheck with exit code 0.
expected() {
    printf '%s\n' "Computer: $1" "User: CORP\\$user_name" 'Time: -' 'Exit code: 0' "Status: $2" "${@:3}" 'Report:'
}
# expect_machine NAME FILE STATUS [LINE...]: FILE is what machine NAME should have written, its
# report the one of a run (Ok: it says "Everything ok!"; Blocked: it has the two refused ports).
expect_machine() {
    if [ ! -f "$2" ]; then
        fail "$1: no file $2 (the script said: $(tr -d '\r' <"$netns_work/machines/$1/out"))"
        return
    fi
    expect_file_equals <(header "$2") <(expected "$1" "${@:3}") "$1's file"
    if [ -n "$last_report" ]; then
        expect_file_equals <(report_of "$2") "$last_report" "$1's report"
        return
    fi
    case $3 in
        Ok) report_of "$2" | grep -qx 'Everything ok!' || fail "$1: no whole report in $2" ;;
        Blocked) report_of "$2" | grep -qxF "Closed Ports: $refused_first, $refused_last" ||
            fail "$1: no whole report in $2" ;;
    esac
}
# merge FOLDER: Merge-PortcheckReports.ps1 FOLDER under PowerShell 7 (files of a logon script:
# the owner is shown, not judged); its output in $netns_work/merge.out, the CSV's header in
# csv.header and its rows, the time replaced by "-", sorted in csv.rows.
merge() {
    local pwsh
    pwsh=${PWSH:-$(command -v pwsh)} || { fail "no pwsh for the merge"; return; }
    watchdog 240 "$pwsh" -NoLogo -NoProfile -NonInteractive -File "$source_dir/windows/Merge-PortcheckReports.ps1" \
        "$1" -CollectedAs User </dev/null >"$netns_work/merge.out" 2>&1 ||
        fail "Merge-PortcheckReports.ps1 ended with status $?: $(cat "$netns_work/merge.out")"
    local csv=$1/portcheck-reports.csv
    [ "$(head -c 3 "$csv" | od -An -tx1 | tr -d ' ')" = efbbbf ] || fail "the CSV has no byte order mark"
    tail -c +4 "$csv" | tr -d '\r' | head -n 1 >"$netns_work/csv.header"
    echo '"Computer","Time","User","ExitCode","Status","ClosedPorts","Reasons","Owner","Check"' \
        >"$netns_work/csv.expected-header"
    expect_file_equals "$netns_work/csv.header" "$netns_work/csv.expected-header" "the CSV's header"
    tail -c +4 "$csv" | tr -d '\r' | tail -n +2 | sed 's/^\("[^"]*"\),"[^"]*",/\1,"-",/' | sort >"$netns_work/csv.rows"
}
# expect_rows: the CSV's rows are the lines on standard input, in any order (a file, not a pipe:
# a pipe's end runs in a subshell, whose failures would be lost).
expect_rows() {
    sort >"$netns_work/csv.expected-rows"
    expect_file_equals "$netns_work/csv.rows" "$netns_work/csv.expected-rows" "the CSV's rows"
}
# expect_merge_said LINE...: the merge's output is these lines, in any order.
expect_merge_said() {
    tr -d '\r' <"$netns_work/merge.out" | sort >"$netns_work/merge.said"
    expect_file_equals "$netns_work/merge.said" <(printf '%s\n' "$@" | sort) "the merge's output"
}
# stub_collect NAME FOLDER CODE REPORT: collect.cmd FOLDER as machine NAME with the stand-in for
# portcheck.exe, which ends with CODE after it printed the file REPORT.
stub=$netns_work/stub
mkdir "$stub"
cp "$dist/collect.cmd" "$stub/"
cp "$EXIT_CODE_STUB" "$stub/portcheck.exe"
stub_collect() {
    machine_settings=("set STUB_EXIT_CODE=$3" "set \"STUB_OUTPUT_FILE=$(win_path "$4")\"")
    collect "$1" "$2" "$stub"
    machine_settings=()
    last_report=$4
}

# Two ports of the catalogue that a firewall refuses in the blocked case: its first and its last.
mapfile -t endpoints < <(catalogue_endpoints)
refused_first=${endpoints[0]} refused_last=${endpoints[-1]}
blocked_row=",\"-\",\"CORP\\alice\",\"0\",\"Blocked\",\"$refused_first, $refused_last\""
blocked_row+=",\"$refused_first $refused; $refused_last $refused\",\"\",\"\""

basic_cases() {
    listener_start "${endpoints[@]}"
    collect PC-0041
    [ "$status" -eq 0 ] || fail "PC-0041: collect.cmd ended with $status"
    expect_machine PC-0041 "$share/PC-0041.txt" Ok

    # Delayed expansion switched on for every cmd (a registry value on some machines): the
    # report's "Everything ok!" must still be read as such.
    collect -v PC-0043
    [ "$status" -eq 0 ] || fail "PC-0043 (cmd /v:on): collect.cmd ended with $status"
    expect_machine PC-0043 "$share/PC-0043.txt" Ok

    netns_block "${refused_first%:*}" "${refused_first##*:}" reset
    netns_block "${refused_last%:*}" "${refused_last##*:}" reset
    collect PC-0042
    [ "$status" -eq 0 ] || fail "PC-0042: collect.cmd ended with $status"
    expect_machine PC-0042 "$share/PC-0042.txt" Blocked
    # A machine's next run replaces its file.
    collect PC-0041
    [ "$status" -eq 0 ] || fail "PC-0041, again: collect.cmd ended with $status"
    expect_machine PC-0041 "$share/PC-0041.txt" Blocked

    # An old report that cannot be overwritten, where a script might look for its own.
    local stale=$netns_work/machines/PC-0044/temp old
    mkdir -p "$stale"
    for old in portcheck.txt report.txt portcheck-1-1; do
        printf 'Everything ok!\r\n' >"$stale/$old"
    done
    chmod a-w "$stale"/*
    collect PC-0044
    [ "$status" -eq 0 ] || fail "PC-0044: collect.cmd ended with $status"
    expect_machine PC-0044 "$share/PC-0044.txt" Blocked
    local left
    left=$(find "$stale" -mindepth 1 -printf '%f\n' | sort | tr '\n' ' ')
    [ "$left" = "portcheck-1-1 portcheck.txt report.txt " ] || fail "PC-0044's %TEMP% holds: $left"

    # A share that cannot be written: a read-only mount, which binds root as well.
    local read_only="$netns_work/read-only share (R&O)"
    mkdir "$read_only"
    if mount --bind "$read_only" "$read_only" && mount -o remount,bind,ro "$read_only"; then
        collect PC-0045 "$read_only"
        [ "$status" -eq 1 ] || fail "PC-0045: collect.cmd ended with $status on a share it cannot write"
        expect_machine PC-0045 "$netns_work/machines/PC-0045/local/portcheck/PC-0045.txt" Blocked \
            "Reason: could not write $(win_path "$read_only")\\PC-0045.txt"
        umount "$read_only"
    else
        fail "cannot mount a read-only share"
    fi

    # No portcheck.exe beside the script.
    collect PC-0046 "$share" "$missing"
    [ "$status" -eq 0 ] || fail "PC-0046: collect.cmd ended with $status"
    header "$share/PC-0046.txt" >"$netns_work/PC-0046" 2>/dev/null
    printf '%s\n' 'Computer: PC-0046' 'User: CORP\alice' 'Time: -' 'Exit code: 9009' \
        'Status: NoReport' "Reason: portcheck.exe not found in $(win_path "$missing")\\" 'Report:' \
        >"$netns_work/PC-0046.expected"
    expect_file_equals "$netns_work/PC-0046" "$netns_work/PC-0046.expected" "PC-0046's file"

    # A portcheck.exe that cmd cannot start (a folder of that name): started again a few times,
    # then reported with cmd's code, never a loop.
    local unstartable=$netns_work/unstartable
    mkdir -p "$unstartable/portcheck.exe"
    cp "$dist/collect.cmd" "$unstartable/"
    collect PC-0048 "$share" "$unstartable"
    [ "$status" -eq 0 ] || fail "PC-0048: collect.cmd ended with $status"
    header "$share/PC-0048.txt" >"$netns_work/PC-0048" 2>/dev/null
    printf '%s\n' 'Computer: PC-0048' 'User: CORP\alice' 'Time: -' 'Exit code: 9009' \
        'Status: NoReport' 'Reason: portcheck.exe ended with exit code 9009' 'Report:' \
        >"$netns_work/PC-0048.expected"

    # A folder of the file's name in the share: the result is kept on the machine, exit code 1.
    mkdir "$share/PC-0049.txt"
    collect PC-0049
    [ "$status" -eq 1 ] || fail "PC-0049: collect.cmd ended with $status with a folder in the way"
    expect_machine PC-0049 "$netns_work/machines/PC-0049/local/portcheck/PC-0049.txt" Blocked \
        "Reason: a folder $(win_path "$share")\\PC-0049.txt is in the way"
    expect_file_equals "$netns_work/PC-0048" "$netns_work/PC-0048.expected" "PC-0048's file"

    # portcheck.exe's other ends, shown with a stand-in that ends with a given code:
    #   name  exit code  its output  the reason expected
    local stub_cases=(
        PC-0051 1 'WSAStartup failed with error: 10091'
        'portcheck.exe ended with exit code 1: Windows Sockets could not start'
        PC-0052 1260 '' 'portcheck.exe is blocked by policy (1260)'
        PC-0053 0 '' 'portcheck.exe gave no report'
        PC-0054 -1073741819 '' 'portcheck.exe ended with exit code -1073741819'
        PC-0055 5 '' 'portcheck.exe was not allowed to run: access denied (5)'
    )
    local stub_rows=() i name code output reason
    for ((i = 0; i < ${#stub_cases[@]}; i += 4)); do
        name=${stub_cases[i]} code=${stub_cases[i + 1]} output=${stub_cases[i + 2]}
        reason=${stub_cases[i + 3]}
        printf '%s\n' "$output" >"$netns_work/$name.report"
        stub_collect "$name" "$share" "$code" "$netns_work/$name.report"
        [ "$status" -eq 0 ] || fail "$name: collect.cmd ended with $status"
        header "$share/$name.txt" >"$netns_work/$name" 2>/dev/null
        printf '%s\n' "Computer: $name" 'User: CORP\alice' 'Time: -' "Exit code: $code" \
            'Status: NoReport' "Reason: $reason" 'Report:' >"$netns_work/$name.expected"
        expect_file_equals "$netns_work/$name" "$netns_work/$name.expected" "$name's file"
        # A cell that begins with "-" gets a "'" before it.
        [ "${code:0:1}" != - ] || code="'$code"
        stub_rows+=("\"$name\",\"-\",\"CORP\\alice\",\"$code\",\"NoReport\",\"\",\"$reason\",\"\",\"\"")
    done

    # No folder given.
    collect PC-0047 ""
    [ "$status" -eq 2 ] || fail "collect.cmd without a folder ended with $status, expected 2"

    local leftovers
    leftovers=$(find "$share" "$netns_work/machines" -name '*.tmp' -o -name 'portcheck-*[0-9]-[0-9]*' |
        grep -v '/PC-0044/temp/portcheck-1-1$' | tr '\n' ' ')
    [ -z "$leftovers" ] || fail "left behind: $leftovers"

    # The merge: a header, then one row per machine file, in any order.
    merge "$share"
    {
        printf '%s\n' '"PC-0043","-","CORP\alice","0","Ok","","","",""'
        for name in PC-0041 PC-0042 PC-0044; do
            echo "\"$name\"$blocked_row"
        done
        printf '"PC-0046","-","CORP\\alice","9009","NoReport","","portcheck.exe not found in %s\\","",""\n' \
            "$(win_path "$missing")"
        printf '%s\n' '"PC-0048","-","CORP\alice","9009","NoReport","","portcheck.exe ended with exit code 9009","",""'
        printf '%s\n' '"PC-0049","-","","","","","","","a folder, not a file"'
        printf '%s\n' "${stub_rows[@]}"
    } >"$netns_work/rows.given"
    expect_rows <"$netns_work/rows.given"
    expect_merge_said "12 machines in \"$share/portcheck-reports.csv\"" \
        '1 of them with a Check, which says what is wrong:' '  PC-0049.txt: a folder, not a file'
    listener_stop

    # PowerShell has no "< NUL"; cmd /c with it inside gives the pause no key to wait for.
    cp "$PORTCHECK" "$netns_work/portcheck.exe"
    local start elapsed_ms
    start=$(now_ms)
    # shellcheck disable=SC2086
    (cd "$netns_work" && watchdog 60 ${EMULATOR} cmd /c "portcheck.exe 7301 < NUL" </dev/null \
        >"$netns_work/out.raw")
    status=$?
    elapsed_ms=$(($(now_ms) - start))
    [ "$status" -eq 0 ] || fail "cmd /c \"portcheck.exe 7301 < NUL\": exit code $status"
    [ "$elapsed_ms" -lt "$(run_limit_ms 1000)" ] ||
        fail "cmd /c \"portcheck.exe 7301 < NUL\" took ${elapsed_ms} ms"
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
}

crowd_cases() {
    listener_start "${endpoints[@]}"
    netns_block "${refused_first%:*}" "${refused_first##*:}" reset
    netns_block "${refused_last%:*}" "${refused_last##*:}" reset
    # 40 machines log on at once.
    logon_limit_s=1200
    local pids=() pid number
    for number in $(seq 1001 1040); do
        collect "PC-$number" &
        pids+=($!)
    done
    for pid in "${pids[@]}"; do wait "$pid"; done
    for number in $(seq 1001 1040); do
        expect_machine "PC-$number" "$share/PC-$number.txt" Blocked
    done
    logon_limit_s=240
    local files
    files=$(find "$share" -name 'PC-1*' | wc -l)
    [ "$files" -eq 40 ] || fail "40 machines at once: $files files in the share"
    merge "$share"
    for number in $(seq 1001 1040); do
        echo "\"PC-$number\"$blocked_row"
    done >"$netns_work/rows.given"
    expect_rows <"$netns_work/rows.given"
    expect_merge_said "40 machines in \"$share/portcheck-reports.csv\""
    listener_stop
}

hostile_cases() {
    local hostile="$netns_work/hostile share"
    mkdir "$hostile"
    # A report whose failure texts hold cmd's metacharacters and double quotes: it reaches the file
    # as it is, and nothing runs.
    local ran=$netns_work/ran
    local texts=("x & echo ran >\"$(win_path "$ran")1\"" "y\" & echo ran >\"$(win_path "$ran")2\" & \""
        'z ^ | < > !PATH! %PATH% (a) b')
    {
        printf '  Group (127.0.0.1)\n'
        printf '    Port %s  ->  FAILED (%s)\n' 1 "${texts[0]}" 2 "${texts[1]}" 3 "${texts[2]}"
        printf 'Closed Ports: 127.0.0.1:1, 127.0.0.1:2, 127.0.0.1:3\n'
    } >"$netns_work/metacharacters.report"
    stub_collect PC-META "$hostile" 0 "$netns_work/metacharacters.report"
    [ "$status" -eq 0 ] || fail "PC-META: collect.cmd ended with $status"
    expect_machine PC-META "$hostile/PC-META.txt" Blocked

    # A report of 2,000 closed ports: its "Closed Ports" line holds about 36,000 characters, far
    # past what cmd reads in one line; the file holds it whole, and the merge reads every port.
    local ports=() port reasons=() pairs=()
    for port in $(seq 10001 12000); do
        ports+=("$port" "$refused")
        reasons+=("127.0.0.1:$port $refused")
        pairs+=("127.0.0.1:$port")
    done
    closed_ports=()
    {
        banner
        count_line 2000
        group_block Big 127.0.0.1 "${ports[@]}"
        end_block command-line
    } >"$netns_work/big.report"
    stub_collect PC-BIG "$hostile" 0 "$netns_work/big.report"
    [ "$status" -eq 0 ] || fail "PC-BIG: collect.cmd ended with $status"
    expect_machine PC-BIG "$hostile/PC-BIG.txt" Blocked

    # Computer names and user names that cmd would trip on, as Windows allows them or a user sets
    # them: every one leaves its file in the share, under its own name when it is a DNS label of
    # at most 15 characters and no device name, or else under name- and the first 16 hex digits
    # of the SHA-256 of its UTF-16LE "name-NAME" line; its user name as it is; and nothing runs.
    local names=() meta
    for meta in '&' '|' '<' '>' '^' '(' ')' '"' ';' ',' '=' ' ' "'" '`' '~' '.' "\\" '/' '*' '?' '[' '$'; do
        names+=("PC${meta}1" "${meta}x" "x\"${meta}echo ran>\"$(win_path "$ran")3\"${meta}\"")
    done
    names+=('PC"3' 'X"&echo.>'"$(win_path "$ran")4"'&"' '..\escape' '\\server\x' 'C:x' 'a b'
        'CON' 'nul' 'Com1' 'LPT9' 'AUX' 'PRN' 'CONIN$' 'PC-0001' 'pc-0002' '-' 'A23456789012345'
        "$(printf 'B%.0s' $(seq 16))" "$(printf 'C%.0s' $(seq 240))" '!x!' 'x!y!z' '%%' '%OS%')
    local made=() given expected_name file count_before count_after
    for given in "${names[@]}"; do
        count_before=$(find "$hostile" -maxdepth 1 -name '*.txt' | wc -l)
        computer_name=$given user_name="u${given:0:40}" collect PC-NAMED "$hostile"
        if [ "$status" -ne 0 ]; then
            fail "name '$given': collect.cmd ended with $status: $(tr -d '\r' <"$netns_work/machines/PC-NAMED/out" | head -c 2000)"
            grep -h '^Reason' "$netns_work/machines/PC-NAMED/local/portcheck/"*.txt 2>/dev/null | tail -n 1 >&2
            rm -rf "$netns_work/machines/PC-NAMED/local/portcheck"
        fi
        count_after=$(find "$hostile" -maxdepth 1 -name '*.txt' | wc -l)
        [ "$count_after" -eq $((count_before + 1)) ] ||
            fail "name '$given': $count_before files in the share before, $count_after after"
        if [[ $given =~ ^[A-Za-z0-9-]{1,15}$ && ! ${given^^} =~ ^(CON|PRN|AUX|NUL|COM[0-9]|LPT[0-9])$ ]]; then
            expected_name=$given
        elif [[ $given == *[%!]* ]]; then
            # Wine's cmd expands a %NAME% or !NAME! in a value once more (Windows' does not): the
            # name it hashes is not the one given.
            expected_name=
        else
            expected_name=name-$(printf 'name-%s\r\n' "$given" | iconv -f UTF-8 -t UTF-16LE | sha256sum | cut -c 1-16)
        fi
        if [ -n "$expected_name" ]; then
            file=$hostile/$expected_name.txt
            [ -f "$file" ] || { fail "name '$given': no $expected_name.txt"; continue; }
            tr -d '\r' <"$file" | grep -qxF "User: CORP\\u${given:0:40}" ||
                fail "name '$given': its file's User line: $(tr -d '\r' <"$file" | grep '^User')"
            [ "$expected_name" = "$given" ] || made+=("$expected_name")
        fi
    done
    if [ -e "${ran}1" ] || [ -e "${ran}2" ] || [ -e "${ran}3" ] || [ -e "${ran}4" ]; then
        fail "a command in a report or a name ran"
    fi
    local strays
    strays=$(find "$netns_work" -newer "$netns_work/metacharacters.report" -name '*.txt' \
        ! -path "$hostile/*" ! -path "$netns_work/machines/*/temp/*" | tr '\n' ' ')
    [ -z "$strays" ] || fail "files outside the share: $strays"

    # The merge: every file is a machine's whole file, with no Check; a made name's row gives the
    # name as given.
    merge "$hostile"
    local checked
    checked=$(grep -cv ',""$' "$netns_work/csv.rows")
    [ "$checked" -eq 0 ] || fail "rows with a Check: $(grep -v ',""$' "$netns_work/csv.rows" | cut -c 1-200)"
    # Both cells past Excel's 32,767 characters: cut at 32,000, and said so.
    local joined closed_cell cut=' ... (cut: see the file)'
    printf -v joined '%s; ' "${reasons[@]}"
    closed_cell=$(join "${pairs[@]}")
    grep -qFf <(printf '%s\n' "\"PC-BIG\",\"-\",\"CORP\\alice\",\"0\",\"Blocked\",\"${closed_cell:0:32000}$cut\",\"${joined:0:32000}$cut\"") \
        "$netns_work/csv.rows" || fail "PC-BIG's row does not name its 2,000 ports"
    local quoted=("${texts[@]//\"/\"\"}")
    grep -qF "\"PC-META\",\"-\",\"CORP\\alice\",\"0\",\"Blocked\",\"127.0.0.1:1, 127.0.0.1:2, 127.0.0.1:3\",\"127.0.0.1:1 ${quoted[0]}; 127.0.0.1:2 ${quoted[1]}; 127.0.0.1:3 ${quoted[2]}\"" \
        "$netns_work/csv.rows" || fail "PC-META's row: $(grep PC-META "$netns_work/csv.rows")"
    for file in "${made[@]}"; do
        grep -q "^\"$file\",.*\"computer name as given: " "$netns_work/csv.rows" || fail "$file: no name as given in its row"
    done
}

# "%" in the share's and in the scripts' folder names: the result is written there, or, where
# cmd could not see the name whole, written with a reason that says so (in the share, or kept on
# the machine with exit code 1); never lost, never written to another folder. Wine's cmd drops a
# "%" from an argument and from %~dp0 before the script sees them; Windows' cmd keeps it.
percent_cases() {
    local share="$netns_work/share 100% done" scripts="$netns_work/scripts 5% (x)"
    local plain="$netns_work/plain share" result
    mkdir "$share" "$scripts" "$plain"
    cp "$stub/collect.cmd" "$stub/portcheck.exe" "$scripts/"
    printf 'Everything ok!\r\n' >"$netns_work/ok.report"
    machine_settings=('set STUB_EXIT_CODE=0' "set \"STUB_OUTPUT_FILE=$(win_path "$netns_work/ok.report")\"")

    collect PC-PCT1 "$share" "$stub"
    if [ "$status" -eq 0 ]; then
        expect_machine PC-PCT1 "$share/PC-PCT1.txt" Ok
    else
        [ "$status" -eq 1 ] || fail "PC-PCT1: collect.cmd ended with $status"
        result=$netns_work/machines/PC-PCT1/local/portcheck/PC-PCT1.txt
        tr -d '\r' <"$result" | grep -qx 'Reason: no folder Z:.*share 100.*done: a lost percent sign in its name?' ||
            fail "PC-PCT1: $(tr -d '\r' <"$result" 2>&1)"
    fi

    collect PC-PCT2 "$plain" "$scripts"
    [ "$status" -eq 0 ] || fail "PC-PCT2: collect.cmd ended with $status"
    result=$plain/PC-PCT2.txt
    if ! tr -d '\r' <"$result" | grep -qx 'Status: Ok'; then
        tr -d '\r' <"$result" | grep -qx "Reason: this script's own folder as cmd gave it does not exist (a lost percent sign in its name?): Z:.*scripts 5.*(x)\\\\" ||
            fail "PC-PCT2: $(tr -d '\r' <"$result" 2>&1)"
    fi
    local others
    others=$(find "$netns_work" -maxdepth 1 \( -name 'share 100*' -o -name 'scripts 5*' \) \
        ! -name 'share 100% done' ! -name 'scripts 5% (x)')
    [ -z "$others" ] || fail "folders of other names were made: $others"
    machine_settings=()
}

case $case_set in
    basic) basic_cases ;;
    crowd) crowd_cases ;;
    hostile)
        hostile_cases
        percent_cases
        ;;
esac
finish
