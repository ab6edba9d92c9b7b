#!/usr/bin/env python3
"""The layering check: which module of src/ may include which, read from the #include lines.

    layering.py --src SRC --qt-headers DIR   checks the tree; every include that breaks a rule is
                                             printed as "file:line: what", and the exit status is 1
    layering.py --self-test --qt-headers DIR checks a small tree with known faults

A quoted include is looked up beside the including file and then under src/, as the compiler does;
an angle include that names a file under src/ counts as a quoted one. Qt headers are told apart by
module: the folder of the Qt headers (QtCore, QtGui, QtWidgets, ...) that holds the named file.
"""
import argparse
import os
import re
import sys
import tempfile
from dataclasses import dataclass

ALL_QT = "*"


@dataclass
class Layer:
    name: str
    purpose: str
    modules: tuple  # src/-relative module paths: "theme" is theme.h and theme.cpp, "ui/" a folder
    may_include: tuple  # layers (by name) and single headers (by path) besides its own
    qt: tuple  # Qt modules it may include


# The layers from the bottom up, as the README's map draws them. A module of src/ that no row names
# belongs to the application. Above the ui layer only QtCore's text and resource classes are used:
# windows, painting, input and widgets are reached through the ui layer.
LAYERS = [
    Layer("result", "Result<T, E>, fatal errors and the diagnostic line writer",
          ("result",), (), ()),
    Layer("api", "service records, the service client, the settings file; no Qt",
          ("api/",), ("result",), ()),
    Layer("ui", "the UI layer on Qt: entities, elements, layout, text, windows, input",
          ("ui/",), ("result", "api/utf8.h"), (ALL_QT,)),
    Layer("platform", "operating-system services: credential store, global hot key, notifications",
          ("platform/",), ("ui", "api", "result"), ("QtCore", "QtGui", "QtDBus")),
    Layer("look and feel", "palettes, zoom, fonts, icons, control builders, tooltip",
          ("theme", "zoom", "fonts", "icons", "controls", "tooltip"), ("ui", "api", "result"), ("QtCore",)),
    Layer("text input", "the text field: model, editing, history, paste, its element",
          ("input", "input/"), ("look and feel", "ui", "api", "result"), ("QtCore",)),
    Layer("markdown model", "parse walk, block model, cache, styled runs; no UI, fuzzed alone",
          ("markdown/",), ("result", "api/utf8.h"), ()),
    Layer("markdown view", "the markdown view, its text, selection and web tiles",
          ("markdown", "markdown_text", "markdown_selection", "tiles"),
          ("markdown model", "look and feel", "ui", "api", "result"), ("QtCore",)),
    Layer("entry", "the program's entry and start-up: makes the Qt application, starts the shell",
          ("main", "launch"), ("application", "platform", "markdown view", "markdown model", "text input",
                      "look and feel", "ui", "api", "result"), ("QtCore", "QtGui", "QtWidgets")),
    Layer("application", "root state, shell and views (src/<module>, e.g. src/desktop)",
          (), ("platform", "markdown view", "markdown model", "text input", "look and feel", "ui", "api",
               "result"), ("QtCore",)),
]

SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".inc")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def module_of(rel):
    """The module path of a src/-relative file: its path without the suffix."""
    return os.path.splitext(rel)[0]


def layer_of(rel):
    module = module_of(rel)
    for layer in LAYERS:
        for m in layer.modules:
            if (m.endswith("/") and module.startswith(m)) or module == m:
                return layer
    return LAYERS[-1]


def qt_index(qt_headers):
    """File name -> Qt module, for every header of every Qt module ("QWidget" -> "QtWidgets")."""
    index = {}
    for module in sorted(os.listdir(qt_headers)):
        folder = os.path.join(qt_headers, module)
        if module.startswith("Qt") and os.path.isdir(folder):
            for name in os.listdir(folder):
                index.setdefault(name, module)
    if index.get("QString") != "QtCore":
        sys.exit(f"layering: no Qt headers in {qt_headers}")
    return index


def qt_module(target, index):
    """The Qt module an angle include names (<QWidget>, <QtWidgets/QWidget>, <QtWidgets>), or None."""
    first, _, rest = target.partition("/")
    if rest:
        return first if first in index.values() else None
    return index.get(target)


def allowed(layer, target_rel):
    target = layer_of(target_rel)
    return target is layer or target.name in layer.may_include or target_rel in layer.may_include


def check(src, index):
    faults = []
    for root, dirs, files in os.walk(src):
        dirs.sort()
        for name in sorted(files):
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            path = os.path.join(root, name)
            rel = os.path.relpath(path, src).replace(os.sep, "/")
            layer = layer_of(rel)
            with open(path, encoding="utf-8", errors="replace") as f:
                lines = f.readlines()
            for number, line in enumerate(lines, 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                quote, target = m.groups()
                where = f"src/{rel}:{number}"
                shown = f'"{target}"' if quote == '"' else f"<{target}>"
                beside = os.path.normpath(os.path.join(os.path.dirname(rel), target)).replace(os.sep, "/")
                if quote == '"' and os.path.isfile(os.path.join(src, beside)):
                    target_rel = beside
                elif os.path.isfile(os.path.join(src, target)):
                    target_rel = target
                elif quote == '"' and target.endswith(".moc"):
                    continue  # the meta-object code Qt generates for this very file
                elif quote == '"':
                    faults.append(f"{where}: {shown} is no file of src/")
                    continue
                else:
                    qt = qt_module(target, index)
                    if qt and ALL_QT not in layer.qt and qt not in layer.qt:
                        may = ", ".join(layer.qt) if layer.qt else "no Qt"
                        faults.append(f"{where}: {layer.name} may not include {shown} ({qt}; it may use {may})")
                    continue
                if not allowed(layer, target_rel):
                    faults.append(f"{where}: {layer.name} may not include {shown} "
                                  f"({layer_of(target_rel).name})")
    return faults


def self_test(index):
    """A tree with one fault of each kind and a clean include of each kind beside it."""
    tree = {
        "result.h": ["#include <cstdio>"],
        "api/read.h": ['#include "result.h"', "#include <nlohmann/json.hpp>", "#include <QString>"],
        "api/http.cpp": ['#include "api/read.h"', '#include "ui/app.h"'],
        "ui/app.h": ['#include "result.h"', '#include "api/utf8.h"', "#include <QWidget>"],
        "ui/app.cpp": ['#include "ui/app.h"', '#include "app.moc"', '#include "theme.h"'],
        "api/utf8.h": [],
        "platform/hotkey.cpp": ['#include "ui/app.h"', "#include <QDBusMessage>", '#include "desktop.h"',
                                "#include <QMainWindow>"],
        "theme.h": ['#include "ui/app.h"', "#include <QtCore/QString>"],
        "input.cpp": ['#include "input/editing.h"', '#include "theme.h"', "#include <QPainter>"],
        "input.h": [],
        "input/editing.h": ['#include "api/utf8.h"'],
        "markdown/parse.cpp": ['#include "result.h"', '#include "ui/app.h"'],
        "markdown.cpp": ['#include "markdown/parse.h"', '#include "input.h"'],
        "markdown/parse.h": [],
        "desktop.h": ['#include "input.h"', "#include <QRegularExpression>", "#include <QPushButton>",
                      "#include <QtWidgets>", '#include "missing.h"', "#include <ui/app.h>"],
        "desktop.cpp": ['#include "desktop.h"', '#include "main.h"'],
        "main.cpp": ['#include "desktop.h"', '#include "launch.h"'],
        "main.h": [],
        "launch.h": ["#include <QApplication>", "#include <QScreen>", "#include <QSvgRenderer>"],
    }
    expected = {
        "src/api/read.h:3", "src/api/http.cpp:2", "src/ui/app.cpp:3", "src/platform/hotkey.cpp:3",
        "src/platform/hotkey.cpp:4", "src/input.cpp:3", "src/markdown/parse.cpp:2", "src/markdown.cpp:2",
        "src/desktop.h:3", "src/desktop.h:4", "src/desktop.h:5", "src/desktop.cpp:2", "src/launch.h:3",
    }
    with tempfile.TemporaryDirectory() as src:
        for rel, lines in tree.items():
            os.makedirs(os.path.dirname(os.path.join(src, rel)), exist_ok=True)
            with open(os.path.join(src, rel), "w") as f:
                f.write("".join(line + "\n" for line in lines))
        faults = check(src, index)
    found = {f.split(": ")[0] for f in faults}
    for fault in faults:
        print(fault)
    if found != expected:
        print(f"self-test: missed {sorted(expected - found)}, wrongly flagged {sorted(found - expected)}")
        return 1
    print(f"self-test: the {len(expected)} faults found, nothing else")
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--src")
    parser.add_argument("--qt-headers", required=True)
    parser.add_argument("--self-test", action="store_true")
    args = parser.parse_args()
    index = qt_index(args.qt_headers)
    if args.self_test:
        return self_test(index)
    faults = check(args.src, index)
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
