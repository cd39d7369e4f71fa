"""Interpreter exit while daemon threads are inside engine calls or a listener callback is still running, an
engine made after the module's exit hook, and a forked child that inherited a running engine: each process
ends with its own status, neither aborts nor hangs.

Usage: test_exit_and_fork.py [active] [ExitDuringCallsTest|CallbackAtExitTest|ForkTest|EngineAfterExitHookTest]
active: the fork case with an active engine (run in a loopback-only namespace); the exit cases are left out.
A class name runs only that class's cases.
"""

import os
import subprocess
import sys
import unittest

import velorin_tessalink_py as vt
import vt_support as support

HERE = os.path.dirname(os.path.abspath(__file__))
# exit_during_calls.py's status, and how many times each call is tried (before the mend it aborted in
# nearly every run).
EXIT_STATUS = 3
RUNS = 5
# callback_at_exit.py's status.
CALLBACK_EXIT_STATUS = 7
FORK_VARIANT = "record"


def run_script(*args):
    return subprocess.run([sys.executable, os.path.join(HERE, args[0])] + list(args[1:]), capture_output=True,
                          text=True, timeout=300)


class ExitDuringCallsTest(unittest.TestCase):
    def test_exit_with_daemon_threads_inside_calls(self):
        for call in ("GetTypesBasicInfo", "queue", "Version", "Init"):
            for run in range(RUNS):
                with self.subTest(call=call, run=run):
                    result = run_script("exit_during_calls.py", call)
                    self.assertEqual(result.stdout.split(), ["calling"], result.stderr[-4000:])
                    self.assertEqual(result.returncode, EXIT_STATUS, result.stderr[-4000:])
                    self.assertNotIn("terminate called", result.stderr)


class CallbackAtExitTest(unittest.TestCase):
    def test_a_callback_running_past_exit_leaves_the_programs_status(self):
        for threads in (1, 4):
            with self.subTest(threads=threads):
                result = run_script("callback_at_exit.py", str(threads))
                self.assertEqual(result.stdout.split(), ["exiting"], result.stderr[-4000:])
                self.assertEqual(result.returncode, CALLBACK_EXIT_STATUS, result.stderr[-4000:])
                self.assertNotIn("Fatal Python error", result.stderr)


class EngineAfterExitHookTest(unittest.TestCase):
    def test_an_engine_made_after_the_exit_hook_is_refused_or_delivers(self):
        result = run_script("engine_after_exit_hook.py")
        lines = [line for line in result.stdout.splitlines() if not line.startswith("[")]
        self.assertEqual(result.returncode, 0, result.stderr[-4000:])
        self.assertEqual(len(lines), 3, result.stdout[-4000:])
        expected = lines[0].split()
        self.assertEqual(expected[0], "expected")
        # Never a dissection that returns without its callbacks, whether the object was made in the late
        # handler or before exit.
        for line in lines[1:]:
            if line.startswith("delivered "):
                self.assertEqual(line, "delivered " + expected[1])
            else:
                self.assertRegex(line, "^refused .*the interpreter is exiting")


class ForkTest(unittest.TestCase):
    def test_child_refuses_the_inherited_engine_and_exits_cleanly(self):
        result = run_script("forked_engine.py", FORK_VARIANT)
        lines = [line for line in result.stdout.splitlines() if not line.startswith("[")]
        self.assertEqual(result.returncode, 0, result.stderr[-4000:])
        expected = ["%s refused" % name for name, _ in support.engine_calls(vt.Tessalink(), "")]
        expected += ["Version returned", "child status 5", "parent engine works"]
        self.assertEqual(lines, expected, result.stderr[-4000:])


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "active":
        FORK_VARIANT = sys.argv.pop(1)
        del ExitDuringCallsTest, CallbackAtExitTest, EngineAfterExitHookTest
    unittest.main()
