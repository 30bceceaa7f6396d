#!/usr/bin/env python3
"""tst_scripts_endings.py <source dir>

The figure scripts/test prints at the end of a run of how long each quilm took from its "App
termination cleanup complete" line to the end of its process (scripts/quilm-endings, over what the
test driver recorded beside the logs of each pass): the count, median, 90th percentile and worst of
every pass and second try, and how many took longer than half a second, named, each with the
driver's account of what was left of it when it has one (quilm-slow-endings.txt beside the endings
it was recorded with); a line it cannot read is said and left out; a run that recorded none says so."""
import os
import subprocess
import sys
import tempfile

SOURCE = sys.argv[1]
ENDINGS = os.path.join(SOURCE, "scripts", "quilm-endings")
faults = []


def write(path, lines):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write("".join(line + "\n" for line in lines))


def summed(*places):
    done = subprocess.run([ENDINGS, *places], capture_output=True, text=True, timeout=60)
    if done.returncode != 0:
        faults.append(f"quilm-endings ended with {done.returncode}: {done.stderr.strip()}")
    return done.stdout, done.stderr


def main():
    with tempfile.TemporaryDirectory() as work:
        logs, pipewire = os.path.join(work, "test-logs"), os.path.join(work, "test-logs-pipewire")
        # ten endings over both passes and a second try, unsorted; one line that is no ending
        write(os.path.join(logs, "quilm-endings.tsv"), [
            "0.300\ttst_app_launch-windowOpensWithSizeAndTitle\t101", "0.050\ttst_app_ready-quitAsSoonAsShown\t102",
            "11.020\ttst_importdialog_window-ownDialogByKeyboard\t103", "0.450\ttst_app_launch-russianInterface\t104"])
        write(os.path.join(logs, "second-try", "quilm-endings.tsv"), [
            "0.700\ttst_knowledgescreen-modelDownloadInTheStatusBar\t105", "0.100\ttst_knowledgescreen-modelDownloadInTheStatusBar\t106"])
        write(os.path.join(pipewire, "quilm-endings.tsv"), [
            "0.200\ttst_app_audioserver-sheetFollowsAMicrophone\t107", "1.200\ttst_app_calendar-eventsListed\t108",
            "garbled", "0.480\ttst_app_dictation-shortcutsTyped\t109", "0.400\ttst_app_recording-pauseAnswers\t110"])
        # what the driver found left of two of them (one under half a second), and of a pid that
        # ended in time in another folder
        slow = {103: ["  task 103 (quilm) Z wchan 0 tracer 0", "  task 117 (QXcbEventQueue) Z wchan 0 tracer 99"],
                101: ["  task 101 (quilm) S wchan do_nanosleep tracer 0"],
                105: ["  task 105 (quilm) D wchan io_schedule tracer 0", "      [<0>] io_schedule+0x46/0x70"]}
        with open(os.path.join(logs, "quilm-slow-endings.txt"), "w", encoding="utf-8") as f:
            for pid, lines in slow.items():
                f.write(f'quilm (pid {pid}) still there 0.5 s after "Process ends (": t\n' + "".join(line + "\n" for line in lines) + "\n")
        out, err = summed(logs, pipewire)
        expected = ('From "cleanup complete" to the end of quilm (10 normal endings): median 0.425 s, p90 1.200 s, '
                    'worst 11.020 s (tst_importdialog_window-ownDialogByKeyboard, pid 103); 3 over 0.5 s')
        lines = out.splitlines()
        if not lines or lines[0] != expected:
            faults.append(f"ten endings summed up as {out!r}, not {expected!r}")
        named = [line.split()[0] + " " + line.split()[2] for line in lines[1:] if not line.startswith("      ")]
        if named != ["11.020 tst_importdialog_window-ownDialogByKeyboard", "1.200 tst_app_calendar-eventsListed",
                     "0.700 tst_knowledgescreen-modelDownloadInTheStatusBar"]:
            faults.append(f"the endings over half a second are listed as {lines[1:]}")
        # the block of pid 103 under its ending, whole; none of the others'
        described = ["  11.020 s  tst_importdialog_window-ownDialogByKeyboard (pid 103)",
                     '      quilm (pid 103) still there 0.5 s after "Process ends (": t'] + ["      " + line for line in slow[103]]
        if lines[1:1 + len(described)] != described or "pid 101)" in out or "io_schedule" in out:
            faults.append(f"the driver's accounts are shown as {lines[1:]}")
        if "not an ending: garbled" not in err:
            faults.append(f"a line that is no ending is not said: {err!r}")

        # an odd count has its middle ending as median
        write(os.path.join(pipewire, "quilm-endings.tsv"), ["0.010\tt-a\t1"])
        out, _ = summed(os.path.join(logs, "second-try"), pipewire)
        three = ('From "cleanup complete" to the end of quilm (3 normal endings): median 0.100 s, p90 0.700 s, '
                 'worst 0.700 s (tst_knowledgescreen-modelDownloadInTheStatusBar, pid 105); 1 over 0.5 s')
        if not out.startswith(three + "\n"):
            faults.append(f"three endings summed up as {out!r}")

    with tempfile.TemporaryDirectory() as work:
        out, _ = summed(os.path.join(work, "test-logs"), os.path.join(work, "test-logs-pipewire"))
        if out.strip() != 'From "cleanup complete" to the end of quilm: no ending recorded':
            faults.append(f"a run without endings says {out!r}")

    for fault in faults:
        print("FAIL:", fault)
    print("PASS" if not faults else f"{len(faults)} failed")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
