#!/usr/bin/env bash
# Summarises a benchmark's runs.tsv: a table of medians, the checks against the targets, and a
# plot when gnuplot is there.
#   report.sh RESULTS_DIR TIMEOUT_S     (TIMEOUT_S: portcheck's time-out in seconds)
set -euo pipefail
results=$1
timeout_s=$2
runs=$results/runs.tsv
[[ -s $runs ]] || { echo "report.sh: no $runs" >&2; exit 1; }

baseline=$(cat "$results/baseline.txt" 2>/dev/null || true)
rm -f "$results/plot.dat"
awk -F'\t' -v T="$timeout_s" -v plotdata="$results/plot.dat" -v baseline="$baseline" '
function median(list,    n, v, i, j, t) {
    n = split(list, v, " ")
    for (i = 2; i <= n; i++) { t = v[i] + 0; for (j = i - 1; j >= 1 && v[j] + 0 > t; j--) v[j + 1] = v[j]; v[j + 1] = t }
    if (n == 0) return ""
    return (n % 2) ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
}
function fmt(x) { return x == "" ? "-" : (x < 0.1 ? sprintf("%.4f", x) : sprintf("%.3f", x)) }
NR == 1 { next }
{
    s = $1; t = $2; key = s SUBSEP t
    if (!(s in seenScen)) { seenScen[s] = 1; scen[++ns] = s }
    if (!(t in seenTool)) { seenTool[t] = 1; tool[++nt] = t }
    # a sampled nc run is scaled up from its share of the ports
    scale = ($11 > 0 && $11 < $10) ? $10 / $11 : 1
    if (scale != 1) sampled[key] = $11 "/" $10
    wall[key] = wall[key] " " $4 * scale
    cpu[key] = cpu[key] " " ($5 + $6) * scale
    rss[key] = rss[key] " " $7 / 1024
    if ($7 / 1024 > maxRss[key]) maxRss[key] = $7 / 1024
    runsOf[key]++
    if ($9 == 1) killed[key]++
    if ($8 != 0 && $9 != 1) exitNote[key] = exitNote[key] " " $8
    if ($13 > maxWrong[key]) maxWrong[key] = $13
    if ($14 > maxReason[key]) maxReason[key] = $14
    checked[key] = $12
    socketFailed[key] += $16
    closedMismatch[key] += $17
    if ($9 == 1 || $8 != 0 || $13 > 0 || $14 > 0 || $12 != $11 || $17 > 0) bad[key]++
    ports[s] = $10
}
END {
    printf "\n%-4s %-10s %4s %10s %9s %8s %9s %8s %12s  %s\n", "scen", "tool", "runs", "wall_s", "cpu_s", "rss_MB", "x_portchk", "x_tmo", "wrong/reason", "notes"
    for (i = 1; i <= ns; i++) {
        s = scen[i]
        base = median(wall[s SUBSEP "portcheck"])
        for (j = 1; j <= nt; j++) {
            t = tool[j]; key = s SUBSEP t
            if (!(key in runsOf)) continue
            w = median(wall[key]); med[key] = w
            note = ""
            if (key in sampled) note = note "~ scaled from " sampled[key] " ports; "
            if (key in killed) note = note "killed at the limit (wall is a lower bound, verdicts not scored); "
            if (key in exitNote) note = note "exit status" exitNote[key] "; "
            if (socketFailed[key] > 0) note = note socketFailed[key] " \"socket failed\"; "
            if (closedMismatch[key] > 0) note = note "Closed Ports list disagrees " closedMismatch[key] "x; "
            lower = (key in killed) ? ">" : ""
            ratio = (base > 0) ? lower sprintf("%.2f", w / base) : "-"
            printf "%-4s %-10s %4d %10s %9s %8.1f %9s %8s %7s/%-4s  %s\n", s, t, runsOf[key], lower fmt(w), fmt(median(cpu[key])), median(rss[key]), ratio, lower sprintf("%.2f", w / T), maxWrong[key] + 0, maxReason[key] + 0, note
            printf "%s\t%s\t%s\t%s\t%d\n", t, s, ports[s], w, (key in sampled) >plotdata
        }
    }
    print "\nwall, cpu (user+sys), rss: medians over the runs; rss_MB: peak resident set in MiB;"
    print "x_portchk: wall against portcheck'"'"'s; x_tmo: wall against the " T " s time-out; wrong/reason: most in"
    print "one run of wrong open/closed verdicts (a missing port line counts) / right verdicts with the wrong cause."
    if (baseline != "") printf "Every wall time includes starting the process: %.4f s for /bin/true here (median of 5).\n", baseline

    print "\ntargets (a timing passes only when every portcheck run of the scenario gave every verdict right):"
    check("P1", "wall <= 1.01 x " T " s", "wall", 1.01 * T)
    check("P2", "wall <= 5 ms", "wall", 0.005)
    checkFaster("P2", "nmap", 8)
    check("P3", "wall <= 1.015 x " T " s", "wall", 1.015 * T)
    check("P3", "wall <= 1.03 x " T " s on two processors", "wall", 1.03 * T, "portcheck-2cpu")
    checkNotSlower("P4", "nmap-t5")
    checkRatio("P4", "floor", 2)
    check("P4", "peak RSS <= 64 MB", "rss", 64)
    check("P5", "wall <= 1.3 x " T " s", "wall", 1.3 * T)
    check("P5", "peak RSS <= 97 MB", "rss", 97)
    checkNoSocketFailed("P5")
    printf "\n%d target(s) passed, %d failed, %d could not be checked\n", pass, fail, skip
}
function verdictsOk(s, t,    key) {
    key = s SUBSEP (t == "" ? "portcheck" : t)
    return (key in runsOf) && !(key in bad)
}
function verdictNote(s, t,    key) {
    key = s SUBSEP (t == "" ? "portcheck" : t)
    return sprintf("wrong %d, wrong cause %d, scored %d of %d ports", maxWrong[key], maxReason[key], checked[key], ports[s])
}
function result(s, what, ok, detail) {
    if (ok == "skip") { skip++; printf "  SKIP %s %s (%s)\n", s, what, detail; return }
    if (ok) pass++; else fail++
    printf "  %s %s %s: %s\n", ok ? "PASS" : "FAIL", s, what, detail
}
function check(s, what, field, limit, t,    key, v, ok) {
    key = s SUBSEP (t == "" ? "portcheck" : t)
    if (!(key in runsOf)) { result(s, what, "skip", "not run"); return }
    v = (field == "wall") ? median(wall[key]) : maxRss[key]
    ok = (v <= limit) && verdictsOk(s, t)
    result(s, what, ok, sprintf("%s %s (limit %s)%s", field == "wall" ? "median wall" : "peak RSS", \
        field == "wall" ? fmt(v) " s" : sprintf("%.2f MB", v), field == "wall" ? fmt(limit) " s" : limit " MB", \
        verdictsOk(s, t) ? "" : "; verdicts not all right: " verdictNote(s, t)))
}
function checkFaster(s, peer, factor,    a, b, ok) {
    if (!((s SUBSEP "portcheck") in runsOf) || !((s SUBSEP peer) in runsOf)) { result(s, ">= " factor "x faster than " peer, "skip", "not both run"); return }
    a = median(wall[s SUBSEP "portcheck"]); b = median(wall[s SUBSEP peer])
    ok = (a > 0 && b / a >= factor) && verdictsOk(s)
    result(s, ">= " factor "x faster than " peer, ok, sprintf("%s is %.1fx portcheck%s", peer, a > 0 ? b / a : 0, verdictsOk(s) ? "" : "; verdicts not all right: " verdictNote(s)))
}
function checkNotSlower(s, peer,    a, b, ok) {
    if (!((s SUBSEP "portcheck") in runsOf) || !((s SUBSEP peer) in runsOf)) { result(s, "all verdicts right and wall <= " peer, "skip", "not both run"); return }
    a = median(wall[s SUBSEP "portcheck"]); b = median(wall[s SUBSEP peer])
    ok = (a <= b) && verdictsOk(s)
    result(s, "all verdicts right and wall <= " peer, ok, sprintf("%s s against %s s; %s", fmt(a), fmt(b), verdictNote(s)))
}
function checkRatio(s, peer, factor,    a, b, ok) {
    if (!((s SUBSEP "portcheck") in runsOf) || !((s SUBSEP peer) in runsOf)) { result(s, "wall <= " factor "x " peer, "skip", "not both run"); return }
    a = median(wall[s SUBSEP "portcheck"]); b = median(wall[s SUBSEP peer])
    ok = (b > 0 && a / b <= factor) && verdictsOk(s)
    result(s, "wall <= " factor "x " peer, ok, sprintf("portcheck is %.2fx %s (%s s against %s s)%s", b > 0 ? a / b : 0, peer, fmt(a), fmt(b), verdictsOk(s) ? "" : "; verdicts not all right: " verdictNote(s)))
}
function checkNoSocketFailed(s,    key) {
    key = s SUBSEP "portcheck"
    if (!(key in runsOf)) { result(s, "no \"socket failed\"", "skip", "not run"); return }
    result(s, "no \"socket failed\"", socketFailed[key] == 0 && verdictsOk(s), sprintf("%d port line(s) with \"socket failed\" over %d run(s)%s", socketFailed[key], runsOf[key], verdictsOk(s) ? "" : "; verdicts not all right: " verdictNote(s)))
}
' "$runs"

if command -v gnuplot >/dev/null && [[ -s $results/plot.dat ]]; then
    # One line per tool: dropped ports (P1, P3, P5) on the left, open and refused ones (P2, P4) on
    # the right, where the time-out plays no part.
    {
        echo "set terminal png size 1200,520"
        echo "set output '$results/wall.png'"
        echo "set multiplot layout 1,2 title 'portcheck benchmark: wall time against number of ports (median)'"
        echo "set logscale xy; set grid; set key top left; set xlabel 'ports'; set ylabel 'wall [s]'"
        datablocks=""
        for panel in "dropped ports (P1, P3, P5)|P1 P3 P5" "open and refused ports (P2, P4)|P2 P4"; do
            title=${panel%%|*}
            scens=${panel#*|}
            echo "set title '$title'"
            plots=()
            while IFS= read -r t; do
                data=$(awk -F'\t' -v t="$t" -v s=" $scens " '$1 == t && index(s, " " $2 " ") { print $3, $4 }' "$results/plot.dat" | sort -n)
                [[ -n $data ]] || continue
                label=$t
                if awk -F'\t' -v t="$t" '$1 == t && $5 == 1 { found = 1 } END { exit !found }' "$results/plot.dat"; then
                    label="$t (partly scaled from samples)"
                fi
                plots+=("'-' using 1:2 with linespoints lw 2 title '$label'")
                datablocks+="$data"$'\n'"e"$'\n'
            done < <(cut -f1 "$results/plot.dat" | awk '!seen[$0]++')
            ((${#plots[@]})) || continue
            (IFS=,; echo "plot ${plots[*]}")
            printf '%s' "$datablocks"
            datablocks=""
        done
        echo "unset multiplot"
    } >"$results/wall.gp"
    if gnuplot "$results/wall.gp" 2>"$results/gnuplot.err"; then
        echo "plot: $results/wall.png"
    else
        echo "plot failed (see $results/gnuplot.err)"
    fi
fi
