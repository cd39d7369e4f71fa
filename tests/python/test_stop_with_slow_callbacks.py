"""Ctrl-C and interpreter exit while listener callbacks are slow: once the engine stops, no queued callback
starts; the callbacks in progress finish, and the KeyboardInterrupt or the exit follows them within bounds.
Exit with many busy engines stops the callbacks of all of them before it shuts any down, keeps the program's
status and ends within bounds.

Usage: test_stop_with_slow_callbacks.py [SlowCallbacksTest | BusyEnginesAtExitTest]
"""

import os
import queue
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import vt_support as support

RECORDING = "ddsperf-keyedseq"
HERE = os.path.dirname(os.path.abspath(__file__))
# 1,200 samples: at the slowest callbacks below, seconds of work for any number of threads.
COPIES = 10
# The README's bound on interpreter exit.
EXIT_BOUND = 5.0
# Beyond the slowest callback: the signal is seen within 0.1 s, then Shutdown.
INTERRUPT_MARGIN = 2.0
# Busy engines at exit: about 100,000 samples each, far more than their callbacks get through.
BUSY_ENGINES = 50
BUSY_COPIES = 833
# The README's: up to about 20 ms an engine, their shutdowns sharing the processors, plus up to 5 s.
BUSY_EXIT_BOUND = EXIT_BOUND + 0.02 * BUSY_ENGINES


class SlowCallbacksTest(unittest.TestCase):
    def setUp(self):
        self.path = support.repeated_recording(RECORDING, COPIES)
        self.addCleanup(os.remove, self.path)

    def start(self, variant, pause, threads):
        errors = tempfile.TemporaryFile("w+")
        self.addCleanup(errors.close)
        child = subprocess.Popen(
            [sys.executable, os.path.join(HERE, "interrupted_dissection.py"), variant, self.path, RECORDING,
             str(pause), str(threads)], stdout=subprocess.PIPE, stderr=errors, text=True)
        self.addCleanup(child.stdout.close)
        self.addCleanup(child.kill)
        lines = queue.Queue()
        threading.Thread(target=lambda out: [lines.put(line.split()) for line in out], args=(child.stdout,),
                         daemon=True).start()
        self.assertEqual(lines.get(timeout=60), ["running"])
        return child, lines, errors

    def finish(self, child, errors):
        status = child.wait(60)
        errors.seek(0)
        self.assertEqual(status, 0, errors.read()[-4000:])

    def test_ctrl_c_during_a_blocking_dissection(self):
        pause = 0.05
        for threads in (1, 4):
            with self.subTest(threads=threads):
                child, lines, errors = self.start("sigint", pause, threads)
                time.sleep(0.3)
                asked = time.monotonic()
                child.send_signal(signal.SIGINT)
                words = lines.get(timeout=120)
                took = time.monotonic() - asked
                self.assertEqual(words[0], "interrupted", words)
                # Callbacks already let in may still be waiting for the interpreter lock when the signal is
                # handled: at most one per worker.
                self.assertLessEqual(int(words[2]), threads, "callbacks started after the interrupt")
                print("\nKeyboardInterrupt %.3f s after SIGINT (%d threads, %.2f s callbacks)" % (took, threads, pause),
                      file=sys.stderr)
                self.assertLess(took, pause + INTERRUPT_MARGIN, "KeyboardInterrupt after SIGINT")
                self.finish(child, errors)

    def test_interpreter_exit_during_slow_callbacks(self):
        for pause in (0.2, 0.5):
            with self.subTest(pause=pause):
                child, lines, errors = self.start("exit", pause, 4)
                self.assertEqual(lines.get(timeout=60), ["exiting"])
                asked = time.monotonic()
                child.wait(120)
                took = time.monotonic() - asked
                self.finish(child, errors)
                print("\nexit %.3f s after the main thread ended (%.2f s callbacks)" % (took, pause), file=sys.stderr)
                self.assertLess(took, EXIT_BOUND, "process exit after its main thread ended")


class BusyEnginesAtExitTest(unittest.TestCase):
    def test_exit_with_many_busy_engines(self):
        path = support.repeated_recording(RECORDING, BUSY_COPIES)
        self.addCleanup(os.remove, path)
        errors = tempfile.TemporaryFile("w+")
        self.addCleanup(errors.close)
        child = subprocess.Popen(
            [sys.executable, os.path.join(HERE, "busy_engines_at_exit.py"), path, RECORDING, str(BUSY_ENGINES)],
            stdout=subprocess.PIPE, stderr=errors, text=True)
        self.addCleanup(child.stdout.close)
        self.addCleanup(child.kill)
        self.assertEqual(child.stdout.readline().split()[0], "exiting")
        asked = time.monotonic()
        status = child.wait(120)
        took = time.monotonic() - asked
        errors.seek(0)
        self.assertEqual(status, 3, errors.read()[-4000:])
        print("\nexit %.3f s after the main thread ended (%d busy engines)" % (took, BUSY_ENGINES), file=sys.stderr)
        # No callback started once exit had shut an engine down and let its listener go.
        self.assertEqual(child.stdout.read().split(), ["late", "0"])
        self.assertLess(took, BUSY_EXIT_BOUND, "process exit after its main thread ended")


if __name__ == "__main__":
    unittest.main()
