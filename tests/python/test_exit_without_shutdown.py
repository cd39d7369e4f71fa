"""A script that leaves its engine running with a Python listener bound exits cleanly, every time.

Usage: test_exit_without_shutdown.py record|active (see exit_without_shutdown.py)
"""

import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
VARIANT = "record"


class ExitTest(unittest.TestCase):
    def test_exits_cleanly_twenty_times_in_a_row(self):
        for run in range(20):
            result = subprocess.run([sys.executable, os.path.join(HERE, "exit_without_shutdown.py"), VARIANT],
                                    capture_output=True, text=True, timeout=120)
            self.assertEqual(result.returncode, 0, "run %d: %s" % (run, result.stderr[-2000:]))
            self.assertNotIn("Fatal Python error", result.stderr)


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] in ("record", "active"):
        VARIANT = sys.argv.pop(1)
    unittest.main()
