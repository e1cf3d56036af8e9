#!/usr/bin/env python3
"""Checks that every `#include "..."` goes in an allowed direction.

Each source file belongs to the folder of AREAS that holds it most closely
(server/http/Router.cpp to "server/http", server/ServerContext.h to
"server"). A file may include files of its own folder and of the folders its
entry names; a quoted include that is neither in the repository nor beside
the file (a generated .moc or ui_ header) is not checked. CONTRIBUTING.md
shows the same tables; change both together.

Usage: scripts/check-includes.py [repository root]
Exit status 1 with one line per wrong include, 0 when all is well.
"""
import os
import re
import sys

# Folder -> folders its files may include (besides their own). A folder that
# does not exist yet simply has no files to check.
CORE = ["core"]
SERVER_HTTP = CORE + ["server/http"]
SERVER_ACCESS = SERVER_HTTP + ["records", "server/access", "server"]
SERVER_STORE = SERVER_ACCESS + ["server/store"]
SERVER_SESSIONS = SERVER_STORE + ["server/sessions"]
SERVER_INSTALL = SERVER_SESSIONS + ["server/install"]
SERVER_COMMANDS = SERVER_INSTALL + ["server/commands"]
SERVER_ENDPOINTS = SERVER_COMMANDS + ["server/endpoints"]
SERVER_TOP = SERVER_ENDPOINTS + ["server/app", "server/window", "pictures"]

# The manager by feature. export/ (with xlsx/) is the library without
# widgets that the command-line export links alone: besides its own folders
# it may reach only the few files named here, which hold no widgets.
MANAGER_BASE = ["core", "records", "protocol"]
MANAGER_CONNECTION = MANAGER_BASE + ["manager/connection"]
MANAGER_EXPORT = MANAGER_BASE + [
    "manager/export/xlsx",
    "manager/connection/ManagerConfig.h",
    "manager/connection/RowLists.h",
    "manager/results/ResultQueries.h",
]
MANAGER_FEATURE = MANAGER_CONNECTION + ["manager/export", "manager/export/xlsx"]
MANAGER_WINDOW = MANAGER_FEATURE + [
    "manager/catalogue", "manager/testeditor", "manager/transfer",
    "manager/results", "manager/analysis", "manager/window",
]
MANAGER_ALL = MANAGER_WINDOW + ["manager/app"]

# The converter: a library without widgets, then widgets, the wizard and the
# program on top.
CONVERTER_LIB = ["core", "records", "pictures", "converter/office"]
CONVERTER_WIDGETS = CONVERTER_LIB + ["converter", "converter/guide"]
CONVERTER_WIZARD = CONVERTER_WIDGETS + ["converter/widgets"]

EVERYTHING = ["*"]

AREAS = {
    "core": [],
    "records": CORE,
    "protocol": ["core", "records"],
    "pictures": CORE,
    # The server, lowest first; window/ sits beside app/.
    "server/http": CORE,
    "server/access": SERVER_ACCESS,
    "server": SERVER_ACCESS,  # ServerContext.h and the log beside it
    "server/store": SERVER_STORE,
    "server/sessions": SERVER_SESSIONS,
    "server/install": SERVER_INSTALL,
    "server/commands": SERVER_COMMANDS,
    "server/endpoints": SERVER_ENDPOINTS,
    "server/app": SERVER_TOP,
    "server/window": SERVER_TOP,
    # The manager.
    "manager/app": MANAGER_ALL,
    "manager/window": MANAGER_WINDOW,
    "manager/connection": MANAGER_CONNECTION,
    "manager/catalogue": MANAGER_FEATURE,
    "manager/testeditor": MANAGER_FEATURE + ["manager/catalogue"],
    "manager/transfer": MANAGER_FEATURE,
    "manager/results": MANAGER_FEATURE,
    "manager/analysis": MANAGER_FEATURE,
    "manager/export": MANAGER_EXPORT,
    "manager/export/xlsx": ["core"],
    # The converter.
    "converter": CONVERTER_LIB,
    "converter/office": ["core"],
    "converter/guide": ["core", "records", "converter"],
    "converter/widgets": CONVERTER_WIDGETS,
    "converter/wizard": CONVERTER_WIZARD,
    "converter/app": CONVERTER_WIZARD + ["converter/wizard"],
    # Tools, benchmarks and tests stand on top of everything.
    "tools": ["core", "records", "protocol", "pictures", "tools/demo"],
    "tools/demo": ["core", "records", "protocol"],
    "bench": EVERYTHING,
    "tests": EVERYTHING,
}

# Headers that only their own folder (and its tests) may include.
PRIVATE = {
    "server/store/SqliteDatabase.h": ["server/store", "tests/server/store"],
    "server/store/SqliteConnection.h": ["server/store", "tests/server/store"],
    "server/store/SqliteConnectionPool.h": ["server/store", "tests/server/store"],
    "server/store/SqliteStatementCache.h": ["server/store", "tests/server/store"],
    "server/store/RowsJson.h": ["server/store", "tests/server/store"],
    "server/store/StoreErrors.h": ["server/store", "tests/server/store"],
    "server/store/PostgresDatabase.h": ["server/store", "tests/server/store"],
}

# Includes still waiting for their move, each with the reason; the list only
# shrinks.
PENDING = set()

# Folders whose files, and every project header they reach, must not pull in
# widgets, charts or the keychain: they run without a display or those
# libraries loaded.
NO_WIDGETS = ["manager/export"]
WIDGET_INCLUDE = re.compile(
    r"^(QtWidgets|QtCharts|qt6keychain|qtkeychain)/|"
    r"^Q(Widget|Dialog|MainWindow|MessageBox|Application|AbstractButton|PushButton|"
    r"Label|LineEdit|TableView|TreeView|ListView|ComboBox|SpinBox|CheckBox|"
    r"[HV]BoxLayout|GridLayout|FormLayout|Menu|MenuBar|ToolBar|StatusBar|"
    r"ProgressDialog|FileDialog|InputDialog|Chart|ChartView)$")

SOURCE_DIRS = ["core", "records", "protocol", "pictures", "server", "manager", "converter",
               "tools", "bench", "tests"]
SUFFIXES = (".h", ".hpp", ".cpp", ".cc")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
ANGLE_INCLUDE = re.compile(r'^\s*#\s*include\s*<([^>]+)>')


def area_of(path):
    """The most closely enclosing folder of AREAS, or None."""
    folder = os.path.dirname(path)
    while folder:
        if folder in AREAS:
            return folder
        folder = os.path.dirname(folder)
    return None


def allowed(source_area, target):
    rules = AREAS[source_area]
    if "*" in rules:
        return True
    target_area = area_of(target)
    return target_area == source_area or target_area in rules or target in rules


def resolve(root, source, name):
    """The repository path of a quoted include, or None for generated ones."""
    beside = os.path.normpath(os.path.join(os.path.dirname(source), name))
    if os.path.isfile(os.path.join(root, beside)):
        return beside
    if os.path.isfile(os.path.join(root, name)):
        return os.path.normpath(name)
    return None


def scan(root, path, cache):
    if path not in cache:
        quoted, angled = [], []
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                m = INCLUDE.match(line)
                if m:
                    quoted.append((number, m.group(1)))
                    continue
                m = ANGLE_INCLUDE.match(line)
                if m:
                    angled.append((number, m.group(1)))
        cache[path] = (quoted, angled)
    return cache[path]


def widget_chain(root, path, cache, seen):
    """The first chain of includes from path to a widget header, or None."""
    if path in seen:
        return None
    seen.add(path)
    quoted, angled = scan(root, path, cache)
    for _, name in angled:
        if WIDGET_INCLUDE.search(name):
            return [path, "<" + name + ">"]
    for _, name in quoted:
        target = resolve(root, path, name)
        if target:
            chain = widget_chain(root, target, cache, seen)
            if chain:
                return [path] + chain
    return None


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                           os.path.join(os.path.dirname(__file__), ".."))
    cache = {}
    problems = []
    for top in SOURCE_DIRS:
        for folder, dirs, files in os.walk(os.path.join(root, top)):
            dirs[:] = sorted(d for d in dirs if d not in ("node_modules", "fixtures", "corpus"))
            for name in sorted(files):
                if not name.endswith(SUFFIXES):
                    continue
                path = os.path.relpath(os.path.join(folder, name), root)
                source_area = area_of(path)
                if source_area is None:
                    problems.append(f"{path}: folder has no include rule in scripts/check-includes.py")
                    continue
                quoted, _ = scan(root, path, cache)
                for number, include in quoted:
                    target = resolve(root, path, include)
                    if target is None:
                        continue
                    if area_of(target) is None:
                        problems.append(f"{path}:{number}: includes {include}, a folder without rules")
                    elif not allowed(source_area, target) and (path, target) not in PENDING:
                        problems.append(f"{path}:{number}: {source_area}/ may not include {include}")
                    elif (path, target) in PENDING:
                        continue
                    elif target in PRIVATE and not any(
                            path.startswith(owner + "/") for owner in PRIVATE[target]):
                        problems.append(f"{path}:{number}: {include} is private to "
                                        f"{PRIVATE[target][0]}/")
                if any(path.startswith(f + "/") for f in NO_WIDGETS):
                    chain = widget_chain(root, path, cache, set())
                    if chain:
                        problems.append(f"{path}: reaches widgets: " + " -> ".join(chain))
    for line in problems:
        print(line)
    if problems:
        print(f"{len(problems)} include(s) against the allowed direction; "
              "see CONTRIBUTING.md, \"What may include what\"", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
