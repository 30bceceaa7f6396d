#!/usr/bin/env python3
"""tst_scripts_setup.py <source dir>

The logs of scripts/setup's steps (build/setup-logs/<step>.log) as a later run leaves them: a step
with nothing left to do (the part cached, every package present) keeps the log of the run that did
its work instead of emptying it; a step that prints replaces it; in a fresh build folder a step with
nothing to do says where its output went. The real script runs against a cache in which every part
is complete, with stand-ins for dpkg-query, apt-get and sudo in front of the system's (a package is
"missing" when named in QUILM_FAKE_MISSING), so nothing is installed, fetched or built."""
import os
import subprocess
import sys
import tempfile

SOURCE = sys.argv[1]
SETUP = os.path.join(SOURCE, "scripts", "setup")
faults = []

FAKE_DPKG_QUERY = """#!/bin/sh
# every package asked for is installed, but those of QUILM_FAKE_MISSING
for arg in "$@"; do
    case "$arg" in -*) continue ;; esac
    case " $QUILM_FAKE_MISSING " in *" $arg "*) continue ;; esac
    echo "$arg install ok installed"
done
"""
FAKE_APT_GET = """#!/bin/sh
echo "apt-get $*"
"""
FAKE_SUDO = """#!/bin/sh
exec "$@"
"""
FAKE_NPM = """#!/bin/sh
echo "npm was not to be called: $*" >&2
exit 1
"""


def complete_cache(cache):
    """Marks every part of the cache complete, as a finished set-up leaves it."""
    script = ('ROOT="$1"; . "$ROOT/scripts/common.sh"; echo "$QUILM_WHISPER_PREFIX"; echo "$QUILM_LLAMA_PREFIX"; '
              'grep -v -E "^(#|$)" "$ROOT/third_party/sources.lock" | while read -r spec _; do npm_source_dir "$spec"; done')
    out = subprocess.run(["bash", "-c", script, "bash", SOURCE], env=dict(os.environ, QUILM_CACHE_DIR=cache),
                         capture_output=True, text=True, check=True).stdout
    for folder in out.split():
        os.makedirs(folder, exist_ok=True)
        open(os.path.join(folder, ".complete"), "w").close()


def run_setup(work, build, missing=""):
    env = dict(os.environ, PATH=os.path.join(work, "bin") + ":" + os.environ["PATH"], QUILM_CACHE_DIR=os.path.join(work, "cache"),
               QUILM_BUILD_DIR=build, QUILM_FAKE_MISSING=missing)
    env.pop("QUILM_PHASE_FILE", None)
    result = subprocess.run([SETUP], env=env, capture_output=True, text=True, timeout=300)
    if result.returncode != 0:
        faults.append(f"setup failed ({result.returncode}): {result.stdout.strip()} {result.stderr.strip()}")
    return result


def read(path):
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return None


def main():
    with tempfile.TemporaryDirectory() as work:
        bin_dir = os.path.join(work, "bin")
        os.makedirs(bin_dir)
        for name, text in (("dpkg-query", FAKE_DPKG_QUERY), ("apt-get", FAKE_APT_GET), ("sudo", FAKE_SUDO), ("npm", FAKE_NPM)):
            with open(os.path.join(bin_dir, name), "w") as f:
                f.write(text)
            os.chmod(os.path.join(bin_dir, name), 0o755)
        complete_cache(os.path.join(work, "cache"))
        build = os.path.join(work, "build")
        logs = os.path.join(build, "setup-logs")
        os.makedirs(logs)

        # The first run's logs, as the steps that did the work wrote them.
        first = {step: f"{step}: what the first run's {step} printed\n" for step in ("packages", "sources", "whisper.cpp", "llama.cpp")}
        for step, text in first.items():
            with open(os.path.join(logs, step + ".log"), "w") as f:
                f.write(text)

        # A later run with everything in place keeps them all.
        run_setup(work, build)
        for step, text in first.items():
            if read(os.path.join(logs, step + ".log")) != text:
                faults.append(f"a run with nothing to do for {step} changed its log to {read(os.path.join(logs, step + '.log'))!r}")

        # A step that does something replaces its log with what it printed.
        run_setup(work, build, missing="ninja-build")
        packages = read(os.path.join(logs, "packages.log")) or ""
        if "apt-get install" not in packages or "ninja-build" not in packages or first["packages"] in packages:
            faults.append(f"the packages step that installed a package left the log {packages!r}")
        if read(os.path.join(logs, "whisper.cpp.log")) != first["whisper.cpp"]:
            faults.append("a run that installed a package changed the log of whisper.cpp, which it did not build")

        # A fresh build folder whose parts another set-up made: each log says where the output went.
        fresh = os.path.join(work, "fresh")
        run_setup(work, fresh)
        for step in first:
            said = read(os.path.join(fresh, "setup-logs", step + ".log")) or ""
            if "nothing to do" not in said or "setup-logs/" not in said:
                faults.append(f"in a fresh build folder the log of {step} does not say where its output went: {said!r}")

    for fault in faults:
        print("FAIL:", fault)
    print("PASS" if not faults else f"{len(faults)} failed")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
