#!/usr/bin/env python3
"""scripts/in-own-netns: two runs that both need X-Plane's fixed ports do not fail each other."""

import os
import subprocess
import sys
import tempfile
import time
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "in-own-netns")

# Binds both fixed ports as the client and the fake simulator do, says so, then holds them
# until its standard input closes.
HOLDER = """
import socket, sys
held = []
for host, port in (("127.0.0.1", 49000), ("0.0.0.0", 50000)):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((host, port))
    held.append(s)
print("bound", flush=True)
sys.stdin.read()
"""


def read(path):
    with open(path) as f:
        return f.read()


def lock_only_env(tmp, wait_sec):
    # A lock file of the test's own, so no other run of the port tests is involved.
    return dict(os.environ, FLYVANE_NO_NETNS="1", TMPDIR=tmp, FLYVANE_PORT_LOCK_WAIT_SEC=str(wait_sec))


def holder(env=None):
    return subprocess.Popen([SCRIPT, sys.executable, "-c", HOLDER], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)


def namespaces_available():
    return subprocess.run(["unshare", "--net", "true"], capture_output=True).returncode == 0 or \
        subprocess.run(["unshare", "--net", "--map-root-user", "true"], capture_output=True).returncode == 0


class InOwnNetns(unittest.TestCase):
    @unittest.skipUnless(namespaces_available(), "no network namespaces on this machine")
    def test_two_runs_hold_the_same_fixed_ports_at_once(self):
        first = holder()
        try:
            self.assertEqual(first.stdout.readline().strip(), "bound", first.stderr.read() if first.poll() else "")
            second = holder()
            out, err = second.communicate("", timeout=60)
            self.assertEqual((second.returncode, out.strip()), (0, "bound"), err)
        finally:
            first.communicate("", timeout=60)
        self.assertEqual(first.returncode, 0)

    def test_without_a_namespace_the_second_run_waits_for_the_first(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        env = lock_only_env(tmp.name, 120)
        # The ports themselves are not touched here: only that the lock orders the two runs.
        order = os.path.join(tmp.name, "order")
        first = subprocess.Popen([SCRIPT, "sh", "-c", "echo first-in >> '%s'; read _; echo first-out >> '%s'" % (order, order)],
                                 stdin=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
        deadline = time.monotonic() + 30
        while not (os.path.exists(order) and "first-in" in read(order)):
            self.assertLess(time.monotonic(), deadline, "the first run never started")
            time.sleep(0.05)
        second = subprocess.Popen([SCRIPT, "sh", "-c", "echo second >> '%s'" % order],
                                  stderr=subprocess.PIPE, text=True, env=env)
        time.sleep(0.5)
        self.assertIsNone(second.poll(), "the second run did not wait for the lock")
        first.communicate("\n", timeout=60)
        _, err = second.communicate(timeout=60)
        self.assertEqual(second.returncode, 0, err)
        self.assertIn("waiting for", err)
        self.assertEqual(read(order).split(), ["first-in", "first-out", "second"])

    def test_a_lock_held_too_long_fails_with_its_reason(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        env = lock_only_env(tmp.name, 1)
        first = subprocess.Popen([SCRIPT, "sh", "-c", "echo in; read _"], stdin=subprocess.PIPE,
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, env=env)
        try:
            self.assertEqual(first.stdout.readline().strip(), "in")
            second = subprocess.run([SCRIPT, "true"], capture_output=True, text=True, env=env, timeout=60)
            self.assertEqual(second.returncode, 1)
            self.assertIn("still held after 1 s", second.stderr)
        finally:
            first.communicate("\n", timeout=60)


if __name__ == "__main__":
    unittest.main()
