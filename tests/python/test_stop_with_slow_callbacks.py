"""Ctrl-C and interpreter exit while listener callbacks are slow: once the engine stops, no queued callback
starts; the callbacks in progress finish, and the KeyboardInterrupt or the exit follows them. Exit with many busy
engines stops the callbacks of all of them as its hook begins, before it shuts any down, and keeps the program's
status. How soon each stop ends is measured by bench_python_stop and bench_python_exit, not here.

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
# Busy engines at exit: about 100,000 samples each, far more than their callbacks get through.
BUSY_ENGINES = (8, 50)
BUSY_COPIES = 833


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
                child.send_signal(signal.SIGINT)
                words = lines.get(timeout=120)
                self.assertEqual(words[0], "interrupted", words)
                # Callbacks already let in may still be waiting for the interpreter lock when the signal is
                # handled: at most one per worker.
                self.assertLessEqual(int(words[2]), threads, "callbacks started after the interrupt")
                self.assertLess(int(words[1]), COPIES * len(support.expected_values(RECORDING)))
                self.finish(child, errors)

    def test_interpreter_exit_during_slow_callbacks(self):
        for pause in (0.2, 0.5):
            with self.subTest(pause=pause):
                child, lines, errors = self.start("exit", pause, 4)
                self.assertEqual(lines.get(timeout=60), ["exiting"])
                # No callback started once the module's exit hook had begun.
                self.assertEqual(lines.get(timeout=120), ["late", "0"])
                self.finish(child, errors)


class BusyEnginesAtExitTest(unittest.TestCase):
    def test_exit_with_many_busy_engines(self):
        path = support.repeated_recording(RECORDING, BUSY_COPIES)
        self.addCleanup(os.remove, path)
        for engines in BUSY_ENGINES:
            with self.subTest(engines=engines), tempfile.TemporaryFile("w+") as errors:
                child = subprocess.Popen(
                    [sys.executable, os.path.join(HERE, "busy_engines_at_exit.py"), path, RECORDING, str(engines)],
                    stdout=subprocess.PIPE, stderr=errors, text=True)
                self.addCleanup(child.stdout.close)
                self.addCleanup(child.kill)
                self.assertEqual(child.stdout.readline().split(), ["exiting"])
                status = child.wait(120)
                errors.seek(0)
                # The program's status, and no callback started once the module's exit hook had begun.
                self.assertEqual(status, 3, errors.read()[-4000:])
                self.assertEqual(child.stdout.read().split(), ["late", "0"])


if __name__ == "__main__":
    unittest.main()
