#!/bin/bash
# The shipped collect.cmd and merge-reports.cmd under Wine's cmd, as a logon script runs them:
# the scripts and portcheck.exe in one folder, the current folder another (C:\windows), each
# machine with its own COMPUTERNAME and %TEMP%, the share a folder given as the one argument;
# both folders' names hold spaces, parentheses and an "&". The cases come in sets, each a test
# of its own that CTest may run beside the others (the argument names the set):
#   basic    every port open, also under cmd /v:on; two refused; a stale read-only report in
#            %TEMP%; a share that cannot be written; portcheck.exe missing, or ending with another
#            exit code (a stand-in); the merge, one CSV row per machine file; and PowerShell's
#            way to give portcheck no input, cmd /c "portcheck.exe < NUL", returns at once.
#   crowd    40 machines at once, and their merge.
#   hostile  what a user or a broken report may put in front of the scripts: cells that a
#            spreadsheet would take for formulas, a file that names another machine or lacks
#            fields, a report of 2,000 closed ports and its merge, a report line too long for
#            cmd, a stand-in that prints cmd's metacharacters, "%" in the share's and the
#            scripts' folder names.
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
    # A batch file's line takes a "%" written as "%%".
    [ -z "$folder" ] || argument="\"$(win_path "${folder//%/%%}")\""
    mkdir -p "$machine/temp" "$machine/local"
    printf '%s\r\n' '@echo off' "set COMPUTERNAME=$name" 'set USERDOMAIN=CORP' 'set USERNAME=alice' \
        "${machine_settings[@]}" \
        "set \"TEMP=$(win_path "$machine/temp")\"" "set \"TMP=$(win_path "$machine/temp")\"" \
        "set \"LOCALAPPDATA=$(win_path "$machine/local")\"" 'cd /d C:\windows' \
        "\"$(win_path "${scripts//%/%%}/collect.cmd")\" $argument" >"$machine/logon.cmd"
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
# merge FOLDER: merge-reports.cmd FOLDER; its output in $netns_work/merge.out, the CSV's header
# in csv.header and its rows, the time replaced by "-", sorted in csv.rows.
merge() {
    printf '%s\r\n' '@echo off' "\"$(win_path "$dist/merge-reports.cmd")\" \"$(win_path "$1")\"" \
        >"$netns_work/merge.cmd"
    # shellcheck disable=SC2086
    (cd "$netns_work" && watchdog 240 ${EMULATOR} cmd /c "$(win_path "$netns_work/merge.cmd")" \
        </dev/null >"$netns_work/merge.out" 2>&1) || fail "merge-reports.cmd ended with status $?"
    local csv=$1/portcheck-reports.csv
    tr -d '\r' <"$csv" | head -n 1 >"$netns_work/csv.header"
    echo '"Computer","Time","User","ExitCode","Status","ClosedPorts","Reasons","Check"' \
        >"$netns_work/csv.expected-header"
    expect_file_equals "$netns_work/csv.header" "$netns_work/csv.expected-header" "the CSV's header"
    tr -d '\r' <"$csv" | tail -n +2 | sed 's/^\("[^"]*"\),"[^"]*",/\1,"-",/' | sort >"$netns_work/csv.rows"
}
# expect_rows: the CSV's rows are the lines on standard input, in any order.
expect_rows() {
    sort >"$netns_work/csv.expected-rows"
    expect_file_equals "$netns_work/csv.rows" "$netns_work/csv.expected-rows" "the CSV's rows"
}
# expect_merge_said LINE...: merge-reports.cmd's output is these lines, in any order.
expect_merge_said() {
    tr -d '\r' <"$netns_work/merge.out" | sort >"$netns_work/merge.said"
    expect_file_equals "$netns_work/merge.said" <(printf '%s\n' "$@" | sort) "merge-reports.cmd's output"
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
}

# Two ports of the catalogue that a firewall refuses in the blocked case: its first and its last.
mapfile -t endpoints < <(catalogue_endpoints)
refused_first=${endpoints[0]} refused_last=${endpoints[-1]}
two_refused=("Failed: $refused_first $refused" "Failed: $refused_last $refused"
    "Closed Ports: $refused_first, $refused_last")
blocked_row=",\"-\",\"CORP\\alice\",\"0\",\"Blocked\",\"$refused_first, $refused_last\""
blocked_row+=",\"$refused_first $refused; $refused_last $refused\",\"\""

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
    expect_machine PC-0042 "$share/PC-0042.txt" Blocked "${two_refused[@]}"
    # A machine's next run replaces its file.
    collect PC-0041
    [ "$status" -eq 0 ] || fail "PC-0041, again: collect.cmd ended with $status"
    expect_machine PC-0041 "$share/PC-0041.txt" Blocked "${two_refused[@]}"

    # An old report that cannot be overwritten, where a script might look for its own.
    local stale=$netns_work/machines/PC-0044/temp old
    mkdir -p "$stale"
    for old in portcheck.txt report.txt portcheck-1-1; do
        printf 'Everything ok!\r\n' >"$stale/$old"
    done
    chmod a-w "$stale"/*
    collect PC-0044
    [ "$status" -eq 0 ] || fail "PC-0044: collect.cmd ended with $status"
    expect_machine PC-0044 "$share/PC-0044.txt" Blocked "${two_refused[@]}"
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

    # A portcheck.exe that cmd cannot start (a folder of that name): started again a few times,
    # then reported with cmd's code, never a loop.
    local unstartable=$netns_work/unstartable
    mkdir -p "$unstartable/portcheck.exe"
    cp "$dist/collect.cmd" "$unstartable/"
    collect PC-0048 "$share" "$unstartable"
    [ "$status" -eq 0 ] || fail "PC-0048: collect.cmd ended with $status"
    machine_file "$share/PC-0048.txt" >"$netns_work/PC-0048" 2>/dev/null
    printf '%s\n' 'Computer: PC-0048' 'User: CORP\alice' 'Time: -' 'Exit code: 9009' \
        'Status: NoReport' 'Reason: portcheck.exe ended with exit code 9009' >"$netns_work/PC-0048.expected"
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
        printf '%s\r\n' "$output" >"$netns_work/$name.report"
        stub_collect "$name" "$share" "$code" "$netns_work/$name.report"
        [ "$status" -eq 0 ] || fail "$name: collect.cmd ended with $status"
        machine_file "$share/$name.txt" >"$netns_work/$name" 2>/dev/null
        printf '%s\n' "Computer: $name" 'User: CORP\alice' 'Time: -' "Exit code: $code" \
            'Status: NoReport' "Reason: $reason" >"$netns_work/$name.expected"
        expect_file_equals "$netns_work/$name" "$netns_work/$name.expected" "$name's file"
        # A cell that begins with "-" gets a "'" before it.
        [ "${code:0:1}" != - ] || code="'$code"
        stub_rows+=("\"$name\",\"-\",\"CORP\\alice\",\"$code\",\"NoReport\",\"\",\"$reason\",\"\"")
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
        printf '%s\n' '"PC-0043","-","CORP\alice","0","Ok","","",""'
        for name in PC-0041 PC-0042 PC-0044; do
            echo "\"$name\"$blocked_row"
        done
        printf '"PC-0046","-","CORP\\alice","9009","NoReport","","portcheck.exe not found in %s\\",""\n' \
            "$(win_path "$missing")"
        printf '%s\n' '"PC-0048","-","CORP\alice","9009","NoReport","","portcheck.exe ended with exit code 9009",""'
        printf '%s\n' "${stub_rows[@]}"
    } | expect_rows
    expect_merge_said "11 machines in \"$(win_path "$share")\\portcheck-reports.csv\""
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
        expect_machine "PC-$number" "$share/PC-$number.txt" Blocked "${two_refused[@]}"
    done
    logon_limit_s=240
    local files
    files=$(find "$share" -name 'PC-1*' | wc -l)
    [ "$files" -eq 40 ] || fail "40 machines at once: $files files in the share"
    merge "$share"
    for number in $(seq 1001 1040); do
        echo "\"PC-$number\"$blocked_row"
    done | expect_rows
    expect_merge_said "40 machines in \"$(win_path "$share")\\portcheck-reports.csv\""
    listener_stop
}

# crlf: standard input with CR LF line ends.
crlf() {
    sed 's/$/\r/'
}

hostile_cases() {
    local hostile="$netns_work/hostile share"
    mkdir "$hostile"
    # A report whose failure texts hold cmd's metacharacters and double quotes: nothing runs,
    # and the texts reach the file as they are, each " as '.
    local ran=$netns_work/ran
    local texts=("x & echo ran >\"$(win_path "$ran")1\"" "y\" & echo ran >\"$(win_path "$ran")2\" & \""
        'z ^ | < > !PATH! (a) b')
    {
        printf '  Group (127.0.0.1)\n'
        printf '    Port %s  ->  FAILED (%s)\n' 1 "${texts[0]}" 2 "${texts[1]}" 3 "${texts[2]}"
        printf 'Closed Ports: 127.0.0.1:1, 127.0.0.1:2, 127.0.0.1:3\n'
    } | crlf >"$netns_work/metacharacters.report"
    stub_collect PC-META "$hostile" 0 "$netns_work/metacharacters.report"
    [ "$status" -eq 0 ] || fail "PC-META: collect.cmd ended with $status"
    local quoted=("${texts[@]//\"/\'}")
    expect_machine PC-META "$hostile/PC-META.txt" Blocked "Failed: 127.0.0.1:1 ${quoted[0]}" \
        "Failed: 127.0.0.1:2 ${quoted[1]}" "Failed: 127.0.0.1:3 ${quoted[2]}" \
        'Closed Ports: 127.0.0.1:1, 127.0.0.1:2, 127.0.0.1:3'
    if [ -e "${ran}1" ] || [ -e "${ran}2" ]; then fail "PC-META: a command in the report ran"; fi

    # A report of 2,000 closed ports: its "Required ports" line holds about 14,000 characters,
    # its "Closed Ports" line about 36,000, far past what cmd reads in one line. Every failure
    # reaches the file, the closed ports 25 to a line.
    local ports=() port expected_lines=() pairs=()
    for port in $(seq 10001 12000); do
        ports+=("$port" "$refused")
        expected_lines+=("Failed: 127.0.0.1:$port $refused")
        pairs+=("127.0.0.1:$port")
    done
    closed_ports=()
    {
        banner
        count_line 2000
        group_block Big 127.0.0.1 "${ports[@]}"
        end_block command-line
    } | crlf >"$netns_work/big.report"
    local i
    for ((i = 0; i < 2000; i += 25)); do
        expected_lines+=("Closed Ports: $(join "${pairs[@]:i:25}")")
    done
    stub_collect PC-BIG "$hostile" 0 "$netns_work/big.report"
    [ "$status" -eq 0 ] || fail "PC-BIG: collect.cmd ended with $status"
    expect_machine PC-BIG "$hostile/PC-BIG.txt" Blocked "${expected_lines[@]}"

    # A failed port's line that cmd cannot read: the file says so, and names no port.
    {
        printf '  Group (127.0.0.1)\n'
        printf '    Port %s  ->  FAILED (%s)\n' "$(printf '7%.0s' $(seq 9000))" "$refused"
        printf 'Closed Ports: 127.0.0.1:7\n'
    } | crlf >"$netns_work/long.report"
    stub_collect PC-LONG "$hostile" 0 "$netns_work/long.report"
    [ "$status" -eq 0 ] || fail "PC-LONG: collect.cmd ended with $status"
    expect_machine PC-LONG "$hostile/PC-LONG.txt" NoReport \
        "Reason: portcheck.exe's report has a line too long for cmd to read (about 8191 characters)"

    # Files that no run of collect.cmd wrote: cells that begin as formulas do, a file that
    # names another machine, one without fields, one with a line too long for cmd.
    local tab=$'\t'
    fake() {
        local file=$1
        shift
        printf '%s\n' "$@" | crlf >"$hostile/$file.txt"
    }
    fake '=1+2' 'Computer: =1+2' 'User: CORP\alice' 'Time: t' 'Exit code: 0' 'Status: Ok'
    fake '@SUM(1)' 'Computer: @SUM(1)' 'User: CORP\alice' 'Time: t' 'Exit code: 0' 'Status: Ok'
    fake '-2+3' 'Computer: -2+3' "User: +cmd|' /C calc'!A0" 'Time: t' 'Exit code: 0' 'Status: Ok'
    fake PC-TAB 'Computer: PC-TAB' "User: ${tab}=1" 'Time: t' 'Exit code: 0' 'Status: Ok'
    fake PC-0042 'Computer: PC-0099' 'User: CORP\mallory' 'Time: t' 'Exit code: 0' 'Status: Ok'
    fake PC-EMPTY 'Status: Ok'
    fake PC-ODD 'Computer: PC-ODD' 'User: u' 'Time: t' 'Exit code: 0' 'Status: Fine'
    fake PC-CUT 'Computer: PC-CUT' 'User: u' "Note: $(printf 'x%.0s' $(seq 9000))" 'Time: t' \
        'Exit code: 0' 'Status: Ok'
    # Two machines whose names cmd cannot write in its code page (Wine's cmd writes each such
    # character as "?", as cmd on Windows does outside the console's code page): two rows, each
    # marked and numbered. Their files hold what collect.cmd writes there.
    fake 'ПК-9' 'Computer: ??-9' 'User: CORP\alice' 'Time: t' 'Exit code: 0' 'Status: Ok'
    fake 'ДК-9' 'Computer: ??-9' 'User: CORP\alice' 'Time: t' 'Exit code: 0' 'Status: Ok'
    merge "$hostile"
    local missing_all='no Computer line; no User line; no Time line; no Exit code line'
    local rest_cut='a line too long for cmd: the rest is not read'
    local unwritable="a name outside cmd's code page, each ? another character"
    local big_reasons big_closed
    big_reasons=$(printf "127.0.0.1:%s $refused; " $(seq 10001 10024))
    big_reasons=${big_reasons%; }
    # Of the 80 lines of closed ports three fit (the merge counts each as 800 characters), of
    # the 2,000 failures 24 (each as 100): the rest is named, not lost.
    big_closed=$(join "${pairs[@]:0:75}")
    {
        printf '%s\n' "\"'=1+2\",\"-\",\"CORP\\alice\",\"0\",\"Ok\",\"\",\"\",\"\"" \
            "\"'@SUM(1)\",\"-\",\"CORP\\alice\",\"0\",\"Ok\",\"\",\"\",\"\"" \
            "\"'-2+3\",\"-\",\"'+cmd|' /C calc'!A0\",\"0\",\"Ok\",\"\",\"\",\"\"" \
            "\"??-9\",\"-\",\"CORP\\alice\",\"0\",\"Ok\",\"\",\"\",\"$unwritable (name 1 of these)\"" \
            "\"??-9\",\"-\",\"CORP\\alice\",\"0\",\"Ok\",\"\",\"\",\"$unwritable (name 2 of these)\"" \
            "\"PC-TAB\",\"-\",\"'$tab=1\",\"0\",\"Ok\",\"\",\"\",\"\"" \
            '"PC-0042","-","CORP\mallory","0","Ok","","","its Computer line names PC-0099"' \
            "\"PC-EMPTY\",\"-\",\"\",\"\",\"Ok\",\"\",\"\",\"$missing_all\"" \
            '"PC-ODD","-","u","0","Fine","","","an unknown Status"' \
            "\"PC-CUT\",\"-\",\"u\",\"\",\"\",\"\",\"\",\"$rest_cut; no Time line; no Exit code line; no Status line\"" \
            "\"PC-META\",\"-\",\"CORP\\alice\",\"0\",\"Blocked\",\"127.0.0.1:1, 127.0.0.1:2, 127.0.0.1:3\",\"127.0.0.1:1 ${quoted[0]}; 127.0.0.1:2 ${quoted[1]}; 127.0.0.1:3 ${quoted[2]}\",\"\"" \
            "\"PC-BIG\",\"-\",\"CORP\\alice\",\"0\",\"Blocked\",\"$big_closed\",\"$big_reasons\",\"2053 lines not in this row, which would be too long for cmd: see the file\"" \
            "\"PC-LONG\",\"-\",\"CORP\\alice\",\"0\",\"NoReport\",\"\",\"portcheck.exe's report has a line too long for cmd to read (about 8191 characters)\",\"\""
    } | expect_rows
    expect_merge_said "13 machines in \"$(win_path "$hostile")\\portcheck-reports.csv\"" \
        '7 of them with a Check, which says what is wrong:' \
        "  ??-9.txt: $unwritable (name 1 of these)" "  ??-9.txt: $unwritable (name 2 of these)" \
        '  PC-0042.txt: its Computer line names PC-0099' \
        "  PC-BIG.txt: 2053 lines not in this row, which would be too long for cmd: see the file" \
        '  PC-CUT.txt: '"$rest_cut; no Time line; no Exit code line; no Status line" \
        "  PC-EMPTY.txt: $missing_all" \
        '  PC-ODD.txt: an unknown Status'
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
