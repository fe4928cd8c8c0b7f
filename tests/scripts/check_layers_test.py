#!/usr/bin/env python3
"""scripts/check-layers on tiny made-up trees: what it passes and what it refuses, by name."""

import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check-layers")

# Three layers, lowest first. low/ holds one library, mid/ two (so its header-only files
# are listed by name), high/ one; the program at the top includes high.
TOP = """
set(FLYVANE_LAYERS low mid high)  # lowest first
add_executable(prog ${FLYVANE_SRC}/prog.cpp)
target_link_libraries(prog PRIVATE high_lib)
"""
CLEAN = {
    "CMakeLists.txt": TOP,
    "src/flyvane_v2/prog.cpp": '#include "flyvane_v2/high/h.hpp"\n',
    "src/flyvane_v2/low/CMakeLists.txt": "flyvane_add_library(low_lib SOURCES l.cpp sub/deep.cpp)\n",
    "src/flyvane_v2/low/l.cpp": '#include "flyvane_v2/low/l.hpp"\n#include "flyvane_v2/low/only_header.hpp"\n',
    "src/flyvane_v2/low/l.hpp": "",
    # Header only, in a folder of one library: the folder's library owns it.
    "src/flyvane_v2/low/only_header.hpp": "",
    "src/flyvane_v2/low/sub/deep.cpp": '#include "flyvane_v2/low/l.hpp"\n',
    "src/flyvane_v2/mid/CMakeLists.txt": """
# two libraries, the second over the first
flyvane_add_library(mid_a SOURCES a.cpp shared.hpp DEPS low_lib)
flyvane_add_library(mid_b
  SOURCES b.cpp
  DEPS mid_a Threads::Threads)
""",
    "src/flyvane_v2/mid/a.cpp": '#include "flyvane_v2/mid/a.hpp"\n#include "flyvane_v2/low/l.hpp"\n',
    "src/flyvane_v2/mid/a.hpp": "",
    "src/flyvane_v2/mid/shared.hpp": "",
    "src/flyvane_v2/mid/b.cpp": '#include "flyvane_v2/mid/shared.hpp"\n#include "flyvane_v2/mid/a.hpp"\n',
    "src/flyvane_v2/high/CMakeLists.txt": "flyvane_add_library(high_lib SOURCES h.cpp DEPS mid_b)\n",
    # low_lib is reached through mid_b -> mid_a -> low_lib: declared.
    "src/flyvane_v2/high/h.cpp": '#include "flyvane_v2/high/h.hpp"\n  #  include "flyvane_v2/low/l.hpp"\n',
    "src/flyvane_v2/high/h.hpp": '#include <vector>\n#include "flyvane_v2/mid/a.hpp"\n',
}


CASES = [
    # (name, files, expected exit status, texts the output must hold)
    ("clean tree", CLEAN, 0, ["no cycle, no upward include, every dependency listed"]),
    ("cycle between two libraries of one layer",
     {**CLEAN, "src/flyvane_v2/mid/a.cpp": '#include "flyvane_v2/mid/a.hpp"\n#include "flyvane_v2/mid/b.hpp"\n',
      "src/flyvane_v2/mid/b.hpp": ""},
     1, ["undeclared dependency: mid_a includes mid_b",
         "cycle between libraries mid_a, mid_b:",
         "mid_a -> mid_b: src/flyvane_v2/mid/a.cpp includes src/flyvane_v2/mid/b.hpp",
         # shared.hpp is mid_a's: its list names it.
         "mid_b -> mid_a: src/flyvane_v2/mid/b.cpp includes src/flyvane_v2/mid/shared.hpp; "
         "src/flyvane_v2/mid/b.cpp includes src/flyvane_v2/mid/a.hpp"]),
    ("cycle of listed dependencies alone",
     {**CLEAN, "src/flyvane_v2/mid/CMakeLists.txt": CLEAN["src/flyvane_v2/mid/CMakeLists.txt"] +
      "target_link_libraries(mid_a PUBLIC mid_b)\n"},
     1, ["cycle between libraries mid_a, mid_b:", "mid_a -> mid_b: listed dependency"]),
    ("upward include",
     {**CLEAN, "src/flyvane_v2/low/l.cpp": '#include "flyvane_v2/low/l.hpp"\n#include "flyvane_v2/high/h.hpp"\n'},
     1, ["upward include: low_lib (layer low) reaches high_lib (layer high, later in FLYVANE_LAYERS): "
         "src/flyvane_v2/low/l.cpp includes src/flyvane_v2/high/h.hpp"]),
    ("upward dependency",
     {**CLEAN, "src/flyvane_v2/low/CMakeLists.txt": "flyvane_add_library(low_lib SOURCES l.cpp sub/deep.cpp DEPS mid_a)\n"},
     1, ["upward dependency: low_lib (layer low) lists mid_a (layer mid, later in FLYVANE_LAYERS)"]),
    ("undeclared dependency",
     {**CLEAN, "src/flyvane_v2/high/CMakeLists.txt": "flyvane_add_library(high_lib SOURCES h.cpp DEPS low_lib)\n"},
     1, ["undeclared dependency: high_lib includes mid_a without listing it in src/flyvane_v2/high/CMakeLists.txt: "
         "src/flyvane_v2/high/h.hpp includes src/flyvane_v2/mid/a.hpp"]),
    ("header of no library in a folder of two",
     {**CLEAN, "src/flyvane_v2/mid/stray.hpp": ""},
     1, ["src/flyvane_v2/mid/stray.hpp belongs to no library: layer mid holds mid_a, mid_b; "
         "list it in src/flyvane_v2/mid/CMakeLists.txt"]),
    ("file in a folder of no layer, and a listed file that is missing",
     {**CLEAN, "src/flyvane_v2/extra/x.cpp": "",
      "src/flyvane_v2/high/CMakeLists.txt": "flyvane_add_library(high_lib SOURCES h.cpp gone.cpp DEPS mid_b)\n"},
     1, ["src/flyvane_v2/extra/x.cpp lies in no layer: its folder is not in FLYVANE_LAYERS",
         "high_lib lists src/flyvane_v2/high/gone.cpp, which does not exist"]),
]


class CheckLayersTest(unittest.TestCase):
    def run_on(self, files):
        with tempfile.TemporaryDirectory() as root:
            for path, text in files.items():
                full = os.path.join(root, path)
                os.makedirs(os.path.dirname(full), exist_ok=True)
                with open(full, "w", encoding="utf-8") as out:
                    out.write(text)
            done = subprocess.run([sys.executable, SCRIPT, "--root", root], capture_output=True, text=True)
            return done.returncode, done.stdout + done.stderr

    def test_cases(self):
        for name, files, status, texts in CASES:
            with self.subTest(name):
                code, output = self.run_on(files)
                self.assertEqual(code, status, output)
                for text in texts:
                    self.assertIn(text, output)


if __name__ == "__main__":
    unittest.main()
