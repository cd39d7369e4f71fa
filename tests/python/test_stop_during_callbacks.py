"""Listener callbacks that call the engine while the engine is stopped from outside: Shutdown from another
thread, SIGINT (Ctrl-C) and interpreter exit each end the process's dissection, and no call made from a
callback hangs or crashes. Each case runs in a child process (stop_during_callbacks.py) whose watchdog
writes every thread's stack and fails it if the stop hangs.

Usage: test_stop_during_callbacks.py [dissect]
dissect: the first callbacks also start non-blocking dissections while the main one blocks.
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

HERE = os.path.dirname(os.path.abspath(__file__))
STOPS = ("shutdown", "sigint", "exit")
CALLS = "all"


class Child:
    """A running stop_during_callbacks.py and the lines it writes."""

    def __init__(self, test, stop, kind, calls):
        self.errors = tempfile.TemporaryFile("w+")
        test.addCleanup(self.errors.close)
        self.process = subprocess.Popen(
            [sys.executable, os.path.join(HERE, "stop_during_callbacks.py"), stop, kind, calls],
            stdout=subprocess.PIPE, stderr=self.errors, text=True)
        test.addCleanup(self.process.stdout.close)
        test.addCleanup(self.process.kill)
        self.lines = queue.Queue()
        self.ended = False
        threading.Thread(target=self.read, daemon=True).start()

    def read(self):
        for line in self.process.stdout:
            self.lines.put(line.split())
        self.lines.put(None)

    def next_line(self, timeout=180):
        """The next line's words; None once the output has ended (or nothing came within the timeout)."""
        if not self.ended:
            try:
                line = self.lines.get(timeout=timeout)
            except queue.Empty:
                line = None
            self.ended = line is None
            return line
        return None

    def status(self):
        status = self.process.wait(180)
        self.errors.seek(0)
        return status, self.errors.read()[-6000:]


class StopDuringCallbacksTest(unittest.TestCase):
    def run_case(self, stop, kind, calls):
        """The lines the child wrote after its stop line."""
        child = Child(self, stop, kind, calls)
        first = child.next_line()
        if first != ["running"]:
            self.fail("first line %s, status %s: %s" % ((first,) + child.status()))
        if stop == "sigint":
            time.sleep(0.3)
            child.process.send_signal(signal.SIGINT)
        words = child.next_line()
        rest = list(iter(child.next_line, None))
        status, errors = child.status()
        self.assertEqual(status, 0, errors)
        self.assertNotIn("Fatal Python error", errors)
        self.assertEqual([line for line in rest if line[0] == "unexpected"], [])
        if stop == "shutdown":
            self.assertEqual((words or [None])[0], "stopped", errors)
        elif stop == "sigint":
            self.assertEqual(words, ["interrupted"], errors)
        else:
            self.assertEqual(words, ["exiting"], errors)
        return rest

    def test_queue_taken_in_a_notification(self):
        for stop in STOPS:
            with self.subTest(stop):
                rest = self.run_case(stop, "OnUserDataAvailableNotification", "queue")
                # A call that overlaps Shutdown completes or meets the engine already shut down.
                for words in rest:
                    if words[0] == "refusal":
                        self.assertIn("has no engine", " ".join(words))

    def test_every_call_from_every_callback_kind(self):
        for kind in support.LISTENER_KINDS:
            for stop in STOPS:
                with self.subTest(kind=kind, stop=stop):
                    self.run_case(stop, kind, CALLS)


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "dissect":
        CALLS = sys.argv.pop(1)
    unittest.main()
