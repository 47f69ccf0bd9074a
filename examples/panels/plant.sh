#!/bin/sh
# A make-believe plant: once a second appends one line of readings to each of
# three files in DIR (default /tmp/tolvar-plant), the values wandering at
# random. Stop it with Ctrl+C.
dir=${1:-/tmp/tolvar-plant}
mkdir -p "$dir" || exit 1
: > "$dir/boilers.csv"
: > "$dir/pumps.csv"
: > "$dir/feeders.csv"
LC_ALL=C exec awk -v dir="$dir" '
function walk(v, step, lo, hi) {
    v += step * (2 * rand() - 1)
    return v < lo ? lo : v > hi ? hi : v
}
function emit(file, a, n, step, lo, hi,    i, line) {
    line = ""
    for (i = 0; i < n; i++) {
        a[i] = walk(a[i], step, lo, hi)
        line = line (i ? "," : "") sprintf("%.1f", a[i])
    }
    print line >> file
    close(file)
}
BEGIN {
    srand()
    for (i = 0; i < 12; i++) boilers[i] = 150 + 60 * rand()
    for (i = 0; i < 8; i++) pumps[i] = 3 + 4 * rand()
    for (i = 0; i < 16; i++) feeders[i] = 100 + 90 * rand()
    for (;;) {
        emit(dir "/boilers.csv", boilers, 12, 6, 100, 245)
        emit(dir "/pumps.csv", pumps, 8, 0.4, 0.5, 9.5)
        emit(dir "/feeders.csv", feeders, 16, 8, 40, 199)
        system("sleep 1")
    }
}'
