#!/usr/bin/env python3
"""Runs qmllint over QML files and fails on any warning that the allow-list does not name.

Usage: qmllint_check.py --qmllint <qmllint> --import-dir <build dir> --source-dir <dir>
                        --allow <allow-list> [--pending <pending-list>] <file.qml>...

The allow-list holds lines "<file relative to the source dir>: <qmllint message> [<the text it
points at>]", each under a comment that says why the warning cannot be avoided. An entry covers
that warning anywhere in its file (line numbers move with every edit), so an unqualified access
to another name in the same file still fails. The pending list names warnings that are to be
fixed: an entry of it that matches nothing fails, so it only ever shrinks. An allow-list entry
that matches nothing is only reported: some of Qt 6.4's gaps come and go with how the build
tree's type information came out. Syntax errors and every warning qmllint counts as
one fail; its info messages (unused imports and the like) do not.
"""

import argparse
import json
import os
import subprocess
import sys


def read_allow_list(path):
    entries = {}
    with open(path, encoding="utf-8") as f:
        reason = None
        for number, raw in enumerate(f, 1):
            line = raw.strip()
            if not line:
                continue
            if line.startswith("#"):
                reason = line
                continue
            if ": " not in line:
                sys.exit(f"{path}:{number}: expected '<file>: <message> [<text>]', got: {line}")
            if reason is None:
                sys.exit(f"{path}:{number}: the entry needs a comment line above it saying why")
            entries[line] = number
            reason = None
    return entries


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--qmllint", required=True)
    parser.add_argument("--import-dir", required=True)
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--allow", required=True, action="append",
                        help="an allow-list file; may be given more than once")
    parser.add_argument("--pending", action="append", default=[],
                        help="a list of warnings to be fixed; each entry must still occur")
    parser.add_argument("files", nargs="+")
    args = parser.parse_args()

    allowed = {}
    origin = {}
    strict = set()
    for path in args.allow + args.pending:
        for key, number in read_allow_list(path).items():
            if path in args.pending:
                strict.add(key)
            allowed[key] = number
            origin[key] = path
    # Not --ignore-settings: Qt 6.4's qmllint then drops the -I import paths too.
    command = [args.qmllint, "--json", "-", "-I", args.import_dir] + args.files
    run = subprocess.run(command, capture_output=True, text=True)
    try:
        report = json.loads(run.stdout)
    except json.JSONDecodeError:
        sys.exit(f"qmllint gave no report (exit {run.returncode}):\n{run.stdout}{run.stderr}")

    used = set()
    findings = []
    for result in report.get("files", []):
        name = os.path.relpath(result["filename"], args.source_dir)
        with open(result["filename"], encoding="utf-8") as f:
            source = f.read()
        messages = [w for w in result.get("warnings", []) if w.get("type") != "info"]
        if not result.get("success", False) and not messages:
            messages = [{"line": 0, "column": 0, "message": "qmllint could not check this file"}]
        for w in messages:
            start = w.get("charOffset", 0)
            text = source[start:start + w.get("length", 0)] if w.get("length") else ""
            key = f"{name}: {w['message']} [{text}]"
            if key in allowed:
                used.add(key)
                continue
            findings.append(f"{name}:{w.get('line', 0)}:{w.get('column', 0)}: "
                            f"{w.get('type', 'warning')}: {w['message']} [{text}]")
    checked = len(report.get("files", []))
    if checked != len(args.files):
        findings.append(f"qmllint reported on {checked} of {len(args.files)} files")

    stale = sorted(set(allowed) - used)
    for key in stale:
        if key in strict:
            findings.append(f"{origin[key]}:{allowed[key]}: pending warning no longer occurs, remove it: {key}")
        else:
            print(f"note: {origin[key]}:{allowed[key]}: allowed warning did not occur in this build: {key}")

    if findings:
        print("\n".join(findings))
        print(f"\n{len(findings)} problem(s) in {len(args.files)} QML files")
        return 1
    print(f"{len(args.files)} QML files checked, {len(used)} allowed warning(s) still present")
    return 0


if __name__ == "__main__":
    sys.exit(main())
