# Turns the lines of nc_sweep.sh ("host port exit start end") into verdict lines; T is nc's
# time-out in seconds (awk -v T=...). nc -z says only whether the handshake completed; a failure
# that used up most of the time-out was a dropped SYN, a quick one a refusal.
{
    if ($3 == 0) verdict = "open"
    else if ($5 - $4 >= T * 5 / 6) verdict = "dropped"
    else verdict = "refused"
    print $1, $2, verdict
}
