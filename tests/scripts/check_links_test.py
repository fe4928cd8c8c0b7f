#!/usr/bin/env python3
"""scripts/check-links on tiny made-up builds: a library whose class's key function lives in
a library it does not link is refused, by name; the same tree with the link is passed."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check-links")

# port declares the class; detection defines its one out-of-line member (so its vtable and
# type information); sources derives from it and links only port. system_call stands for a
# symbol of the system's libraries, which no project archive defines.
FILES = {
    "port.hpp": "struct Port { virtual ~Port() = default; virtual int duplicates() const; };\n",
    "port.cpp": "#include \"port.hpp\"\nint port_version() { return 1; }\n",
    "detection.cpp": "#include \"port.hpp\"\nint Port::duplicates() const { return 0; }\n",
    "sources.cpp": "#include \"port.hpp\"\n#include <cstdlib>\nextern int port_version();\n"
                   "struct Listener : Port { int duplicates() const override { return Port::duplicates() + port_version(); } };\n"
                   "Port* make() { return std::getenv(\"X\") ? new Listener : nullptr; }\n",
}
LISTS = """
cmake_minimum_required(VERSION 3.20)
project(tiny CXX)
add_library(port STATIC port.cpp)
add_library(detection STATIC detection.cpp)
target_link_libraries(detection PUBLIC port)
add_library(sources STATIC sources.cpp)
target_link_libraries(sources PUBLIC {sources_links})
"""


def build(tree, sources_links):
    for name, text in FILES.items():
        with open(os.path.join(tree, name), "w") as f:
            f.write(text)
    with open(os.path.join(tree, "CMakeLists.txt"), "w") as f:
        f.write(LISTS.replace("{sources_links}", sources_links))
    out = os.path.join(tree, "build")
    subprocess.run(["cmake", "-S", tree, "-B", out, "-G", "Ninja"], check=True, capture_output=True)
    subprocess.run(["cmake", "--build", out], check=True, capture_output=True)
    return out


@unittest.skipUnless(shutil.which("cmake") and shutil.which("ninja") and shutil.which("nm"), "needs cmake, ninja, nm")
class CheckLinks(unittest.TestCase):
    def run_check(self, sources_links):
        with tempfile.TemporaryDirectory() as tree:
            out = build(tree, sources_links)
            return subprocess.run([sys.executable, SCRIPT, out], capture_output=True, text=True)

    def test_key_function_outside_the_closure_is_refused(self):
        result = self.run_check("port")
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        # The vtable, the type information and the member itself, each named with both libraries.
        for symbol in ("_ZNK4Port10duplicatesEv", "_ZTI4Port", "_ZTV4Port"):
            self.assertIn(f"sources uses {symbol}, defined only in detection, which it does not link", result.stdout)
        self.assertIn("check-links: 3 symbol(s) used outside their library's link closure", result.stdout)
        self.assertNotIn("getenv", result.stdout)

    def test_the_same_tree_linking_the_definition_passes(self):
        # detection is reached directly; port through it as well.
        result = self.run_check("detection")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn("check-links: 3 libraries, every project symbol they use is in their link closure", result.stdout)


if __name__ == "__main__":
    unittest.main()
