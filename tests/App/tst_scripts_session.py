#!/usr/bin/env python3
"""tst_scripts_session.py <source dir>

The headless session of the tests (scripts/session) against two faults of a desktop machine:
- its audio set-up fails (pactl load-module refused, as pipewire-pulse refused a module on a machine
  without PipeWire's modules): the session fails, and no process it started outlives it;
- no systemd-logind keeps seats (a container, a fresh root without systemd running), where
  WirePlumber's logind plugin fails: the PipeWire session still sets its default devices;
- a desktop portal is installed: the session's private bus starts the desktop's other services, but
  no portal, whose name the tests' stand-ins must take; what the services it starts print goes to
  the session's log, not to the terminal."""
import os
import shutil
import subprocess
import sys
import tempfile
import time
import uuid

SOURCE = sys.argv[1]
SESSION = os.path.join(SOURCE, "scripts", "session")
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


def main():
    for server in ("pulseaudio", "pipewire"):
        with tempfile.TemporaryDirectory() as work:
            failing_audio_setup(server, work)
    pipewire_without_seats()
    with tempfile.TemporaryDirectory() as work:
        portal_installed(work)
    for fault in faults:
        print("FAIL:", fault)
    print("PASS" if not faults else f"{len(faults)} failed")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
