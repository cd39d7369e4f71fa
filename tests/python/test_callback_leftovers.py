"""What listener callbacks leave behind is released where nothing waits for it: a finalizer of per-thread data,
of what such a finalizer stores in turn, of a profile or trace function, of asynchronous-generator hooks or of an
object a raised exception's traceback holds, that takes a lock the caller of Shutdown holds, or calls the engine,
neither hangs Shutdown nor interpreter exit, and its engine calls are refused as a callback's are; a running
event loop a callback leaves is gone, and never crashes, at the next callback on that thread. What finalizers
store again and again past the release's rounds is kept instead, and no later callback finds it. A
listener whose finalizer shuts its engine down, let go by UnbindListener or at exit, shuts it down.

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

# How often a finalizer runs: in each callback, once (the listener's), or never (kept past the rounds).
EACH, ONCE, NEVER = "each", "once", "never"
# case: (what the finalizer says, how often; None: each callback says "loop none" instead)
CASES = {
    "lock": ("took the lock", EACH),
    "context_variable": ("took the lock", EACH),
    "unbind": ("refused", EACH),
    "shutdown": ("refused", EACH),
    "unbind_at_exit": ("refused", EACH),
    "local_from_finalizer": ("took the lock", EACH),
    "context_from_finalizer": ("took the lock", EACH),
    "profile": ("took the lock", EACH),
    "trace": ("took the lock", EACH),
    "running_loop": (None, NEVER),
    "raised_shutdown": ("refused", EACH),
    "raised_unbind": ("refused", EACH),
    "chain_past_the_rounds": ("took the lock", NEVER),
    "asyncgen_hooks": ("took the lock", EACH),
    "listener_unbound": ("returned", ONCE),
    "listener_at_exit": ("returned", ONCE),
}
KEPT_WARNING = "is kept alive instead of being finalized"


class LeftoversTest(unittest.TestCase):
    def test_finalizers_neither_hang_shutdown_nor_exit(self):
        for case, (outcome, often) in CASES.items():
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
                # Every callback's data was released (or kept), each time with the outcome of a finalizer in a
                # callback; no callback found what an earlier one left. What was kept goes with the
                # threading.local holding it, once the engine has stopped (at the interpreter's end).
                running = lines[:lines.index("stopped")] if "stopped" in lines else lines
                finalizers = [line for line in running if line.startswith("finalizer ")]
                times = {EACH: callbacks, ONCE: 1, NEVER: 0}[often]
                self.assertEqual(finalizers, ["finalizer %s" % outcome] * times, result.stderr[-4000:])
                self.assertNotIn("found", lines)
                if outcome is None:
                    self.assertEqual([line for line in lines if line.startswith("loop ")], ["loop none"] * callbacks)
                self.assertEqual(result.stderr.count(KEPT_WARNING), 1 if case == "chain_past_the_rounds" else 0,
                                 result.stderr[-4000:])
                if not case.endswith("at_exit"):
                    self.assertIn("stopped", lines)


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] in ("record", "active"):
        VARIANT = sys.argv.pop(1)
    unittest.main()
