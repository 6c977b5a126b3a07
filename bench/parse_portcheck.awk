# Turns portcheck's report into verdict lines "host port verdict [reason]".
#   awk -f parse_portcheck.awk TARGETS REPORT
# TARGETS lists "host port truth" in the order portcheck reports them (catalogue order, or the
# order of the command line). The port lines carry no host, so the i-th port line belongs to the
# i-th target; a port line whose port text is not that target's counts as "misplaced".
# Lines starting with "#" carry counts that only portcheck's report can show.
FNR == NR { n++; host[n] = $1; port[n] = $2; next }

/^    Port / {
    seen++
    if (seen > n) { extra++; next }
    line = $0
    verdict = "malformed"; reason = ""
    # "    Port " + port text + "  ->  " + status, every blank counted
    if (match(line, /^    Port [^ ]+  ->  /)) {
        text = substr(line, 10, RLENGTH - 15)
        status = substr(line, RLENGTH + 1)
        if (status == "OK") {
            verdict = "open"
        } else if (status ~ /^FAILED \(.*\)$/) {
            reason = substr(status, 9, length(status) - 9)
            if (reason == "timeout - probably blocked by firewall") verdict = "dropped"
            else if (reason == "connection refused - port closed or rejected") verdict = "refused"
            else verdict = "other"
            if (index(reason, "socket failed") == 1) socketFailed++
        }
        if (verdict != "malformed" && text != port[seen]) verdict = "misplaced"
    }
    if (verdict == "malformed") malformed++
    got[seen] = verdict
    why[seen] = reason
    next
}

/^Closed Ports: / {
    closedSeen = 1
    rest = substr($0, 15)
    count = split(rest, entries, ", ")
    for (k = 1; k <= count; k++) closed[entries[k]] = 1
    next
}

END {
    for (i = 1; i <= n; i++) {
        if (!(i in got)) { print host[i], port[i], "missing"; continue }
        print host[i], port[i], got[i], why[i]
        if (got[i] == "malformed" || got[i] == "misplaced") continue
        failed = (got[i] != "open")
        listed = ((host[i] ":" port[i]) in closed)
        if (failed != listed) closedMismatch++
    }
    print "# socket_failed", socketFailed + 0
    print "# closed_mismatch", closedMismatch + 0
    print "# malformed", malformed + 0
    print "# extra", extra + 0
}
