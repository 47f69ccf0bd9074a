#!/bin/sh
# The load of each CPU in per cent, one line a second, from /proc/stat:
# the share of the time since the last line that the CPU was not idle.
LC_ALL=C exec awk 'BEGIN {
    for (;;) {
        n = 0
        out = ""
        while ((getline line < "/proc/stat") > 0) {
            k = split(line, f, " ")
            if (f[1] !~ /^cpu[0-9]+$/) continue
            total = 0
            for (i = 2; i <= k; i++) total += f[i]
            idle = f[5] + f[6]
            if (n in lastTotal) {
                dt = total - lastTotal[n]
                busy = dt > 0 ? 100 * (dt - (idle - lastIdle[n])) / dt : 0
                out = out (n ? "," : "") sprintf("%.1f", busy)
            }
            lastTotal[n] = total
            lastIdle[n] = idle
            n++
        }
        close("/proc/stat")
        if (out != "") { print out; fflush() }
        system("sleep 1")
    }
}'
