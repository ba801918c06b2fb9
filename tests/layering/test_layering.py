"""The include table: the source tree keeps it, and a wrong include fails."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import layering  # noqa: E402

SOURCE_DIR = os.environ.get("KESTRUNE_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))


class SourceTreeTest(unittest.TestCase):
    def test_every_include_is_an_allowed_edge(self):
        table = layering.read_table(os.path.join(SOURCE_DIR, "docs", "layering.txt"))
        faults = layering.check(SOURCE_DIR, table)
        self.assertEqual(faults, [], "\n" + "\n".join(faults))


class CheckTest(unittest.TestCase):
    TABLE = {
        "host/data": {"host"},
        "core": {"host/data", "network/Util.h"},
        "network": {"host/data"},
    }

    def check(self, files):
        with tempfile.TemporaryDirectory() as root:
            for rel, text in files.items():
                path = os.path.join(root, rel)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "w", encoding="utf-8") as f:
                    f.write(text)
            return layering.check(root, self.TABLE)

    def test_cases(self):
        cases = [
            ("own folder and a listed folder", {"core/a.cpp": '#include "core/a.h"\n#include "host/data/V.h"\n'}, []),
            ("a listed header", {"core/a.cpp": '#include "network/Util.h"\n'}, []),
            ("another header of that folder", {"core/a.cpp": '#include "network/ConnectFnct.h"\n'},
             ['core/a.cpp:1: core -> network ("network/ConnectFnct.h") is not an allowed edge']),
            ("upwards, with spaces in the directive", {"host/data/V.cpp": '#include "host/data/V.h"\n  #  include "core/clsExt.h"\n'},
             ['host/data/V.cpp:2: host/data -> core ("core/clsExt.h") is not an allowed edge']),
            ("system headers and tests are not read",
             {"network/U.cpp": "#include <QDialog>\n", "tests/core/T.cpp": '#include "app/MainWindow.h"\n'}, []),
            ("a folder the table does not know, reported once",
             {"plan/a.cpp": '#include "core/clsExt.h"\n#include "network/Util.h"\n'},
             ["plan/a.cpp: folder plan is not in the table of allowed includes"]),
            ("a header named without its folder", {"core/a.cpp": '#include "Util.h"\n'},
             ['core/a.cpp:1: "Util.h": name headers from the source root ("core/Util.h")']),
        ]
        for name, files, expected in cases:
            with self.subTest(name):
                self.assertEqual(self.check(files), expected)

    def test_table_errors(self):
        with tempfile.TemporaryDirectory() as root:
            path = os.path.join(root, "t.txt")
            for text in ("core: host\ncore: network\n", "core host\n"):
                with open(path, "w", encoding="utf-8") as f:
                    f.write(text)
                with self.subTest(text), self.assertRaises(ValueError):
                    layering.read_table(path)


if __name__ == "__main__":
    unittest.main()
