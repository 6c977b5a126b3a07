# Turns nmap's greppable output (-oG) into verdict lines "host port verdict".
# Ports that nmap folds into "Ignored State: S (count)" become one line "host * S", the verdict of
# every port of that host not listed by itself.
#   open -> open, closed -> refused (RST), filtered -> dropped (no answer), anything else -> other
function verdictOf(state) {
    if (state == "open") return "open"
    if (state == "closed") return "refused"
    if (state == "filtered") return "dropped"
    return "other:" state
}

/^Host: / && /\tPorts: / {
    split($0, fields, "\t")
    split(fields[1], h, " ")
    hostAddr = h[2]
    for (f = 2; f in fields; f++) {
        if (index(fields[f], "Ports: ") == 1) {
            count = split(substr(fields[f], 8), entries, ", ")
            for (k = 1; k <= count; k++) {
                split(entries[k], parts, "/")
                if (parts[1] != "") print hostAddr, parts[1], verdictOf(parts[2])
            }
        } else if (index(fields[f], "Ignored State: ") == 1) {
            split(substr(fields[f], 16), st, " ")
            print hostAddr, "*", verdictOf(st[1])
        }
    }
}
