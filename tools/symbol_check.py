#!/usr/bin/env python3
"""Fails when a symbol name the QML passes has no bundled SVG.

Usage: symbol_check.py <source dir>        scans <source dir>/Quilm
       symbol_check.py --self-test         checks that every way of naming a symbol is found

Symbols are drawn from SVGs bundled beside the QML ("<Module>/icons/<name>.svg"), looked up by
name at run time, so a misspelt name only shows as an empty place in the window. This check reads
every QML and JavaScript file and the C++ models whose roles carry symbol names, takes each name
they pass, and looks for the file it resolves to:

- a name given to Theme.iconSource(), or as an icon button's systemName, comes from the design
  system's icons;
- a name given to a helper of the same file that looks only in the module's own icons (its body
  resolves "icons/" and never calls Theme.iconSource()) comes from the module's own icons;
- any other name (a module's own icons/ path, its symbol() or iconSource() helper, an "icon" or
  "symbol" of a model, what a function named for icons returns) comes from the module's own icons
  or the design system's (the module helpers fall back to the latter);
- any dotted lower-camel name ("doc.on.doc") anywhere in the QML is taken for a symbol too: nothing
  else the QML writes looks like one.

A module's file counts as bundled only when its CMakeLists.txt names it or globs icons/*.svg.
"""

import os
import re
import sys
import tempfile

LITERAL = re.compile(r'"((?:[^"\\]|\\.)*)"|\'((?:[^\'\\]|\\.)*)\'')
CPP_LITERAL = re.compile(r'QStringLiteral\("([^"]*)"\)|QLatin1String\("([^"]*)"\)')
DOTTED = re.compile(r'^[A-Za-z][A-Za-z0-9]*(?:\.[A-Za-z0-9]+)+$')
WORD = re.compile(r'^[A-Za-z][A-Za-z0-9.]*$')
# file names and module imports the QML writes, which also contain dots
NOT_SYMBOL_SUFFIXES = ('.js', '.qml', '.svg', '.png', '.json', '.md', '.txt', '.wav')
THEME_CALL = re.compile(r'Theme\.iconSource\(')
OTHER_CALL = re.compile(r'(?<![\w.])(?:\w+\.)*(iconSource|symbol|symbolOf)\(')
HELPER = re.compile(r'\bfunction\s+(iconSource|symbol|symbolOf)\s*\(')
# keys of models and properties whose value is a symbol's name
SYMBOL_KEY = re.compile(r'\b(systemName|systemImage|icon|symbol|iconSymbol|iconName)\s*:\s*')
ICON_MAP = re.compile(r'\bproperty\s+\S+\s+\w*(?:[Ii]cons?|[Ss]ymbols?)\s*:')
ICON_FUNCTION = re.compile(r'\bfunction\s+\w*(?:[Ii]con|[Ss]ymbol)\w*\s*\(|\bproperty\s+\S+\s+\w*(?:[Ii]con|[Ss]ymbol)\w*\s*:\s*\{\s*$')
CPP_ICON_FUNCTION = re.compile(r'^\w[\w:<>, ]*\s+(?:\w+::)*\w*(?:[Ii]con|[Ss]ymbol)\w*\s*\([^;]*$')
CPP_ICON_ROLE = re.compile(r'\bcase\s+\w*IconRole\s*:')


def literals(line, pattern=LITERAL):
    for m in pattern.finditer(line):
        yield m.start(), next(g for g in m.groups() if g is not None)


def call_spans(line, pattern, named=False):
    """The parts of @p line inside the parentheses of each call @p pattern matches (with the
    function's name, the pattern's first group, when @p named)."""
    spans = []
    for m in pattern.finditer(line):
        depth, start = 1, m.end()
        i = start
        while i < len(line) and depth:
            depth += {'(': 1, ')': -1}.get(line[i], 0)
            i += 1
        spans.append((start, i, m.group(1)) if named else (start, i))
    return spans


def own_only_helpers(text):
    """The symbol helpers @p text defines that look only in the module's own icons."""
    helpers = set()
    for m in HELPER.finditer(text):
        body_start = text.find('{', m.end())
        if body_start < 0:
            continue
        depth, i = 1, body_start + 1
        while i < len(text) and depth:
            depth += {'{': 1, '}': -1}.get(text[i], 0)
            i += 1
        body = text[body_start:i]
        if 'icons/' in body and 'Theme.iconSource' not in body:
            helpers.add(m.group(1))
    return helpers


def value_end(line, start):
    """Where the value that starts at @p start ends: the next ',', '}' or ';' outside brackets and strings."""
    depth, quote = 0, None
    for i in range(start, len(line)):
        c = line[i]
        if quote:
            quote = None if c == quote and line[i - 1] != '\\' else quote
        elif c in '"\'':
            quote = c
        elif c in '([':
            depth += 1
        elif c in ')]':
            depth -= 1
        elif c in ',};' and depth <= 0:
            return i
    return len(line)


def bundled(module_dir):
    """The names of the SVGs @p module_dir bundles."""
    icons = os.path.join(module_dir, 'icons')
    if not os.path.isdir(icons):
        return set()
    cmake = ''
    if os.path.exists(os.path.join(module_dir, 'CMakeLists.txt')):
        with open(os.path.join(module_dir, 'CMakeLists.txt'), encoding='utf-8') as f:
            cmake = f.read()
    globbed = re.search(r'file\s*\(\s*GLOB[^)]*icons/\*\.svg', cmake) is not None
    names = set()
    for entry in os.listdir(icons):
        if entry.endswith('.svg') and (globbed or ('icons/' + entry) in cmake):
            names.add(entry[:-4])
    return names


def names_in_qml(text):
    """(line, name, where) for every symbol name a QML or JavaScript text passes: where it must be
    bundled, "design" (the design system), "own" (the module) or "either"."""
    found = []
    function_depth = None
    depth = 0
    own_only = own_only_helpers(text)
    for number, line in enumerate(text.splitlines(), 1):
        code = line.split('//', 1)[0] if not line.lstrip().startswith('"') else line
        if function_depth is None and ICON_FUNCTION.search(code):
            function_depth = depth
        theme = call_spans(code, THEME_CALL)
        other = call_spans(code, OTHER_CALL, named=True)
        key = SYMBOL_KEY.search(code)
        key_end = value_end(code, key.end()) if key else 0
        path_line = '"icons/"' in code or "'icons/'" in code
        icon_map = ICON_MAP.search(code) is not None
        for at, value in literals(code):
            if not value or not WORD.match(value) or value.endswith(NOT_SYMBOL_SUFFIXES) or value == 'icons':
                continue
            in_theme = any(a <= at < b for a, b in theme)
            in_own = any(a <= at < b and helper in own_only for a, b, helper in other)
            named = (in_theme or any(a <= at < b for a, b, _ in other) or (key is not None and key.end() <= at < key_end)
                     or path_line or icon_map
                     or (function_depth is not None and re.search(r'\breturn\b[^"\']*$', code[:at]) is not None)
                     or DOTTED.match(value) is not None)
            if named:
                system_name = key is not None and key.group(1) == 'systemName' and key.end() <= at < key_end
                found.append((number, value, 'design' if in_theme or system_name else 'own' if in_own else 'either'))
        depth += code.count('{') - code.count('}')
        if function_depth is not None and depth <= function_depth and '}' in code:
            function_depth = None
    return found


def names_in_cpp(text):
    """(line, name, function) for the names a C++ model's symbol role or symbol function returns."""
    found = []
    function = None
    function_depth = None
    depth = 0
    pending = False
    for number, line in enumerate(text.splitlines(), 1):
        code = line.split('//', 1)[0]
        if function_depth is None and CPP_ICON_FUNCTION.search(code):
            pending = True
            function = re.search(r'(\w+)\s*\(', code.split('::')[-1]).group(1)
        if pending and '{' in code:
            function_depth, pending = depth, False
        if (function_depth is not None and 'return' in code) or CPP_ICON_ROLE.search(code):
            for _, value in literals(code, CPP_LITERAL):
                if value and WORD.match(value):
                    found.append((number, value, function if function_depth is not None else None))
        depth += code.count('{') - code.count('}')
        if function_depth is not None and depth <= function_depth:
            function_depth = None
    return found


def check(source_dir):
    """The faults found under @p source_dir/Quilm, one a line."""
    root = os.path.join(source_dir, 'Quilm')
    design = bundled(os.path.join(root, 'DesignSystem'))
    # a C++ model's symbols are drawn by the module above it that shows them
    every = set()
    sources = {}
    for dirpath, _, files in os.walk(root):
        every |= bundled(dirpath) if os.path.basename(dirpath) != 'icons' else set()
        for name in files:
            if name.endswith(('.qml', '.js', '.cpp', '.h')):
                with open(os.path.join(dirpath, name), encoding='utf-8', errors='replace') as f:
                    sources[os.path.join(dirpath, name)] = f.read()
    faults = []
    checked = 0
    for module in sorted(os.listdir(root)):
        module_dir = os.path.join(root, module)
        if not os.path.isdir(module_dir):
            continue
        own = bundled(module_dir)
        for dirpath, _, files in os.walk(module_dir):
            for name in sorted(files):
                path = os.path.join(dirpath, name)
                shown = os.path.relpath(path, source_dir)
                with open(path, encoding='utf-8', errors='replace') as f:
                    text = f.read()
                if name.endswith(('.qml', '.js')):
                    for number, symbol, kind in names_in_qml(text):
                        checked += 1
                        where = {'design': design, 'own': own}.get(kind, own | design)
                        if symbol not in where:
                            folder = {'design': 'Quilm/DesignSystem/icons', 'own': f'Quilm/{module}/icons'}.get(
                                kind, f'Quilm/{module}/icons or Quilm/DesignSystem/icons')
                            faults.append(f'{shown}:{number}: symbol "{symbol}" has no bundled SVG in {folder}')
                elif name.endswith('.cpp'):
                    stem = os.path.splitext(path)[0]
                    for number, symbol, function in names_in_cpp(text):
                        # a function only its own header and source name passes nothing on
                        # (QML reaches a C++ function only as a member: "model.icon(")
                        if function and not any(re.search((r'\b' if other_path.endswith(('.cpp', '.h')) else r'\.') + function + r'\s*\(', other)
                                                for other_path, other in sources.items() if os.path.splitext(other_path)[0] != stem):
                            continue
                        checked += 1
                        if symbol not in every:
                            faults.append(f'{shown}:{number}: symbol "{symbol}" has no bundled SVG in any module\'s icons')
    return faults, checked


def self_test():
    """Every way of naming a symbol, each with a name nothing bundles: each one must be reported."""
    cases = {
        'Theme.iconSource': 'IconImage { source: Theme.iconSource(on ? "trash" : "no.such.one") }',
        'a plain word to Theme.iconSource': 'IconImage { source: Theme.iconSource("nosuchword") }',
        'an icon button': 'ActionIconButton { systemName: "nosuchword" }',
        'a module helper': 'MenuItem { icon.source: row.symbol("arrowMenu.row.triangle.2.circlepath") }',
        'a module path': 'IconImage { source: Qt.resolvedUrl("icons/" + (dir ? "nosuchword" : "trash") + ".svg") }',
        'a model': 'QtObject { property var info: ({ failed: { icon: "nosuchword", color: "orange" }, ok: { icon: "trash" } }) }',
        'a map of icons': 'QtObject { readonly property var tabIcons: ({ recordings: "nosuchword" }) }',
        'a symbol function': 'QtObject {\n function symbol(s: string): string {\n  switch (s) {\n  default: return "nosuchword"\n  }\n }\n}',
        'a dotted name anywhere': 'QtObject { property string s: "no.such.symbol" }',
        'a symbol binding': 'QtObject {\n readonly property string iconName: {\n  if (a)\n   return "trash"\n  return "nosuchword"\n }\n}',
    }
    failed = []
    with tempfile.TemporaryDirectory() as tmp:
        for module in ('DesignSystem', 'Mod'):
            os.makedirs(os.path.join(tmp, 'Quilm', module, 'icons'))
            with open(os.path.join(tmp, 'Quilm', module, 'CMakeLists.txt'), 'w', encoding='utf-8') as f:
                f.write('file(GLOB icons CONFIGURE_DEPENDS icons/*.svg)\n')
        open(os.path.join(tmp, 'Quilm', 'DesignSystem', 'icons', 'trash.svg'), 'w').close()
        open(os.path.join(tmp, 'Quilm', 'Mod', 'icons', 'circle.svg'), 'w').close()
        for what, qml in cases.items():
            path = os.path.join(tmp, 'Quilm', 'Mod', 'Case.qml')
            with open(path, 'w', encoding='utf-8') as f:
                f.write('import QtQuick\n' + qml + '\n')
            faults, _ = check(tmp)
            if len(faults) != 1:
                failed.append(f'{what}: {len(faults)} faults reported, not 1: {faults}')
        # a module's own symbol is not the design system's
        with open(os.path.join(tmp, 'Quilm', 'Mod', 'Case.qml'), 'w', encoding='utf-8') as f:
            f.write('import QtQuick\nItem { IconImage { source: Theme.iconSource("circle") } IconImage { source: root.symbol("circle") } }\n')
        faults, _ = check(tmp)
        if len(faults) != 1 or ':3:' in faults[0] or 'DesignSystem/icons' not in faults[0]:
            failed.append(f'a module symbol given to Theme.iconSource: {faults}')
        # a design-system symbol given to a module helper that does not fall back to the design system
        with open(os.path.join(tmp, 'Quilm', 'Mod', 'Case.qml'), 'w', encoding='utf-8') as f:
            f.write('import QtQuick\nItem {\n function symbol(name: string): url {\n  return Qt.resolvedUrl("icons/" + name + ".svg")\n }\n'
                    ' IconImage { source: root.symbol("circle") }\n IconImage { source: root.symbol("trash") }\n}\n')
        faults, _ = check(tmp)
        if len(faults) != 1 or ':7:' not in faults[0]:
            failed.append(f'a design-system symbol given to a helper of the module\'s own icons: {faults}')
        # a C++ model's symbol role
        with open(os.path.join(tmp, 'Quilm', 'Mod', 'Case.qml'), 'w', encoding='utf-8') as f:
            f.write('import QtQuick\nItem { property string s: model.icon(t) }\n')
        with open(os.path.join(tmp, 'Quilm', 'Mod', 'Model.cpp'), 'w', encoding='utf-8') as f:
            f.write('QString icon(Type t)\n{\n    switch (t) {\n    case Type::A: return QStringLiteral("circle");\n'
                    '    case Type::B: return QStringLiteral("doc.nosuch");\n    }\n    return {};\n}\n')
        faults, _ = check(tmp)
        if len(faults) != 1 or 'doc.nosuch' not in faults[0]:
            failed.append(f'a C++ symbol function: {faults}')
    for line in failed:
        print('self-test:', line)
    return not failed


def main():
    if sys.argv[1:] == ['--self-test']:
        ok = self_test()
        print('self-test ' + ('passed' if ok else 'FAILED'))
        return 0 if ok else 1
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    faults, checked = check(sys.argv[1])
    for fault in faults:
        print(fault)
    print(f'{checked} symbol names checked, {len(faults)} without a bundled SVG')
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
