#!/usr/bin/env python3
"""tst_scripts_packages.py <source dir> <CMake's module folder> <build dir> <C++ compiler>
                          <generators' module folder> <program of the build>...

Every program that the project's scripts, its CMake files and CPack's DEB generator call comes from
a Debian package that set-up installs: one of third_party/apt-packages.txt (or, for what only the
tests run, apt-packages-tests.txt), a package those depend on, or one every Debian system has
(Essential or of priority "required"). A program missing there fails only on a fresh machine (as
`file` did: CPack's DEB generator needs it, and only lintian of the test packages brought it).

The scripts are read with shfmt's syntax tree; each command whose name is written out is checked,
after the wrappers that run another command (exec, env, sudo, xargs, phase <name>...). The programs
are looked up in the system's folders and their packages asked of dpkg. The CMake files name their
programs in find_program() and after COMMAND (gzip for the manual pages). The build's own tools
(compilers, linker, ninja, strip) come as arguments from the CMake configuration.

The same holds for the libraries the build links and the Python modules its generators import (a
fresh machine lacked the sanitizer runtimes of clang's Recommends, and PyYAML, which llama.cpp's
gguf-py imports): the libraries named on the link lines of the build's build.ninja, and those the
compiler adds itself, found by linking a small program the way each kind of target is linked (with
the linker's trace of the files it read; the fuzz targets link libFuzzer and the sanitizers); and
every module each of the project's Python programs imports (the build's generators, the tests),
with what those import in turn."""
import glob
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

USAGE = ("tst_scripts_packages.py <source dir> <CMake's module folder> <build dir> <C++ compiler> "
         "<Python module folder of the generators> <program of the build>...")
if len(sys.argv) < 6:
    sys.exit(USAGE)
SOURCE = sys.argv[1]
CMAKE_MODULES = sys.argv[2]
BUILD_DIR = sys.argv[3]
CXX = sys.argv[4]
# where a generator finds a third-party module of the build's own (llama.cpp's gguf-py, GGUF_PY)
PYTHON_PATH = [p for p in sys.argv[5].split(":") if p]
BUILD_PROGRAMS = [p for p in sys.argv[6:] if p]

# scripts/setup installs these itself when no npm is on PATH (a machine may carry its own Node.js)
SETUP_INSTALLS = {"nodejs", "npm"}
# What set-up cannot install itself: it installs through sudo when not run as root.
NEEDED_BEFORE = {"sudo"}
# Where a fresh Debian system has its programs (not what this machine added to PATH)
SYSTEM_PATH = "/usr/sbin:/usr/bin:/sbin:/bin"
# Commands that run the command after their options; the number is how many words they take first.
WRAPPERS = {"exec": 0, "env": 0, "sudo": 0, "nice": 0, "nohup": 0, "timeout": 1, "xargs": 0, "as_root": 0,
            "phase": 1, "dbus-run-session": 0, "unshare": 0}
# xargs's options that take a value in the next word
OPTION_VALUES = {"-n", "-P", "-L", "-d", "-s", "-E"}


def shell_builtins():
    out = subprocess.run(["bash", "-c", "compgen -b; compgen -k"], capture_output=True, text=True, check=True).stdout
    return set(out.split())


def literal(word):
    """The word's text when it is written out (no expansion in it), else None."""
    text = ""
    for part in word.get("Parts", []):
        kind = part.get("Type")
        if kind in ("Lit", "SglQuoted"):
            text += part.get("Value", "")
        elif kind == "DblQuoted" and all(p.get("Type") == "Lit" for p in part.get("Parts", [])):
            text += "".join(p.get("Value", "") for p in part.get("Parts", []))
        else:
            return None
    return text


def walk(node, calls, functions):
    if isinstance(node, dict):
        if node.get("Type") == "FuncDecl":
            functions.add(node["Name"]["Value"])
        if node.get("Type") == "CallExpr" and node.get("Args"):
            calls.append((node["Pos"]["Line"], [literal(w) for w in node["Args"]]))
        for value in node.values():
            walk(value, calls, functions)
    elif isinstance(node, list):
        for value in node:
            walk(value, calls, functions)


def called_programs(words):
    """The programs one command line runs: its first word, or the command a wrapper runs."""
    while words:
        name = words[0]
        if name is None:
            return []
        if name == "command" and len(words) > 1 and words[1] in ("-v", "-V"):
            return []  # a look-up, not a call: what is not there is done without
        if name in WRAPPERS:
            rest = words[1:]
            while rest and rest[0] is not None and (rest[0].startswith("-") or re.match(r"^[A-Za-z_][A-Za-z0-9_]*=", rest[0])):
                option = rest.pop(0)
                if name == "xargs" and option in OPTION_VALUES:
                    rest = rest[1:]
                if option == "--":
                    break
            return [name] + called_programs(rest[WRAPPERS[name]:])
        return [name]
    return []


def script_calls(path):
    with open(path, "rb") as f:
        parsed = subprocess.run(["shfmt", "--to-json"], stdin=f, capture_output=True, check=True).stdout
    calls, functions = [], set()
    walk(json.loads(parsed), calls, functions)
    return calls, functions


def cmake_commands(paths, targets):
    """The programs named outright after COMMAND (add_custom_command, execute_process...) in these
    CMake files, but for the project's own programs (targets), which CMake runs from the build."""
    found = set()
    for path in paths:
        with open(path, encoding="utf-8") as f:
            text = re.sub(r"#.*", "", f.read())
        for match in re.finditer(r"\bCOMMAND\s+\"?([A-Za-z][A-Za-z0-9_.+-]*)", text):
            if match.group(1) not in targets:
                found.add(match.group(1))
    return found


def cmake_targets(paths):
    found = set()
    for path in paths:
        with open(path, encoding="utf-8") as f:
            found.update(m.group(1) for m in re.finditer(r"add_executable\s*\(\s*([^\s)]+)", f.read()))
    return found


def cmake_programs(paths):
    """The first name of each find_program() in these CMake files."""
    found = set()
    for path in paths:
        with open(path, encoding="utf-8") as f:
            text = f.read()
        for match in re.finditer(r"find_program\s*\(\s*\S+\s+(?:NAMES\s+)?([^\s)]+)", text):
            name = match.group(1)
            if "$" not in name:
                found.add(name)
    return found


class Packages:
    """The installed packages, what each depends on, and which package holds a file."""

    def __init__(self):
        out = subprocess.run(["dpkg-query", "-W", "-f", "${Package}\t${Essential}\t${Priority}\t${Pre-Depends}\t${Depends}\t${Provides}\t${db:Status-Abbrev}\n"],
                             capture_output=True, text=True, check=True).stdout
        self.depends, self.providers, self.base = {}, {}, set()
        for line in out.splitlines():
            name, essential, priority, pre, depends, provides, status = line.split("\t")
            if not status.startswith("ii"):
                continue
            self.depends[name] = [group for group in (pre + "," + depends).split(",") if group.strip()]
            if essential == "yes" or priority == "required":
                self.base.add(name)
            for provided in provides.split(","):
                if provided.strip():
                    self.providers.setdefault(self.bare(provided), set()).add(name)

    @staticmethod
    def bare(relation):
        return re.sub(r"\(.*?\)|\[.*?\]|<.*?>", "", relation).strip().split(":")[0]

    def closure(self, names):
        """The packages apt installs for these (without recommendations): each relation's first choice."""
        seen, todo = set(), list(names)
        while todo:
            name = todo.pop()
            real = {name} if name in self.depends else self.providers.get(name, set())
            for package in real - seen:
                seen.add(package)
                for group in self.depends[package]:
                    todo.append(self.bare(group.split("|")[0]))
        return seen

    @staticmethod
    def candidates(program_path):
        """The names dpkg may know this file by: as given and resolved, under /usr or not."""
        names = [program_path, os.path.realpath(program_path)]
        return names + [p[4:] if p.startswith("/usr/") else "/usr" + p for p in names]

    @staticmethod
    def owners_of(paths):
        """For each path, the packages dpkg says hold it (one dpkg-query for all)."""
        result = subprocess.run(["dpkg-query", "-S"] + sorted(set(paths)), capture_output=True, text=True)
        owners = {}
        for line in result.stdout.splitlines():
            if line.startswith("diversion by") or ": " not in line:
                continue
            packages, path = line.split(": ", 1)
            owners.setdefault(path.strip(), set()).update(p.strip().split(":")[0] for p in packages.split(","))
        return owners


def system_file(path):
    """A file of the system (not the build's, the project's or the third-party cache's)."""
    return path.startswith(("/usr/", "/lib/", "/lib64/", "/bin/", "/sbin/", "/etc/"))


def ninja_words(value):
    """The words of a build.ninja variable, its escapes undone."""
    return shlex.split(re.sub(r"\$([ :$])", r"\1", value))


def link_statements(build_ninja):
    """(target file, rule, words of LINK_FLAGS and LINK_LIBRARIES) of each linked program or library."""
    links, current = [], None
    with open(build_ninja, encoding="utf-8") as f:
        for line in f:
            start = re.match(r"^build (.+?): ((?:C|CXX)_(?:EXECUTABLE|SHARED_LIBRARY|MODULE)_LINKER__\S+)", line)
            if start:
                current = [start.group(1).replace("$ ", " ").replace("$:", ":"), start.group(2), []]
                links.append(current)
            elif current and re.match(r"^  (LINK_FLAGS|LINK_LIBRARIES) = ", line):
                current[2].extend(ninja_words(line.split(" = ", 1)[1]))
            elif not line.startswith("  "):
                current = None
    return links


def link_kind(target):
    """What installs the packages a linked file needs: the application's set-up, or the tests' too."""
    return "tests" if target.split("/", 1)[0] in ("tests", "bench", "tools") else "app"


# Options that make the compiler itself add files to a link (runtimes, start files, a linker).
DRIVER_OPTION = re.compile(r"^(-fsanitize=|-fuse-ld=|-pthread$|-static|-rtlib=|--rtlib=|-stdlib=|-shared$)")


def search_dirs(compiler):
    out = subprocess.run([compiler, "-print-search-dirs"], capture_output=True, text=True).stdout
    for line in out.splitlines():
        if line.startswith("libraries: ="):
            return [os.path.normpath(d) for d in line.split("=", 1)[1].split(":") if d]
    return []


def linked_libraries(links, compiler):
    """The system's libraries on the link lines: {file: (kind, where)}; and the libraries named with
    -l that are found nowhere, as {name: where}."""
    found, missing = {}, {}
    dirs = search_dirs(compiler)
    for target, _, words in links:
        kind = link_kind(target)
        extra = [w[2:] for w in words if w.startswith("-L")]
        for word in words:
            path = None
            if word.startswith("/") and re.search(r"\.(so(\.[0-9.]+)?|a)$", word):
                path = word
            elif word.startswith("-l") and len(word) > 2:
                name = word[2:]
                choices = [os.path.join(d, f) for d in extra + dirs for f in (f"lib{name}.so", f"lib{name}.a")]
                path = next((c for c in choices if os.path.exists(c)), None)
                if not path:
                    missing.setdefault(word, f"linked into {target}")
                    continue
            if path and system_file(path) and (path not in found or kind == "app"):
                found[path] = (kind, f"linked into {target}")
    return found, missing


def fuzz_link_options():
    """The sanitizer options with which the project's CMake files link targets (the fuzz targets)."""
    options = set()
    for path in glob.glob(os.path.join(SOURCE, "**", "CMakeLists.txt"), recursive=True):
        with open(path, encoding="utf-8") as f:
            text = re.sub(r"#.*", "", f.read())
        for match in re.finditer(r"target_link_options\s*\(([^)]*)\)", text):
            flags = tuple(w for w in match.group(1).split() if w.startswith("-fsanitize="))
            if flags:
                options.add((flags, os.path.relpath(path, SOURCE)))
    return options


def traced_link(compiler, options):
    """The files a link with these options reads (the linker's trace), or an error text."""
    fuzzer = any("fuzzer" in o for o in options if o.startswith("-fsanitize="))
    with tempfile.TemporaryDirectory() as folder:
        source = os.path.join(folder, "probe.cpp")
        with open(source, "w") as f:
            f.write('extern "C" int LLVMFuzzerTestOneInput(const unsigned char *, unsigned long) { return 0; }\n'
                    if fuzzer else "int main() { return 0; }\n")
        command = [compiler, *options, "-fPIC", source, "-o", os.path.join(folder, "probe"), "-Wl,--trace"]
        result = subprocess.run(command, capture_output=True, text=True)
    if result.returncode != 0:
        return None, f"{' '.join(command[:-4] + ['...'])} cannot link: " + " / ".join(result.stderr.strip().splitlines()[-3:])
    files = set()
    for line in (result.stdout + result.stderr).splitlines():
        line = re.sub(r"\(.*\)$", "", line.strip())
        if line.startswith("/") and ": " not in line and os.path.exists(line):
            files.add(os.path.normpath(line))
    return files, None


def driver_libraries(links, compiler):
    """What the compiler adds to the links the build makes and to the fuzz targets' (found by linking a
    probe each such way): {file: (kind, where)}, and the ways that do not link, as errors."""
    ways = {}
    for target, rule, words in links:
        options = tuple(sorted({w for w in words if DRIVER_OPTION.match(w)} | ({"-shared"} if "_EXECUTABLE_" not in rule else set())))
        kind = link_kind(target)
        if (compiler, options) not in ways or kind == "app":
            ways[(compiler, options)] = (kind, f"the compiler's own libraries when linking {target}")
    clang = shutil.which("clang++", path=SYSTEM_PATH)
    for options, where in fuzz_link_options():
        ways[(clang or "clang++", options)] = ("tests", f"the compiler's own libraries for {' '.join(options)} ({where})")
    found, errors = {}, []
    for (program, options), (kind, where) in ways.items():
        files, error = traced_link(program, options)
        if error:
            errors.append(f"{where}: {error}")
            continue
        for path in files:
            if system_file(path) and (path not in found or kind == "app"):
                found[path] = (kind, where)
    return found, errors


def python_programs():
    """The project's Python programs: {path: kind}; those the application's CMake files run are the
    application's, the rest (generators of test models, tests) the tests'."""
    app_cmake = ""
    for path in [os.path.join(SOURCE, "CMakeLists.txt")] + glob.glob(os.path.join(SOURCE, "cmake", "*.cmake")) + \
            glob.glob(os.path.join(SOURCE, "Quilm", "**", "CMakeLists.txt"), recursive=True):
        with open(path, encoding="utf-8") as f:
            app_cmake += f.read()
    programs = {}
    for folder in ("tools", "tests", "bench", "scripts"):
        for path in glob.glob(os.path.join(SOURCE, folder, "**", "*.py"), recursive=True):
            programs[path] = "app" if os.path.basename(path) in app_cmake else "tests"
    return programs


def imported_modules(path):
    """The modules a Python file imports: [(module, optional)]; optional when the import sits in a
    try that handles ImportError (the program does without it)."""
    import ast
    with open(path, encoding="utf-8") as f:
        tree = ast.parse(f.read(), path)
    optional = set()
    for node in ast.walk(tree):
        if isinstance(node, ast.Try):
            handled = " ".join(ast.unparse(h.type) for h in node.handlers if h.type is not None)
            if "ImportError" in handled or "ModuleNotFoundError" in handled or any(h.type is None for h in node.handlers):
                for inner in node.body:
                    optional.update(id(n) for n in ast.walk(inner))
    modules = []
    for node in ast.walk(tree):
        if isinstance(node, ast.Import):
            modules += [(alias.name, id(node) in optional) for alias in node.names]
        elif isinstance(node, ast.ImportFrom) and node.level == 0 and node.module:
            modules.append((node.module, id(node) in optional))
            # "from package import module" imports a module too
            modules += [(f"{node.module}.{alias.name}", True) for alias in node.names]
    return modules


IMPORTER = """
import importlib, json, sys
# (what the interpreter loaded before the program's first line, a .pth file's module too, is not the program's)
before = set(sys.modules)
sys.path[0:0] = json.loads(sys.argv[1])
missing = {}
for name, optional in json.loads(sys.argv[2]):
    try:
        importlib.import_module(name)
    except ImportError as error:
        if not optional:
            missing[name] = str(error)
files = {name: module.__file__ for name, module in list(sys.modules.items())
         if name not in before and getattr(module, "__file__", None)}
print(json.dumps({"missing": missing, "files": files}))
"""


def python_module_files(programs):
    """Every file of the modules the programs import, with what those import: {file: (kind, where)};
    and the modules not found, as {program: {module: error}}."""
    found, missing = {}, {}
    for path, kind in sorted(programs.items()):
        program = os.path.relpath(path, SOURCE)
        result = subprocess.run([sys.executable, "-c", IMPORTER, json.dumps(PYTHON_PATH + [os.path.dirname(path)]),
                                 json.dumps(imported_modules(path))], capture_output=True, text=True, cwd=tempfile.gettempdir())
        if result.returncode != 0:
            missing[program] = {"(importing)": result.stderr.strip().splitlines()[-1:]}
            continue
        report = json.loads(result.stdout.strip().splitlines()[-1])
        if report["missing"]:
            missing[program] = report["missing"]
        for name, file in report["files"].items():
            file = os.path.realpath(file)
            if any(file.startswith(os.path.realpath(d) + "/") for d in PYTHON_PATH + [SOURCE]):
                continue  # the project's own and the build's third-party modules
            if file not in found or kind == "app":
                found[file] = (kind, f"module {name}, imported by {program}")
    return found, missing


def read_list(name):
    with open(os.path.join(SOURCE, "third_party", name), encoding="utf-8") as f:
        return {line.strip() for line in f if line.strip() and not line.lstrip().startswith("#")}


def main():
    builtins = shell_builtins()
    packages = Packages()
    app_list = read_list("apt-packages.txt")
    test_list = read_list("apt-packages-tests.txt")
    allowed = {
        "app": packages.closure(app_list | SETUP_INSTALLS) | packages.base,
        "tests": packages.closure(app_list | test_list | SETUP_INSTALLS) | packages.base,
    }
    # what scripts/run and scripts/package run (and what they source) installs only apt-packages.txt
    app_scripts = {"setup", "run", "package", "build", "common.sh", "phases.sh"}
    shell = re.compile(rb"^#!.*\b(ba)?sh\b")
    scripts = []
    for path in sorted(glob.glob(os.path.join(SOURCE, "scripts", "*"))) + [os.path.join(SOURCE, ".ci", "run"),
                                                                          os.path.join(SOURCE, "tests", "fuzz", "run-fuzzers")]:
        with open(path, "rb") as f:
            first = f.readline()
        if path.endswith(".sh") or shell.match(first):
            scripts.append(path)
    wanted = {}  # program -> (kind of list, where it is called)

    def want(program, kind, where):
        if program not in wanted or (kind == "app" and wanted[program][0] != "app"):
            wanted[program] = (kind, where)

    parsed = {path: script_calls(path) for path in scripts}
    functions = set().union(*(f for _, f in parsed.values()))
    for path, (calls, _) in parsed.items():
        kind = "app" if os.path.dirname(path).endswith("scripts") and os.path.basename(path) in app_scripts else "tests"
        for line, words in calls:
            for program in called_programs(words):
                if program in builtins or program in functions or program in NEEDED_BEFORE:
                    continue
                if "/" in program and not program.startswith("/"):
                    continue  # the project's own files
                want(program, kind, f"{os.path.relpath(path, SOURCE)}:{line}")
    # the build (CMake's find_program) and the Debian package (CPack's DEB generator, and strip for CPACK_STRIP_FILES)
    for program in cmake_programs([os.path.join(SOURCE, "CMakeLists.txt")] + glob.glob(os.path.join(SOURCE, "cmake", "*.cmake"))):
        want(program, "app", "CMake's find_program")
    for program in cmake_programs(glob.glob(os.path.join(SOURCE, "tests", "**", "CMakeLists.txt"), recursive=True)):
        want(program, "tests", "the tests' find_program")
    # programs the build runs by name (the app's CMake files; tools/, tests/ and bench/ only with the tests)
    app_cmake = [os.path.join(SOURCE, "CMakeLists.txt")] + glob.glob(os.path.join(SOURCE, "cmake", "*.cmake")) + \
        glob.glob(os.path.join(SOURCE, "Quilm", "**", "CMakeLists.txt"), recursive=True)
    test_cmake = [p for folder in ("tools", "tests", "bench")
                  for p in glob.glob(os.path.join(SOURCE, folder, "**", "CMakeLists.txt"), recursive=True)]
    targets = cmake_targets(app_cmake + test_cmake)
    app_commands = cmake_commands(app_cmake, targets)
    for program in app_commands:
        want(program, "app", "a COMMAND of the CMake files")
    for program in cmake_commands(test_cmake, targets) - app_commands:
        want(program, "tests", "a COMMAND of the tests' CMake files")
    cpack_deb = os.path.join(CMAKE_MODULES, "Internal", "CPack", "CPackDeb.cmake")
    deb_programs = cmake_programs([cpack_deb])
    if "file" not in deb_programs or "dpkg-shlibdeps" not in deb_programs:
        print(f"FAIL: {cpack_deb} no longer names file and dpkg-shlibdeps: {sorted(deb_programs)}")
        return 1
    for program in deb_programs:
        want(program, "app", "CPack's DEB generator")
    for program in BUILD_PROGRAMS:
        want(program, "app", "the build's tools")

    # what each checked thing is: (kind, where, its file or None when it is not installed here)
    checked = {}
    for program, (kind, where) in wanted.items():
        checked[program] = (kind, where, program if program.startswith("/") else shutil.which(program, path=SYSTEM_PATH))
    faults = []
    links = link_statements(os.path.join(BUILD_DIR, "build.ninja"))
    if not links:
        faults.append(f"{BUILD_DIR}/build.ninja links nothing: the build's libraries went unchecked")
    libraries, unfound = linked_libraries(links, CXX)
    added, errors = driver_libraries(links, CXX)
    modules, missing = python_module_files(python_programs())
    for found in (added, libraries, modules):
        for path, (kind, where) in found.items():
            if path not in checked or kind == "app":
                checked[path] = (kind, where, path)
    faults += [f"{name} ({where}): not installed here" for name, where in sorted(unfound.items())] + errors
    for program, names in sorted(missing.items()):
        faults += [f"module {name}, imported by {program}: not installed here ({error})" for name, error in sorted(names.items())]

    known = Packages.owners_of([name for _, _, path in checked.values() if path for name in Packages.candidates(path)])
    unlisted = {}  # (packages, kind) -> what came from them: one fault for each such package
    for name, (kind, where, path) in sorted(checked.items()):
        owners = set().union(*(known.get(n, set()) for n in Packages.candidates(path))) if path else set()
        if os.environ.get("QUILM_TRACE_PROGRAMS"):
            print(f"{name} ({kind}, {where}): {path} from {', '.join(sorted(owners)) or '-'}")
        shown = f"{name} ({where})"
        if not path:
            faults.append(f"{shown}: not installed here")
            continue
        if not owners:
            faults.append(f"{shown}: {path} belongs to no Debian package")
        elif not owners & allowed[kind]:
            unlisted.setdefault((", ".join(sorted(owners)), kind), []).append(shown)
    for (owners, kind), names in sorted(unlisted.items()):
        lists = "apt-packages.txt" if kind == "app" else "apt-packages.txt or apt-packages-tests.txt"
        more = f", and {len(names) - 1} more of its files" if len(names) > 1 else ""
        faults.append(f"{names[0]}{more}: from {owners}, which {lists} does not bring")
    for fault in faults:
        print("FAIL:", fault)
    print(f"{len(checked)} programs, libraries and modules checked, {len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
