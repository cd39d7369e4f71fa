"""A script that leaves its engine running with a Python listener bound exits cleanly, every time."""

import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))


class ExitTest(unittest.TestCase):
    def test_exits_cleanly_twenty_times_in_a_row(self):
        for run in range(20):
            result = subprocess.run([sys.executable, os.path.join(HERE, "exit_without_shutdown.py")],
                                    capture_output=True, text=True, timeout=120)
            self.assertEqual(result.returncode, 0, "run %d: %s" % (run, result.stderr[-2000:]))
            self.assertNotIn("Fatal Python error", result.stderr)


if __name__ == "__main__":
    unittest.main()
