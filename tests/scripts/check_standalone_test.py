#!/usr/bin/env python3
"""scripts/check-standalone on tiny made-up trees and builds: what compiles alone and what
only compiles behind a batch neighbour or another include."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check-standalone")
COMPILER = shutil.which("c++") or shutil.which("g++") or shutil.which("clang++")

# One library of two batched sources and a test program of one; a.cpp includes <string>,
# which a batch puts before b.cpp. The library's precompiled header gives each of its units
# <vector>, in the plain build too, so b.cpp may use it without an include. Each source
# includes its own header first, so the sources' compiles cover those headers. The program
# includes its helper header second, so the header is compiled alone, with the flags of its
# includer's unit, which alone defines WITH_HELPER.
CLEAN = {
    "src/lib/a.hpp": "#pragma once\n#include <string>\nstd::string a();\n",
    "src/lib/a.cpp": '#include "lib/a.hpp"\nstd::string a() { return "a"; }\n',
    "src/lib/b.hpp": "#pragma once\nint b();\n",
    "src/lib/b.cpp": '#include "lib/b.hpp"\n#include <string>\n'
                     'int b() { return int(std::string("bb").size() + std::vector<int>().size()); }\n',
    "tests/t.cpp": '#include <cstdio>\n#include "t_helper.hpp"\nint main() { return helper(); }\n',
    "tests/t_helper.hpp": "#pragma once\ninline int helper() { return WITH_HELPER - 1; }\n",
    "fuzz/f.hpp": "#pragma once\n",
}
LIB_BATCH = ["src/lib/a.cpp", "src/lib/b.cpp"]

CASES = [
    # (name, changed files, expected exit status, texts the output must hold, texts it must not)
    ("clean tree", {}, 0,
     ["check-standalone: 2 of 2 files compile on their own (1 batched sources, 1 headers; "
      "2 more headers compiled first by a source)",
      "skipped fuzz/f.hpp: this build compiles no source near it"], ["does not compile"]),
    ("batched source that uses its neighbour's include",
     {"src/lib/b.cpp": '#include "lib/b.hpp"\nint b() { return int(std::string("bb").size()); }\n'}, 1,
     ["--- src/lib/b.cpp does not compile on its own", "string"], ["lib/a.cpp does not"]),
    ("batched source that calls a function only its neighbour declares",
     {"src/lib/b.cpp": '#include "lib/b.hpp"\nint b() { return int(a().size()); }\n'}, 1,
     ["--- src/lib/b.cpp does not compile on its own"], []),
    ("header that lacks an include its includers give it",
     {"src/lib/a.hpp": "#pragma once\nstd::string a();\n",
      "src/lib/a.cpp": '#include <string>\n#include "lib/a.hpp"\nstd::string a() { return "a"; }\n'}, 1,
     ["--- src/lib/a.hpp does not compile on its own"], ["a.cpp does not"]),
    # b.cpp, batched behind a.cpp, includes it first: its own check shows the header's fault.
    ("header that uses a type it only declares",
     {"src/lib/b.hpp": "#pragma once\nstruct Big;\ninline int b_size(const Big& big) { return sizeof(big); }\nint b();\n"},
     1, ["--- src/lib/b.cpp does not compile on its own", "src/lib/b.hpp:3"], []),
    ("test header that lacks a definition its includer's unit gives",
     {"tests/t.cpp": '#include <cstdio>\n#include "t_helper.hpp"\nint main() { return 0; }\n',
      "tests/t_helper.hpp": "#pragma once\ninline int helper() { return WITH_HELPER + WITHOUT_HELPER; }\n"},
     1, ["--- tests/t_helper.hpp does not compile on its own", "WITHOUT_HELPER"], ["‘WITH_HELPER’ was not declared"]),
]


def write_tree(root, files):
    for path, text in files.items():
        os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
        with open(os.path.join(root, path), "w", encoding="utf-8") as f:
            f.write(text)
    subprocess.run(["git", "init", "-q", root], check=True)
    subprocess.run(["git", "-C", root, "add", "."], check=True)


def write_build(root, build):
    """A batched library and an unbatched program, as CMake writes them."""
    os.makedirs(os.path.join(build, "Unity"))
    unity = os.path.join(build, "Unity", "unity_0_cxx.cxx")
    with open(unity, "w", encoding="utf-8") as f:
        f.write("/* generated */\n" + "".join(f'#include "{os.path.join(root, s)}"\n' for s in LIB_BATCH))
    pch = os.path.join(build, "cmake_pch.hxx")
    with open(pch, "w", encoding="utf-8") as f:
        f.write("#include <vector>\n")
    flags = [COMPILER, "-std=c++20", "-Wall", "-Werror", f"-I{os.path.join(root, 'src')}"]
    entries = [
        {"directory": build, "file": unity, "arguments": flags + ["-include", pch, "-o", "lib.o", "-c", unity]},
        {"directory": build, "file": os.path.join(root, "tests/t.cpp"),
         "arguments": flags + ["-DWITH_HELPER=1", "-o", "t.o", "-c", os.path.join(root, "tests/t.cpp")]},
    ]
    with open(os.path.join(build, "compile_commands.json"), "w", encoding="utf-8") as f:
        json.dump(entries, f)


@unittest.skipIf(COMPILER is None, "no C++ compiler")
class CheckStandalone(unittest.TestCase):
    def test_cases(self):
        for name, changes, status, present, absent in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as tmp:
                root, build = os.path.join(tmp, "tree"), os.path.join(tmp, "build")
                write_tree(root, {**CLEAN, **changes})
                write_build(root, build)
                run = subprocess.run([sys.executable, SCRIPT, "--root", root, build],
                                     capture_output=True, text=True, env={**os.environ, "FLYVANE_JOBS": "2"})
                output = run.stdout + run.stderr
                self.assertEqual(run.returncode, status, output)
                for text in present:
                    self.assertIn(text, output)
                for text in absent:
                    self.assertNotIn(text, output)


if __name__ == "__main__":
    unittest.main()
