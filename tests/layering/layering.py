"""Checks the includes between folders against the table of allowed edges.

Every C++ file of a source folder is read for its `#include "…"` lines. An
include of a header in the file's own folder is always allowed; any other
must be listed in the table (docs/layering.txt) as an edge from the file's
folder to the header's folder, or to that one header. A folder the table does
not know is an error too, so a new folder has to take its place in the table.

Run: python3 layering.py SOURCE_DIR  (exit status 1 and one line per fault
when an include breaks the table).
"""

import os
import re
import sys

SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".in")
# Folders that are not part of the layering: the tests may include anything
# they test, and these hold no C++.
NOT_LAYERED = ("tests", "docs", "scripts", "qgis", "build")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def read_table(path):
    """Folder -> set of allowed targets (folders or header paths)."""
    table = {}
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            if ":" not in line:
                raise ValueError(f"{path}:{number}: expected 'FOLDER: TARGET …'")
            folder, targets = line.split(":", 1)
            folder = folder.strip()
            if folder in table:
                raise ValueError(f"{path}:{number}: {folder} is listed twice")
            table[folder] = set(targets.split())
    return table


def source_files(root):
    for top in sorted(os.listdir(root)):
        if top.startswith(".") or top in NOT_LAYERED or top.startswith("build"):
            continue
        base = os.path.join(root, top)
        if not os.path.isdir(base):
            continue
        for folder, dirs, files in os.walk(base):
            dirs.sort()
            for name in sorted(files):
                if name.endswith(SOURCE_SUFFIXES):
                    yield os.path.join(folder, name)


def check(root, table):
    """The faults (strings) of the tree at root against the table."""
    faults = []
    unknown = set()
    for path in source_files(root):
        rel = os.path.relpath(path, root).replace(os.sep, "/")
        folder = os.path.dirname(rel)
        with open(path, encoding="utf-8", errors="replace") as f:
            lines = f.readlines()
        for number, line in enumerate(lines, 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            header = m.group(1)
            target = os.path.dirname(header)
            if target == folder:
                continue
            if "/" not in header:
                faults.append(f'{rel}:{number}: "{header}": name headers from the source root ("{folder}/{header}")')
                continue
            if folder not in table:
                if folder not in unknown:
                    unknown.add(folder)
                    faults.append(f"{rel}: folder {folder} is not in the table of allowed includes")
                continue
            allowed = table[folder]
            if target in allowed or header in allowed:
                continue
            faults.append(f'{rel}:{number}: {folder} -> {target} ("{header}") is not an allowed edge')
    return faults


def main(argv):
    root = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")
    table_path = argv[2] if len(argv) > 2 else os.path.join(root, "docs", "layering.txt")
    faults = check(root, read_table(table_path))
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
