# Compares verdict lines with the truth.
#   awk -f score.awk TARGETS VERDICTS
# TARGETS: "host port truth" (truth: open, refused or dropped). VERDICTS: "host port verdict", or
# "host * verdict" for every port of the host not listed by itself; "# key value" lines are passed
# through. A verdict is wrong when it says open for a closed port or closed for an open one (or
# says nothing); "reason" counts right verdicts with the wrong kind of failure (refused instead of
# dropped, a socket error, ...).
FNR == NR { n++; host[n] = $1; port[n] = $2; truth[n] = $3; next }
$1 == "#" { extras = extras " " $2 "=" $3; next }
$2 == "*" { fallback[$1] = $3; next }
{ verdict[$1 " " $2] = $3 }
END {
    for (i = 1; i <= n; i++) {
        key = host[i] " " port[i]
        if (key in verdict) v = verdict[key]
        else if (host[i] in fallback) v = fallback[host[i]]
        else v = "missing"
        if (v == "missing" || v == "misplaced" || v == "malformed") { missing++; wrong++; continue }
        if ((v == "open") != (truth[i] == "open")) wrong++
        else if (v != truth[i]) reason++
    }
    print "checked=" n + 0, "wrong=" wrong + 0, "reason=" reason + 0, "missing=" missing + 0 extras
}
