#!/usr/bin/env python3
"""Prints the medians of a tolvar-bench JSON report and the ratios its targets
are stated in, for wall-clock (real) time and for the benchmark thread's CPU
time. On a quiet machine the two agree; on a busy one the CPU column leaves
out the time the thread spent waiting for a core."""
import json
import sys

TO_US = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}


def medians(report):
    """Median rows by benchmark name; a benchmark run once has no aggregate,
    so its single row stands for itself."""
    rows, singles = {}, {}
    for b in report["benchmarks"]:
        name = b.get("run_name", b["name"])
        if b.get("run_type") == "aggregate":
            if b.get("aggregate_name") == "median":
                rows[name] = b
        else:
            singles.setdefault(name, b)
    for name, b in singles.items():
        rows.setdefault(name, b)
    return rows


def main(path):
    with open(path) as f:
        report = json.load(f)
    rows = medians(report)

    def us(name, kind):
        b = rows[name]
        return b[kind] * TO_US[b.get("time_unit", "ns")]

    ctx = report.get("context", {})
    reps = max((b.get("repetitions", 1) for b in report["benchmarks"]), default=1)
    print(f"tolvar-bench, {ctx.get('date', '?')}, {ctx.get('num_cpus', '?')} CPUs at "
          f"{ctx.get('mhz_per_cpu', '?')} MHz, medians of {reps} repetitions")
    print()
    print(f"| {'benchmark':<31} | {'real (us)':>11} | {'CPU (us)':>11} |")
    print(f"|{'-' * 33}|{'-' * 12}:|{'-' * 12}:|")
    order = ["BM_Floor", "BM_Redraw/64", "BM_WidgetRedraw", "BM_Redraw/1024", "BM_Redraw/65536", "BM_Redraw/1048576",
             "BM_Click", "BM_CoreRedrawHistory/0", "BM_CoreRedrawHistory/1", "BM_PeerQCustomPlot",
             "BM_PeerQtCharts"]
    for name in order:
        if name in rows:
            print(f"| {name:<31} | {us(name, 'real_time'):>11.1f} | {us(name, 'cpu_time'):>11.1f} |")
    memory = next((b for n, b in rows.items() if n.startswith("BM_IndicatorMemory")), None)
    rss = memory.get("rss_kb_per_indicator") if memory else None
    if rss is not None:
        print(f"| {'rss_kb_per_indicator (KiB)':<31} | {rss:>11.0f} | {'':>11} |")
    print()

    def ratio(kind):
        floor, r64 = us("BM_Floor", kind), us("BM_Redraw/64", kind)
        return [
            ("BM_Redraw/64 / BM_Floor", "<= 1.8", r64 / floor, lambda v: v <= 1.8),
            ("BM_WidgetRedraw / BM_Floor", "<= 2", us("BM_WidgetRedraw", kind) / floor, lambda v: v <= 2),
            ("BM_PeerQCustomPlot / BM_Redraw/64", ">= 5", us("BM_PeerQCustomPlot", kind) / r64,
             lambda v: v >= 5),
            ("BM_PeerQtCharts / BM_Redraw/64", ">= 10", us("BM_PeerQtCharts", kind) / r64,
             lambda v: v >= 10),
            ("BM_Redraw/1048576 - /64 (ms)", "<= 3", (us("BM_Redraw/1048576", kind) - r64) / 1000,
             lambda v: v <= 3),
            ("BM_Click / BM_Floor", "<= 0.6", us("BM_Click", kind) / floor, lambda v: v <= 0.6),
            ("BM_CoreRedrawHistory/1 / /0", "<= 1.25",
             us("BM_CoreRedrawHistory/1", kind) / us("BM_CoreRedrawHistory/0", kind), lambda v: v <= 1.25),
        ]

    real, cpu = ratio("real_time"), ratio("cpu_time")
    print(f"| {'ratio':<35} | {'target':>7} | {'real':>7} | {'CPU':>7} |")
    print(f"|{'-' * 37}|{'-' * 9}|{'-' * 8}:|{'-' * 8}:|")
    missed = []
    for (label, target, rv, ok), (_, _, cv, _) in zip(real, cpu):
        marks = ("" if ok(rv) else "!", "" if ok(cv) else "!")
        print(f"| {label:<35} | {target:>7} | {rv:>6.2f}{marks[0] or ' '} | {cv:>6.2f}{marks[1] or ' '} |")
        if not ok(rv) or not ok(cv):
            missed.append(label)
    if rss is not None:
        mark = "" if rss <= 2500 else "!"
        print(f"| {'rss_kb_per_indicator (KiB)':<35} | {'<= 2500':>7} | {rss:>6.0f}{mark or ' '} | {'':>7} |")
        if mark:
            missed.append("rss_kb_per_indicator")
    print()
    print("all targets met" if not missed else "missed (marked !): " + ", ".join(missed))
    return 1 if missed else 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: bench-report.py REPORT.json")
    sys.exit(main(sys.argv[1]))
