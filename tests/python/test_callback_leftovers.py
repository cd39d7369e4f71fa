"""What listener callbacks leave behind is released where nothing waits for it: a finalizer of per-thread data,
of what such a finalizer stores in turn, of a profile or trace function or of an object a raised exception's
traceback holds, that takes a lock the caller of Shutdown holds, or calls the engine, neither hangs Shutdown nor
interpreter exit, and its engine calls are refused as a callback's are; a running event loop a callback leaves
is gone, and never crashes, at the next callback on that thread.

Usage: test_callback_leftovers.py record|active (see callback_leftovers.py)
"""

import os
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
VARIANT = "record"
# The README's bound on interpreter exit.
EXIT_BOUND = 5.0

# case: what each finalizer says (None: each callback says "loop none" instead)
CASES = {
    "lock": "took the lock",
    "context_variable": "took the lock",
    "unbind": "refused",
    "shutdown": "refused",
    "unbind_at_exit": "refused",
    "local_from_finalizer": "took the lock",
    "context_from_finalizer": "took the lock",
    "profile": "took the lock",
    "trace": "took the lock",
    "running_loop": None,
    "raised_shutdown": "refused",
    "raised_unbind": "refused",
}


class LeftoversTest(unittest.TestCase):
    def test_finalizers_neither_hang_shutdown_nor_exit(self):
        for case, outcome in CASES.items():
            with self.subTest(case=case):
                result = subprocess.run([sys.executable, os.path.join(HERE, "callback_leftovers.py"), VARIANT, case],
                                        capture_output=True, text=True, timeout=120)
                ended = time.monotonic()
                lines = [line for line in result.stdout.splitlines() if not line.startswith("[")]
                self.assertEqual(result.returncode, 0, result.stderr[-4000:])
                stopping = [float(line.split()[1]) for line in lines if line.startswith("stopping ")]
                self.assertEqual(len(stopping), 1, lines[-5:])
                self.assertLess(ended - stopping[0], EXIT_BOUND, "the stop and the exit took too long")
                callbacks = lines.count("callback")
                self.assertGreater(callbacks, 0)
                # Every callback's data was released, each time with the outcome of a finalizer in a callback.
                finalizers = [line for line in lines if line.startswith("finalizer ")]
                if outcome is None:
                    self.assertEqual(finalizers, [])
                    self.assertEqual([line for line in lines if line.startswith("loop ")], ["loop none"] * callbacks)
                else:
                    self.assertEqual(finalizers, ["finalizer " + outcome] * callbacks, result.stderr[-4000:])
                if case != "unbind_at_exit":
                    self.assertEqual(lines[-1], "stopped")


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] in ("record", "active"):
        VARIANT = sys.argv.pop(1)
    unittest.main()
