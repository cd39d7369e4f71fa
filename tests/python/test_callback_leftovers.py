"""What listener callbacks leave behind is released where nothing waits for it: a finalizer of per-thread data,
of what such a finalizer stores in turn, of a profile or trace function, of asynchronous-generator hooks or of an
object a raised exception's traceback holds, that takes a lock the caller of Shutdown holds, or calls the engine,
neither hangs Shutdown nor interpreter exit, and its engine calls are refused as a callback's are; a running
event loop a callback leaves is gone, and never crashes, at the next callback on that thread. What finalizers
store again and again past the release's rounds is finalized later, on the module's own thread (where engine
calls run as on any thread), or dropped and counted when exit comes first; no later callback finds it. A
listener whose finalizer shuts its engine down, let go by UnbindListener or at exit, shuts it down.
Chains of such data left by 200,000 callbacks stay bounded while the callbacks run and are all finalized.

Usage: test_callback_leftovers.py record|active (see callback_leftovers.py) | chains
"""

import os
import re
import subprocess
import sys
import unittest

import vt_support as support

HERE = os.path.dirname(os.path.abspath(__file__))
VARIANT = "record"

# How often a finalizer runs: in each callback, once (the listener's), never, or later on the module's thread
# for each callback (unless exit comes first).
EACH, ONCE, NEVER, LATER = "each", "once", "never", "later"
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
    "chain_past_the_rounds": ("took the lock", LATER),
    "chain_shutdown": ("returned", LATER),
    "chain_at_exit": ("took the lock", LATER),
    "asyncgen_hooks": ("took the lock", EACH),
    "listener_unbound": ("returned", ONCE),
    "listener_at_exit": ("returned", ONCE),
}
LATER_WARNING = "is finalized later, on a thread of the module's own"
NOT_FINALIZED = re.compile(r"the interpreter is exiting: (\d+) objects that listener callbacks left behind were not "
                           r"finalized")

# Chains: 200,040 callbacks (1,667 copies of a recording of 120 samples), each leaving a chain of 20 levels, or
# every 100th; at most this many levels alive once they have run (where all were kept: 200,040 and 2,000).
CHAIN_COPIES = 1667
CHAIN_CALLBACKS = 120 * CHAIN_COPIES
ALIVE_BOUND = 1000


class LeftoversTest(unittest.TestCase):
    def test_finalizers_neither_hang_shutdown_nor_exit(self):
        for case, (outcome, often) in CASES.items():
            with self.subTest(case=case):
                result = subprocess.run([sys.executable, os.path.join(HERE, "callback_leftovers.py"), VARIANT, case],
                                        capture_output=True, text=True, timeout=240)
                lines = [line for line in result.stdout.splitlines() if not line.startswith("[")]
                self.assertEqual(result.returncode, 0, result.stderr[-4000:])
                self.assertEqual(lines.count("stopping"), 1, lines[-5:])
                callbacks = lines.count("callback")
                self.assertGreater(callbacks, 0)
                # Every callback's data was released, each time with the outcome of a finalizer in a callback, or
                # handed on (then finalized on the module's thread, or counted at exit: at most one may be cut
                # short by exit in between); no callback found what an earlier one left.
                running = lines[:lines.index("stopped")] if "stopped" in lines else lines
                finalizers = [line for line in (lines if often == LATER else running) if line.startswith("finalizer ")]
                self.assertEqual(set(finalizers), {"finalizer %s" % outcome} if finalizers else set(),
                                 result.stderr[-4000:])
                if often == LATER:
                    # What exit dropped may still be finalized when the interpreter's end lets go of its
                    # threading.local object.
                    dropped = sum(int(count) for count in NOT_FINALIZED.findall(result.stderr))
                    self.assertLessEqual(len(finalizers), callbacks)
                    self.assertGreaterEqual(len(finalizers) + dropped, callbacks - 1, result.stderr[-4000:])
                else:
                    self.assertEqual(len(finalizers), {EACH: callbacks, ONCE: 1, NEVER: 0}[often],
                                     result.stderr[-4000:])
                    self.assertIsNone(NOT_FINALIZED.search(result.stderr), result.stderr[-4000:])
                self.assertNotIn("found", lines)
                if outcome is None:
                    self.assertEqual([line for line in lines if line.startswith("loop ")], ["loop none"] * callbacks)
                self.assertEqual(result.stderr.count(LATER_WARNING), 1 if often == LATER else 0,
                                 result.stderr[-4000:])
                if not case.endswith("at_exit"):
                    self.assertIn("stopped", lines)


class ChainsTest(unittest.TestCase):
    """leftover_chains.py: what 200,000 callbacks leave, finalizer after finalizer, 20 levels deep."""

    def test_chains_stay_bounded_and_are_finalized(self):
        path = support.repeated_recording("ddsperf-keyedseq", CHAIN_COPIES)
        self.addCleanup(os.remove, path)
        for every in (1, 100):
            with self.subTest(every=every):
                child = subprocess.Popen(
                    [sys.executable, os.path.join(HERE, "leftover_chains.py"), path, "ddsperf-keyedseq", str(every),
                     "drain"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                self.addCleanup(child.stderr.close)
                self.addCleanup(child.stdout.close)
                self.addCleanup(child.kill)
                words = []
                for line in child.stdout:
                    words = line.split()
                    if words and words[0] == "done":
                        break
                self.assertEqual(words[:2], ["done", str(CHAIN_CALLBACKS)])
                self.assertLessEqual(int(words[5]), ALIVE_BOUND, "levels alive after the callbacks")
                # Read through the same buffers as the lines before (communicate() would not).
                rest, errors = child.stdout.read(), child.stderr.read()
                child.wait(60)
                self.assertEqual(child.returncode, 0, errors[-4000:])
                rest = [line for line in rest.splitlines() if not line.startswith("[")]
                self.assertEqual(rest, ["drained 0", "exiting"], errors[-4000:])
                self.assertEqual(errors.count(LATER_WARNING), 1, errors[-4000:])
                self.assertIsNone(NOT_FINALIZED.search(errors), errors[-4000:])


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] in ("record", "active"):
        VARIANT = sys.argv.pop(1)
        del ChainsTest
    elif len(sys.argv) > 1 and sys.argv[1] == "chains":
        sys.argv.pop(1)
        del LeftoversTest
    unittest.main()
