#!/usr/bin/env python3
"""tst_scripts_session.py <source dir> [<program of tst_app_launch>]

The headless session of the tests (scripts/session) against two faults of a desktop machine:
- its audio set-up fails (pactl load-module refused, as pipewire-pulse refused a module on a machine
  without PipeWire's modules): the session fails, and no process it started outlives it;
- no systemd-logind keeps seats (a container, a fresh root without systemd running), where
  WirePlumber's logind plugin fails: the PipeWire session still sets its default devices;
- a desktop portal is installed: the session's private bus starts the desktop's other services, but
  no portal, whose name the tests' stand-ins must take; what the services it starts print goes to
  the session's log, not to the terminal.
And the start of a session test (scripts/session-test) as ctest gives it: the whole session runs on
the group of processors that ctest's resource allocation named (scripts/test-processors writes
the groups for machines of any size), and the test program learns when
ctest started it (its time limit counts from there). A test that runs out of its time (a function
of tst_app_launch that waits for nothing, given a short limit) ends before ctest's limit, its log
names the function (as scripts/test-failures lists it) and its logs stay: the audio server's and
quilm's; killed instead (as ctest kills, without a limit of its own), the listing still names the
function it was in from its log."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import uuid

SOURCE = sys.argv[1]
SESSION = os.path.join(SOURCE, "scripts", "session")
APP_LAUNCH = sys.argv[2] if len(sys.argv) > 2 else ""
faults = []


def processes_with(mark):
    """The processes whose environment holds the mark, as "pid command" lines."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/environ", "rb") as f:
                if mark.encode() not in f.read():
                    continue
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                command = f.read().replace(b"\0", b" ").decode(errors="replace").strip()
            with open(f"/proc/{pid}/stat") as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
        except OSError:
            continue
        if state != "Z":
            found.append(f"{pid} {command}")
    return found


def failing_audio_setup(server, work):
    """A pactl that refuses every module load, in front of the real one."""
    bin_dir = os.path.join(work, "bin")
    os.makedirs(bin_dir)
    real = shutil.which("pactl")
    fake = os.path.join(bin_dir, "pactl")
    with open(fake, "w") as f:
        f.write(f'#!/bin/sh\nif [ "$1" = load-module ]; then echo "Failure: Not supported" >&2; exit 1; fi\nexec {real} "$@"\n')
    os.chmod(fake, 0o755)
    mark = f"QUILM_SESSION_MARK={uuid.uuid4()}"
    env = dict(os.environ, PATH=bin_dir + ":" + os.environ["PATH"], QUILM_AUDIO_SERVER=server,
               QUILM_SERVER_LOGS=os.path.join(work, "session"), QUILM_SESSION_MARK=mark.split("=", 1)[1])
    result = subprocess.run([SESSION, "true"], env=env, capture_output=True, text=True, timeout=120)
    if result.returncode == 0:
        faults.append(f"{server}: the session ran its command although its audio set-up failed")
    # the servers are ended on the way out; give a loaded machine a moment to let them go
    deadline = time.monotonic() + 10
    left = processes_with(mark)
    while left and time.monotonic() < deadline:
        time.sleep(0.2)
        left = processes_with(mark)
    if left:
        faults.append(f"{server}: processes of the failed session still run:\n    " + "\n    ".join(left))
    kept = sorted(name for name in os.listdir(work) if name.startswith("session."))
    if not any(name.endswith(".log") and server.replace("audio", "") in name for name in kept):
        faults.append(f"{server}: the failed session kept no log of its audio server (kept: {kept})")
    for line in left:
        subprocess.run(["kill", line.split()[0]], capture_output=True)


def pipewire_without_seats():
    """The PipeWire session in a mount namespace where /run/systemd holds no seats."""
    hide = "[ ! -d /run/systemd ] || mount -t tmpfs quilm-no-seats /run/systemd; exec \"$0\" \"$@\""
    command = ["unshare", "--mount"] + (["--map-root-user"] if os.geteuid() != 0 else []) + \
        ["sh", "-c", hide, SESSION, "sh", "-c", "pactl get-default-sink; pactl get-default-source"]
    result = subprocess.run(command, env=dict(os.environ, QUILM_AUDIO_SERVER="pipewire"), capture_output=True, text=True, timeout=120)
    if result.returncode != 0 or result.stdout.split() != ["virt_speaker", "virt_mic"]:
        faults.append(f"PipeWire without logind's seats: status {result.returncode}, defaults {result.stdout.split()}: "
                      + " / ".join(result.stderr.strip().splitlines()[-3:]))


def portal_installed(work):
    """A desktop data folder with a portal and another service; the session runs with it."""
    services = os.path.join(work, "share", "dbus-1", "services")
    os.makedirs(services)
    said = os.path.join(work, "started")
    noise = "warning from a desktop service"
    for name in ("org.freedesktop.portal.Desktop", "org.freedesktop.impl.portal.desktop.gtk", "org.quilm.TestDesktopService"):
        with open(os.path.join(services, name + ".service"), "w") as f:
            f.write(f"[D-BUS Service]\nName={name}\nExec=/bin/sh -c 'echo {name} >>{said}; echo \"{noise}\" >&2; exit 1'\n")
    env = dict(os.environ, XDG_DATA_DIRS=os.path.join(work, "share") + ":/usr/share", QUILM_AUDIO_SERVER="pulseaudio")
    call = ("dbus-send --session --print-reply --dest={} /org/freedesktop/portal/desktop "
            "org.freedesktop.DBus.Peer.Ping >/dev/null 2>&1 || true")
    script = "; ".join(call.format(name) for name in ("org.freedesktop.portal.Desktop", "org.quilm.TestDesktopService")) + \
        "; dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus " \
        "org.freedesktop.DBus.ListActivatableNames"
    result = subprocess.run([SESSION, "sh", "-c", script], env=env, capture_output=True, text=True, timeout=120)
    if result.returncode != 0:
        faults.append(f"the session failed ({result.returncode}): {result.stderr.strip()}")
        return
    activatable = {line.split('"')[1] for line in result.stdout.splitlines() if line.strip().startswith("string ")}
    started = open(said).read().split() if os.path.exists(said) else []
    portals = sorted(name for name in activatable | set(started) if ".portal." in name)
    if portals:
        faults.append(f"the session's bus offers or started portals: {portals}")
    if "org.quilm.TestDesktopService" not in started:
        faults.append(f"the session's bus did not start the desktop's other service (started: {started})")
    if noise in result.stdout + result.stderr:
        faults.append(f"what a service started by the bus printed reached the session's output:\n{result.stderr}")


def session_test_on_its_processors(work):
    """session-test with the processors ctest allotted it: its command sees those alone."""
    allowed = sorted(os.sched_getaffinity(0))
    group = allowed[-1:] if len(allowed) < 3 else allowed[-2:]
    env = dict(os.environ, QUILM_TEST_LOG_DIR=work, QUILM_AUDIO_SERVER="pulseaudio", CTEST_RESOURCE_GROUP_COUNT="1",
               CTEST_RESOURCE_GROUP_0="processors",
               CTEST_RESOURCE_GROUP_0_PROCESSORS="id:g01_" + "_".join(map(str, group)) + ",slots:1")
    env.pop("QUILM_TEST_STARTED", None)
    script = 'grep Cpus_allowed_list /proc/self/status; echo "started $QUILM_TEST_STARTED"'
    before = int(time.time() * 1000)
    result = subprocess.run([os.path.join(SOURCE, "scripts", "session-test"), "tst_processors_check", "sh", "-c", script],
                            env=env, capture_output=True, text=True, timeout=120)
    after = int(time.time() * 1000)
    said = dict(line.split(None, 1) for line in result.stdout.splitlines() if line.strip())
    listed = said.get("Cpus_allowed_list:", "").strip()
    expected = ",".join(map(str, group)) if len(group) == 1 or group[1] != group[0] + 1 else f"{group[0]}-{group[1]}"
    if result.returncode != 0 or listed != expected:
        faults.append(f"a session test given processors {group} ran on {listed!r} (status {result.returncode}): "
                      + " / ".join(result.stderr.strip().splitlines()[-3:]))
    started = said.get("started", "").strip()
    if not started.isdigit() or not before <= int(started) <= after:
        faults.append(f"session-test told its program it started at {started!r}, not between {before} and {after}")


def processor_groups(work):
    """scripts/test-processors on machines of 1, 2, 3, 5 and 8 processors (as many of them as this one
    can stand for, through taskset): every processor in one group, groups of two and one of three
    when odd, the passes' ranks in opposite orders, and ctest hands the groups out."""
    allowed = sorted(os.sched_getaffinity(0))
    project = os.path.join(work, "project")
    os.makedirs(project)
    with open(os.path.join(project, "CMakeLists.txt"), "w") as f:
        f.write("cmake_minimum_required(VERSION 3.25)\nproject(p NONE)\nenable_testing()\n"
                "add_test(NAME t COMMAND sh -c \"echo \\\"given $CTEST_RESOURCE_GROUP_0_PROCESSORS\\\"\")\n"
                "set_tests_properties(t PROPERTIES RESOURCE_GROUPS processors:1)\n")
    build = os.path.join(work, "build")
    subprocess.run(["cmake", "-S", project, "-B", build], capture_output=True, check=True)
    for count in (1, 2, 3, 5, 8):
        if count > len(allowed):
            continue
        cpus = allowed[:count]
        specs = []
        for reverse in ("0", "1"):
            path = os.path.join(work, f"spec-{count}-{reverse}.json")
            result = subprocess.run(["taskset", "-c", ",".join(map(str, cpus)), os.path.join(SOURCE, "scripts", "test-processors"),
                                     path, reverse, "2"], capture_output=True, text=True)
            if result.returncode != 0:
                faults.append(f"{count} processors: test-processors failed: {result.stderr.strip()[-300:]}")
                break
            with open(path) as f:
                specs.append([(r["id"], r["slots"]) for r in json.load(f)["local"][0]["processors"]])
            given = subprocess.run(["ctest", "-V", "--resource-spec-file", path], cwd=build, capture_output=True, text=True).stdout
            if "given id:g" not in given:
                faults.append(f"{count} processors: ctest gave its test no group of its resource file {specs[-1]}")
        if len(specs) != 2:
            continue
        groups = [[int(c) for c in id.split("_")[1:]] for id, _ in specs[0]]
        sizes = sorted(len(g) for g in groups)
        expected = [count] if count < 4 else [2] * (count // 2 - 1) + [2 + count % 2]
        if sorted(c for g in groups for c in g) != cpus or sizes != expected or any(slots != 2 for _, slots in specs[0]):
            faults.append(f"{count} processors {cpus}: groups {specs[0]}")
        ranks = {tuple(id.split("_")[1:]): id.split("_")[0] for id, _ in specs[0]}
        reversed_ranks = {tuple(id.split("_")[1:]): id.split("_")[0] for id, _ in specs[1]}
        if len(groups) > 1 and sorted(ranks, key=ranks.get) != sorted(ranks, key=reversed_ranks.get, reverse=True):
            faults.append(f"{count} processors: the passes rank the groups {specs[0]} and {specs[1]}")


def out_of_time(work, limit):
    """tst_app_launch's function that waits for nothing, in a session of its own with a time limit of
    @p limit seconds (0: none, and ctest's kill is done here after 40 s); what scripts/test-failures
    says of its log."""
    logs, artifacts = os.path.join(work, "logs"), os.path.join(work, "artifacts")
    env = dict(os.environ, QUILM_TEST_LOG_DIR=logs, QUILM_ARTIFACTS_DIR=artifacts, QUILM_AUDIO_SERVER="pulseaudio",
               QUILM_OUT_OF_TIME_CHILD="1", QUILM_TEST_TIME_LIMIT=str(limit))
    for name in ("QUILM_TEST_STARTED", "QTEST_FUNCTION_TIMEOUT", "CTEST_RESOURCE_GROUP_COUNT"):
        env.pop(name, None)
    command = [os.path.join(SOURCE, "scripts", "session-test"), "tst_app_launch", APP_LAUNCH, "tst_app_launch",
               "aTestOutOfTimeNamesItsFunctionAndKeepsQuilmsLog"]
    test = subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, start_new_session=True)
    try:
        test.communicate(timeout=40 if limit == 0 else 180)
    except subprocess.TimeoutExpired:
        if limit != 0:
            faults.append(f"a test with a limit of {limit} s still ran after 180 s")
        os.killpg(test.pid, 9)
        test.communicate()
    listed = subprocess.run([os.path.join(SOURCE, "scripts", "test-failures"), os.path.join(logs, "tst_app_launch.txt")],
                            capture_output=True, text=True).stdout
    return test.returncode, listed, logs, artifacts


def time_out_named(work):
    function = "TstAppLaunch::aTestOutOfTimeNamesItsFunctionAndKeepsQuilmsLog()"
    status, listed, logs, artifacts = out_of_time(work, 30)
    if status == 0 or f"QFATAL : {function} The test ran out of its time: 30 s" not in listed:
        faults.append(f"a test out of its time ended with status {status}, listed as: {listed.strip()!r}")
    kept = os.listdir(logs) if os.path.isdir(logs) else []
    if "tst_app_launch.pulse.log" not in kept:
        faults.append(f"a test out of its time kept no log of its audio server (kept: {kept})")
    quilm = os.path.join(artifacts, "quilm-logs")
    if not os.path.isdir(quilm) or not os.listdir(quilm):
        faults.append("a test out of its time kept no log of the quilm it started")
    shutil.rmtree(logs, ignore_errors=True)
    shutil.rmtree(artifacts, ignore_errors=True)

    # killed in the function, which has said something by then or not (quilm has not started yet)
    status, listed, logs, artifacts = out_of_time(work, 0)
    if f"killed or crashed in {function}, whose last entry" not in listed \
            and "killed or crashed in the function after TstAppLaunch::initTestCase(), which ended" not in listed:
        faults.append(f"a test killed in {function} is listed as: {listed.strip()!r}")


def main():
    for server in ("pulseaudio", "pipewire"):
        with tempfile.TemporaryDirectory() as work:
            failing_audio_setup(server, work)
    pipewire_without_seats()
    with tempfile.TemporaryDirectory() as work:
        portal_installed(work)
    with tempfile.TemporaryDirectory() as work:
        session_test_on_its_processors(work)
    with tempfile.TemporaryDirectory() as work:
        processor_groups(work)
    if APP_LAUNCH:
        with tempfile.TemporaryDirectory() as work:
            time_out_named(work)
    else:
        faults.append("no program of tst_app_launch given: the time-out of a test is not checked")
    for fault in faults:
        print("FAIL:", fault)
    print("PASS" if not faults else f"{len(faults)} failed")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
