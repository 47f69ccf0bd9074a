#!/usr/bin/env python3
"""Runs every shell example of README.md and docs/*.md as a reader would.

Usage: run_examples.py SOURCE_DIR BUILD_DIR [NAME_FILTER]

Each fenced block marked ```sh is one example, run twice: as a script
(bash -e) and as typed into a shell (an interactive bash -e on a terminal of
its own, made by script(1), where a job put in the background that reads
the terminal is stopped), from a folder that stands for the project's folder (each entry of SOURCE_DIR
linked into it, docs/ copied, build/ standing for BUILD_DIR), with a HOME
of its own. An HTML comment on the line before a block,

    <!-- example not run: REASON -->

leaves it out; the reason is printed.

Every example runs in namespaces of its own: a network with nothing but the
loopback, where a Mosquitto broker this check starts listens on
127.0.0.1:1883 (the port the examples name, free there by construction, and
never the machine's own broker), a /tmp of its own, and a process tree that
ends with it, so that nothing an example started outlives it.

tolvar-view opens a window and runs until it is closed; here it runs on Qt's
offscreen platform, and build/apps/tolvar-view/tolvar-view stands for a small
script that runs the real program with --exit-after 1 --timeout 60 --trace:
it ends after its first picture with data, exit status 0, or fails after a
minute without one. An example passes when its script exits 0, every
tolvar-view of it ended by itself with status 0 within the bound, and each
drew a picture of the source's data (its trace has an update).
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

# How long an example may take, its tolvar-views included.
EXAMPLE_SECONDS = 150
NOT_RUN = re.compile(r"^<!--\s*example not run:\s*(.+?)\s*-->\s*$")

VIEW_WRAPPER = r"""#!/bin/bash
# tolvar-view as the examples check runs it: it ends after its first picture.
log=$TOLVAR_EXAMPLE_LOG/view-$$
echo "$*" > "$log.args"
"$TOLVAR_REAL_VIEW" --exit-after 1 --timeout 60 --trace "$@" > "$log.trace"
rc=$?
echo $rc > "$log.rc"
exit $rc
"""

# Runs as process 1 of the example's namespaces; when it ends, so does
# every process the example left.
INSIDE = r"""
set -u
ip link set lo up
if [ "$TOLVAR_PRIVATE_TMP" = 1 ]; then mount -t tmpfs tmpfs /tmp; fi
mkdir -p /tmp
mosquitto -c "$TOLVAR_EXAMPLE_DIR/mosquitto.conf" > "$TOLVAR_EXAMPLE_LOG/mosquitto.log" 2>&1 &
for _ in $(seq 100); do
  (echo > /dev/tcp/127.0.0.1/1883) 2>/dev/null && break
  sleep 0.1
done
cd "$TOLVAR_EXAMPLE_FARM"
if [ "$TOLVAR_EXAMPLE_SHELL" = 1 ]; then
  run=(script -qefc "bash --norc --noprofile -e -i $TOLVAR_EXAMPLE_DIR/example.sh" /dev/null)
else
  run=(bash -e "$TOLVAR_EXAMPLE_DIR/example.sh")
fi
HOME=$TOLVAR_EXAMPLE_HOME QT_QPA_PLATFORM=offscreen TOLVAR_MUTE=1 \
  timeout --kill-after 5 "$TOLVAR_EXAMPLE_SECONDS" "${run[@]}" \
  > "$TOLVAR_EXAMPLE_LOG/example.out" 2>&1 < /dev/null
echo $? > "$TOLVAR_EXAMPLE_LOG/example.rc"
# The views it left running in the background end by themselves.
for _ in $(seq $((TOLVAR_EXAMPLE_SECONDS * 10))); do
  left=0
  for args in "$TOLVAR_EXAMPLE_LOG"/view-*.args; do
    [ -e "$args" ] || continue
    [ -e "${args%.args}.rc" ] || left=1
  done
  [ $left = 0 ] && break
  sleep 0.1
done
"""


def examples(source):
    """(file, line, text, reason not to run or None) of every sh block."""
    files = [os.path.join(source, "README.md")] + sorted(
        os.path.join(source, "docs", f) for f in os.listdir(os.path.join(source, "docs")) if f.endswith(".md"))
    found = []
    for path in files:
        lines = open(path, encoding="utf-8").read().split("\n")
        i = 0
        while i < len(lines):
            fence = re.match(r"^```(\S*)\s*$", lines[i])
            if not fence:
                i += 1
                continue
            end = i + 1
            while end < len(lines) and not lines[end].startswith("```"):
                end += 1
            if fence.group(1) == "sh":
                before = NOT_RUN.match(lines[i - 1]) if i > 0 else None
                found.append((os.path.relpath(path, source), i + 1, "\n".join(lines[i + 1:end]) + "\n",
                              before.group(1) if before else None))
            i = end + 1
    return found


def make_farm(source, build, farm):
    """The project's folder as the examples see it."""
    os.makedirs(farm)
    for entry in os.listdir(source):
        if entry in ("build", ".git"):
            continue
        if entry == "docs":
            shutil.copytree(os.path.join(source, entry), os.path.join(farm, entry))
        else:
            os.symlink(os.path.join(source, entry), os.path.join(farm, entry))
    # build/ links everything of the build tree but the view, which is the
    # wrapper above.
    view_dir = os.path.join(farm, "build", "apps", "tolvar-view")
    os.makedirs(view_dir)
    for here, there in ((os.path.join(farm, "build"), build),
                        (os.path.join(farm, "build", "apps"), os.path.join(build, "apps")),
                        (view_dir, os.path.join(build, "apps", "tolvar-view"))):
        for entry in os.listdir(there):
            if not os.path.exists(os.path.join(here, entry)) and not (here == view_dir and entry == "tolvar-view"):
                os.symlink(os.path.join(there, entry), os.path.join(here, entry))
    wrapper = os.path.join(view_dir, "tolvar-view")
    with open(wrapper, "w") as f:
        f.write(VIEW_WRAPPER)
    os.chmod(wrapper, 0o755)


def under(path, folder):
    return os.path.realpath(path).startswith(os.path.realpath(folder).rstrip("/") + "/")


def run_one(work, source, build, index, text, shell):
    """Runs one example, as a script or in a shell; gives a list of what went
    wrong (empty: it passed)."""
    folder = os.path.join(work, "example-%d-%s" % (index, "shell" if shell else "script"))
    log = os.path.join(folder, "log")
    home = os.path.join(folder, "home")
    farm = os.path.join(folder, "project")
    for d in (log, home):
        os.makedirs(d)
    make_farm(source, build, farm)
    with open(os.path.join(folder, "example.sh"), "w") as f:
        f.write(text)
    with open(os.path.join(folder, "mosquitto.conf"), "w") as f:
        f.write("listener 1883 127.0.0.1\nallow_anonymous true\npersistence false\n")
    # A /tmp of the example's own, unless this check's own files lie there.
    private_tmp = not any(under(p, "/tmp") for p in (work, source, build))
    env = dict(os.environ, TOLVAR_EXAMPLE_DIR=folder, TOLVAR_EXAMPLE_LOG=log, TOLVAR_EXAMPLE_HOME=home,
               TOLVAR_EXAMPLE_FARM=farm, TOLVAR_EXAMPLE_SECONDS=str(EXAMPLE_SECONDS),
               TOLVAR_PRIVATE_TMP="1" if private_tmp else "0", TOLVAR_EXAMPLE_SHELL="1" if shell else "0",
               TOLVAR_REAL_VIEW=os.path.join(build, "apps", "tolvar-view", "tolvar-view"))
    for name in ("DISPLAY", "WAYLAND_DISPLAY", "LC_ALL", "LC_MESSAGES"):
        env.pop(name, None)
    command = ["unshare", "--net", "--mount", "--pid", "--fork", "--kill-child", "--mount-proc"]
    if os.geteuid() != 0:
        command.append("--map-root-user")
    ns = subprocess.run(command + ["bash", "-c", INSIDE], env=env, timeout=3 * EXAMPLE_SECONDS,
                        stderr=subprocess.PIPE, text=True, errors="replace")

    faults = []
    rc_file = os.path.join(log, "example.rc")
    if not os.path.exists(rc_file):
        return ["its namespaces could not be made (%s): this check needs root or unprivileged user namespaces, "
                "and iproute2's ip" % (ns.stderr.strip() or "exit status %d" % ns.returncode)]
    rc = open(rc_file).read().strip() if os.path.exists(rc_file) else "none"
    out = open(os.path.join(log, "example.out"), errors="replace").read() if os.path.exists(
        os.path.join(log, "example.out")) else ""
    if rc != "0":
        faults.append("the script exited %s" % ("after the time allowed" if rc in ("124", "137") else rc))
    views = sorted(f[:-len(".args")] for f in os.listdir(log) if f.endswith(".args"))
    for view in views:
        path = os.path.join(log, view)
        args = open(path + ".args").read().strip()
        if not os.path.exists(path + ".rc"):
            faults.append("tolvar-view %s did not end" % args)
            continue
        view_rc = open(path + ".rc").read().strip()
        traces = []
        for line in open(path + ".trace", errors="replace"):
            try:
                traces.append(json.loads(line))
            except ValueError:
                pass
        if view_rc != "0":
            faults.append("tolvar-view %s exited %s" % (args, view_rc))
        elif not any(t.get("update", 0) >= 1 for t in traces):
            faults.append("tolvar-view %s showed no data" % args)
    if faults and out:
        faults.append("its output:\n    " + out.strip().replace("\n", "\n    "))
    return faults


def main():
    source, build = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    wanted = sys.argv[3] if len(sys.argv) > 3 else ""
    failed = 0
    ran = 0
    parent = os.environ.get("TOLVAR_EXAMPLES_WORK")
    if parent:
        os.makedirs(parent, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix="tolvar-examples-", dir=parent) as work:
        for index, (path, line, text, reason) in enumerate(examples(source)):
            where = "%s:%d" % (path, line)
            if wanted and wanted not in where:
                continue
            if reason:
                print("%s: not run: %s" % (where, reason))
                continue
            ran += 1
            faults = []
            for shell in (False, True):
                faults += ["%s: %s" % ("in a shell" if shell else "as a script", f)
                           for f in run_one(work, source, build, index, text, shell)]
            if faults:
                failed += 1
                print("%s: FAILED\n  %s\n  the example:\n    %s" % (
                    where, "\n  ".join(faults), text.strip().replace("\n", "\n    ")))
            else:
                print("%s: ok, as a script and in a shell" % where)
            sys.stdout.flush()
    print("%d examples run, %d failed" % (ran, failed))
    return 1 if failed or not ran else 0


if __name__ == "__main__":
    sys.exit(main())
