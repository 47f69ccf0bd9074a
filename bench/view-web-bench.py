#!/usr/bin/env python3
"""tolvar-view's web view under load, in one run.

The view (offscreen, --max-fps 10) serves standard input, where 64 values a
line come in 20 times a second, so that it pushes a new frame 10 times a
second. Then:

- CPU: the view's CPU time (user + system, from /proc) per second of wall
  time with 1 WebSocket client and with 50, in alternating rounds; the
  target is a ratio of at most 1.5. Every client reads every frame it gets.
- Latency: with the stream stopped, one new line at a time (after a random
  pause of 0 to 250 ms, so that some lines come within a frame period of the
  last redraw), from writing it to standard input to the first frame after
  it at one client; with 1 client and with 50 connected. The target is a p99
  of at most one frame period (100 ms) plus 50 ms.

The client that is measured runs here, alone in its event loop; the other 49
run in a second process of this script, so that reading their frames never
delays the one measured.

Usage: view-web-bench.py PATH/TO/tolvar-view
       view-web-bench.py --readers URL N   (the second process: N clients;
         says "ready" once each has a frame, then on each line "mark" from
         standard input, from the second on, the least and mean frames a
         second of its clients since the mark before)
"""
import asyncio
import os
import random
import re
import statistics
import sys
import time

import websockets

FPS = 10
PERIOD_MS = 1000 / FPS
LINES_PER_SECOND = 20
BARS = 64
ROUNDS = 3
WARM_UP_S = 1.0
MEASURE_S = 6.0
SAMPLES = 150
CPU_TARGET = 1.5
LATENCY_TARGET_MS = PERIOD_MS + 50


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    # utime and stime, fields 14 and 15 of the line; the list starts at field 3.
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def line(k):
    return (",".join(str((k * 7 + bar * 13) % 100) for bar in range(BARS)) + "\n").encode()


class Client:
    """A WebSocket client that reads everything and stamps each frame."""

    def __init__(self, url):
        self.url = url
        self.frames = []  # arrival times (perf_counter)
        self.arrived = asyncio.Event()

    async def run(self, ready):
        async with websockets.connect(self.url, max_size=None) as ws:
            ready.set()
            async for message in ws:
                if isinstance(message, bytes):
                    self.frames.append(time.perf_counter())
                    self.arrived.set()


async def connect(url, n):
    clients, tasks = [], []
    for _ in range(n):
        c, ready = Client(url), asyncio.Event()
        clients.append(c)
        tasks.append(asyncio.create_task(c.run(ready)))
        await asyncio.wait_for(ready.wait(), 30)
    await asyncio.wait_for(asyncio.gather(*(c.arrived.wait() for c in clients)), 30)
    return clients, tasks


async def disconnect(tasks):
    for t in tasks:
        t.cancel()
    await asyncio.gather(*tasks, return_exceptions=True)


async def readers(url, n):
    """The second process: n clients, marks from standard input."""
    clients, tasks = await connect(url, n)
    print("ready", flush=True)
    loop = asyncio.get_running_loop()
    stdin = asyncio.StreamReader()
    await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(stdin), sys.stdin)
    since = None
    while (await stdin.readline()).strip() == b"mark":
        now = time.perf_counter()
        if since is not None:
            rates = [sum(since <= f < now for f in c.frames) / (now - since) for c in clients]
            print(f"{min(rates)} {statistics.mean(rates)}", flush=True)
        since = now
    await disconnect(tasks)


class Others:
    """The clients besides the one measured, in a process of their own."""

    def __init__(self, url, n):
        self.url, self.n, self.proc = url, n, None

    async def __aenter__(self):
        if self.n > 0:
            self.proc = await asyncio.create_subprocess_exec(
                sys.executable, __file__, "--readers", self.url, str(self.n),
                stdin=asyncio.subprocess.PIPE, stdout=asyncio.subprocess.PIPE)
            if (await asyncio.wait_for(self.proc.stdout.readline(), 60)).strip() != b"ready":
                sys.exit("the other clients did not connect")
        return self

    async def mark(self):
        """Starts, or ends and starts, a stretch the others count their frames over."""
        if not self.proc:
            return
        self.proc.stdin.write(b"mark\n")
        await self.proc.stdin.drain()

    async def rates(self):
        """The least and mean frames a second of the others over the stretch just ended."""
        if not self.proc:
            return []
        return [float(v) for v in (await asyncio.wait_for(self.proc.stdout.readline(), 30)).split()]

    async def __aexit__(self, *exc):
        if self.proc:
            self.proc.stdin.close()
            await self.proc.wait()


async def feed(stdin, stop):
    k = 0
    start = time.perf_counter()
    while not stop.is_set():
        k += 1
        stdin.write(line(k))
        await stdin.drain()
        await asyncio.sleep(max(0.0, start + k / LINES_PER_SECOND - time.perf_counter()))


async def cpu_round(view, url, n):
    async with Others(url, n - 1) as others:
        clients, tasks = await connect(url, 1)
        await asyncio.sleep(WARM_UP_S)
        await others.mark()
        cpu0, t0 = cpu_seconds(view.pid), time.perf_counter()
        await asyncio.sleep(MEASURE_S)
        cpu1, t1 = cpu_seconds(view.pid), time.perf_counter()
        await others.mark()
        mine = sum(t0 <= f < t1 for f in clients[0].frames) / (t1 - t0)
        theirs = await others.rates()
        await disconnect(tasks)
    least = min([mine] + theirs[:1])
    mean = (mine + theirs[1] * (n - 1)) / n if theirs else mine
    return (cpu1 - cpu0) / (t1 - t0), least, mean


# Two lines the stream never sends, each changing every bar the other shows.
PROBES = [(",".join(["25"] * BARS) + "\n").encode(), (",".join(["75"] * BARS) + "\n").encode()]


async def latencies(view, url, n):
    async with Others(url, n - 1):
        clients, tasks = await connect(url, 1)
        probe = clients[0]
        await asyncio.sleep(WARM_UP_S)
        found = []
        for _ in range(SAMPLES):
            await asyncio.sleep(random.uniform(0, 0.25))
            probe.arrived.clear()
            PROBES.reverse()
            view.stdin.write(PROBES[0])
            await view.stdin.drain()
            sent = time.perf_counter()
            await asyncio.wait_for(probe.arrived.wait(), 10)
            found.append((probe.frames[-1] - sent) * 1000)
        await disconnect(tasks)
    return found


def p99(values):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(0.99 * len(ordered)))]


async def main(view_path):
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", TOLVAR_MUTE="1")
    view = await asyncio.create_subprocess_exec(
        view_path, "--serve", "0", "--max-fps", str(FPS), "--full-scale", "100", "--stale", "600", "-",
        stdin=asyncio.subprocess.PIPE, stderr=asyncio.subprocess.PIPE, env=env)
    try:
        port = None
        while port is None:
            text = (await asyncio.wait_for(view.stderr.readline(), 30)).decode()
            if not text:
                sys.exit("tolvar-view ended before it served")
            m = re.search(r"serving http://127\.0\.0\.1:(\d+)/", text)
            port = m and int(m.group(1))
        url = f"ws://127.0.0.1:{port}/socket"
        # Standard error is read on, so that the view never blocks on it.
        drain = asyncio.create_task(view.stderr.read())

        stop = asyncio.Event()
        feeder = asyncio.create_task(feed(view.stdin, stop))
        cpu = {1: [], 50: []}
        for _ in range(ROUNDS):
            for n in (1, 50):
                cpu[n].append(await cpu_round(view, url, n))
        stop.set()
        await feeder

        lat = {n: await latencies(view, url, n) for n in (1, 50)}
        drain.cancel()
    finally:
        if view.returncode is None:
            view.kill()
            await view.wait()

    def per_second(n):
        return sum(r[0] for r in cpu[n]) / len(cpu[n])

    print(f"tolvar-view web view, --max-fps {FPS}, {BARS} bars, {LINES_PER_SECOND} lines/s on standard input; "
          f"{ROUNDS} rounds of {MEASURE_S:.0f} s each")
    print()
    print(f"| {'clients':>7} | {'view CPU (s/s)':>14} | {'frames/s per client (least, mean)':>34} |")
    print(f"|{'-' * 8}:|{'-' * 15}:|{'-' * 35}:|")
    for n in (1, 50):
        least = min(r[1] for r in cpu[n])
        mean = statistics.mean(r[2] for r in cpu[n])
        print(f"| {n:>7} | {per_second(n):>14.3f} | {f'{least:.1f}, {mean:.1f}':>34} |")
    print()
    print(f"| {'new value to frame (ms)':<28} | {'median':>7} | {'p99':>7} | {'max':>7} |")
    print(f"|{'-' * 30}|{'-' * 8}:|{'-' * 8}:|{'-' * 8}:|")
    for n in (1, 50):
        v = lat[n]
        print(f"| {f'{n} client(s), {len(v)} samples':<28} | {statistics.median(v):>7.1f} | {p99(v):>7.1f} | "
              f"{max(v):>7.1f} |")
    print()

    ratio = per_second(50) / per_second(1)
    checks = [("view CPU, 50 clients / 1 client", f"<= {CPU_TARGET}", ratio, ratio <= CPU_TARGET)]
    for n in (1, 50):
        checks.append((f"p99 new value to frame, {n} client(s) (ms)", f"<= {LATENCY_TARGET_MS:.0f}", p99(lat[n]),
                       p99(lat[n]) <= LATENCY_TARGET_MS))
    print(f"| {'target':<44} | {'wanted':>7} | {'got':>7} |")
    print(f"|{'-' * 46}|{'-' * 9}|{'-' * 8}:|")
    for label, wanted, got, ok in checks:
        print(f"| {label:<44} | {wanted:>7} | {got:>6.2f}{' ' if ok else '!'} |")
    missed = [label for label, _, _, ok in checks if not ok]
    print()
    print("all targets met" if not missed else "missed (marked !): " + ", ".join(missed))
    return 1 if missed else 0


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "--readers":
        asyncio.run(readers(sys.argv[2], int(sys.argv[3])))
    elif len(sys.argv) == 2:
        sys.exit(asyncio.run(main(sys.argv[1])))
    else:
        sys.exit(__doc__)
