#!/bin/sh
# A make-believe plant on MQTT: once a second publishes to the broker at
# HOST and PORT (default localhost 1883) twelve boiler temperatures as one JSON array on
# plant/boilers, ten feeder loads on plant/feeders/1 ... plant/feeders/10, and
# three tank levels on plant/tanks/north, south and east; the values wander
# at random. Needs mosquitto_pub (Debian's mosquitto-clients). Ctrl+C stops it.
host=${1:-localhost}
port=${2:-1883}
LC_ALL=C awk '
function walk(v, step, lo, hi) {
    v += step * (2 * rand() - 1)
    return v < lo ? lo : v > hi ? hi : v
}
BEGIN {
    srand()
    for (i = 0; i < 12; i++) boilers[i] = 150 + 60 * rand()
    for (i = 1; i <= 10; i++) feeders[i] = 100 + 90 * rand()
    split("north south east", tank, " ")
    for (i = 1; i <= 3; i++) level[i] = 30 + 50 * rand()
    for (;;) {
        line = "["
        for (i = 0; i < 12; i++) line = line (i ? ", " : "") sprintf("%.1f", boilers[i] = walk(boilers[i], 6, 100, 245))
        print "plant/boilers " line "]"
        for (i = 1; i <= 10; i++) printf "plant/feeders/%d %.1f\n", i, feeders[i] = walk(feeders[i], 8, 40, 199)
        for (i = 1; i <= 3; i++) printf "plant/tanks/%s %.1f\n", tank[i], level[i] = walk(level[i], 4, 5, 98)
        fflush()
        system("sleep 1")
    }
}' | while read -r topic payload; do
    mosquitto_pub -h "$host" -p "$port" -t "$topic" -m "$payload" || exit 1
done
