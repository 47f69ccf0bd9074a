#!/usr/bin/env python3
"""tolvar-view on OPC UA: the CPU that the view and its bridge take for 1,000
monitored items changing at 10 Hz, against a bare node-opcua client script
subscribing the same items, in one run against one server started here on a
free 127.0.0.1 port. Both sides run at once and are measured over the same
window once their changes flow; the figure is the ratio (at most 2 is the
target).

Usage: opcua-bench.py TOLVAR_VIEW [SECONDS]"""
import json
import os
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
TARGET = 2  # the view and its bridge against the bare client, CPU
MODULES = os.path.join(ROOT, "apps/tolvar-view/sources/opcua/bridge/node_modules")
SERVER = os.path.join(ROOT, "tests/view/sources/opcua/opcua_server.js")
ITEMS = 1000
# The view and its bridge together at most this many times the bare client.
TARGET = 2
TICK = os.sysconf("SC_CLK_TCK")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def cpu_seconds(pid):
    """User and system time of one process so far."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK


def children(pid):
    found = []
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/children") as f:
                found += [int(c) for c in f.read().split()]
        except OSError:
            pass
    return found


def wait_for(pred, seconds, what):
    deadline = time.monotonic() + seconds
    while not pred():
        if time.monotonic() > deadline:
            sys.exit(f"opcua-bench: {what} did not happen within {seconds} s")
        time.sleep(0.2)


def measure(pids, seconds):
    """CPU seconds of each process over the window."""
    before = [cpu_seconds(p) for p in pids]
    time.sleep(seconds)
    return [cpu_seconds(p) - b for p, b in zip(pids, before)]


def main():
    view = sys.argv[1]
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 20
    port = free_port()
    endpoint = f"opc.tcp://127.0.0.1:{port}"
    env = dict(os.environ, NODE_PATH=MODULES, QT_QPA_PLATFORM="offscreen")
    with tempfile.TemporaryDirectory() as tmp:
        env["OPCUA_TEST_SERVER"] = json.dumps({"port": port, "pki": os.path.join(tmp, "pki"),
                                               "security": "none", "bench": ITEMS})
        env["XDG_CONFIG_HOME"] = os.path.join(tmp, "config")
        server = subprocess.Popen(["node", SERVER], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        try:
            for line in server.stdout:
                if line.strip() == b"ready":
                    break
            else:
                sys.exit("opcua-bench: the server did not start")
            bare = subprocess.Popen(["node", os.path.join(HERE, "opcua_bare_client.js"), endpoint, str(ITEMS)],
                                    env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
            for line in bare.stdout:
                if line.strip() == b"receiving":
                    break
            else:
                sys.exit("opcua-bench: the bare client received nothing")
            nodes = ",".join(f"ns=1;s=Bench/{i}" for i in range(ITEMS)).replace("/", "%2F")
            locator = f"{endpoint}?nodes={nodes}&interval=100&security=none"
            viewer = subprocess.Popen([view, "--max-fps", "10", "--full-scale", "100", "--trace", locator],
                                      env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            # A redraw with every bar a value: the changes flow.
            def full():
                t = json.loads(viewer.stdout.readline() or b"{}")
                return t.get("normal", 0) + t.get("warning", 0) + t.get("alarm", 0) == ITEMS
            wait_for(full, 120, "a redraw with every bar a value")
            bridge = children(viewer.pid)
            time.sleep(2)
            # The trace is read on, so that the view never waits on its pipe.
            reader = subprocess.Popen(["cat"], stdin=viewer.stdout, stdout=subprocess.DEVNULL)
            # Both sides over the same window: what else the machine does weighs on both alike.
            bare_cpu, view_only, *bridges = measure([bare.pid, viewer.pid] + bridge, seconds)
            bridge_cpu = sum(bridges)
            view_cpu = view_only + bridge_cpu
            bare.stdin.close()
            bare.wait()
            viewer.terminate()
            viewer.wait()
            reader.wait()
        finally:
            server.terminate()
            server.wait()
    print(f"OPC UA, {ITEMS} items at 10 Hz over {seconds:.0f} s: bare node-opcua client {bare_cpu:.2f} s CPU, "
          f"tolvar-view + bridge {view_cpu:.2f} s CPU (the view {view_only:.2f} s, its bridge {bridge_cpu:.2f} s): "
          f"ratio {view_cpu / bare_cpu:.2f} (target at most {TARGET:g}) {'ok' if view_cpu <= TARGET * bare_cpu else 'OVER'}")
    return 0 if view_cpu <= TARGET * bare_cpu else 1


if __name__ == "__main__":
    sys.exit(main())
