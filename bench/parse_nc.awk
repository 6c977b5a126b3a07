# Turns the lines of nc_sweep.sh ("host port exit start end") into verdict lines. nc -z says only
# whether the handshake completed; a failure that used up most of the 3 s time-out was a dropped
# SYN, a quick one a refusal.
{
    if ($3 == 0) verdict = "open"
    else if ($5 - $4 >= 2.5) verdict = "dropped"
    else verdict = "refused"
    print $1, $2, verdict
}
