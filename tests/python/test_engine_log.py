"""The engine log of a process whose working directory cannot be written: its file lies in the configured folder
from the first record on, and the engine's records reach it; with no folder configured it goes to the temporary
folder. A folder that cannot be written is refused."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import velorin_tessalink_py as vt
import vt_support as support

CHECKOUT = os.path.join(support.HERE, "..", "..")

# Run with /sys as the working directory, which not even root can write. Prints the log folder's names once the
# factory is configured and again after an engine's Init, Run and Shutdown.
CHILD = r"""
import os
import sys

import velorin_tessalink_py as vt

log_folder, types = sys.argv[1:]
factory = vt.FactoryConfiguration()
factory.loggerConfiguration.path = log_folder
vt.Tessalink.SetFactoryConfiguration(factory)
print(sorted(os.listdir(log_folder)), flush=True)

config = vt.EngineConfiguration()
config.engineOperationMode = vt.RECORD_DISSECTION
config.ddsConfigurationFilesPath.append(types)
config.enableJsonOutput = True
engine = vt.Tessalink()
engine.Init(config)
engine.Run()
engine.Shutdown()
print(sorted(os.listdir(log_folder)), flush=True)
"""

# Configures the factory with each folder named, at verbosity info and trace, printing what each attempt raised; then
# with the working directory, printing its names. The refusals are logged to the console's error stream too, as no
# log folder is configured yet.
REFUSALS = r"""
import os
import sys

import velorin_tessalink_py as vt

for folder in sys.argv[1:]:
    for verbosity in (vt.LogSeverityLevel.info, vt.LogSeverityLevel.trace):
        factory = vt.FactoryConfiguration()
        factory.loggerConfiguration.path = folder
        factory.loggerConfiguration.verbosity = verbosity
        try:
            vt.Tessalink.SetFactoryConfiguration(factory)
            print("> accepted", folder, flush=True)
        except RuntimeError as error:
            print(">", error, flush=True)
factory = vt.FactoryConfiguration()
factory.loggerConfiguration.verbosity = vt.LogSeverityLevel.trace
vt.Tessalink.SetFactoryConfiguration(factory)
print(">", sorted(os.listdir(".")), flush=True)
"""



def readme_snippet():
    """The README's Python example as a user copies it, reading the bundled recording and its type files."""
    with open(os.path.join(CHECKOUT, "README.md"), encoding="utf-8") as readme:
        snippet = readme.read().split("```python\n", 1)[1].split("```", 1)[0]
    data = os.path.abspath(os.path.join(CHECKOUT, "examples", "data"))
    for placeholder, path in (('"my-types"', os.path.join(data, "types")),
                              ('"my-recording.pcap"', os.path.join(data, "cyclone-rich.pcap"))):
        assert placeholder in snippet, placeholder
        snippet = snippet.replace(placeholder, repr(path))
    return snippet


def engine_lines(stderr):
    """What the engine wrote on stderr, without what a sanitizer's runtime may add there."""
    return [line for line in stderr.splitlines() if line.startswith(("Velorin-Tessalink: ", "["))]


class EngineLogFolderTest(unittest.TestCase):
    def test_readme_example_runs_where_the_working_directory_cannot_be_written(self):
        work = tempfile.mkdtemp(prefix="vt-python-read-only-work-")
        temporary = tempfile.mkdtemp(prefix="vt-python-temporary-")
        command = [sys.executable, "-c", readme_snippet()]
        if os.geteuid() == 0 and shutil.which("unshare"):
            # The working directory is a read-only view of an empty folder that only the child sees.
            command = ["unshare", "-m", "--propagation", "private", "sh", "-c",
                       'mount --bind "$1" "$1" && mount -o remount,bind,ro "$1" && cd "$1" && shift && exec "$@"',
                       "sh", work] + command
        else:
            work = "/"
        environment = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.abspath(vt.__file__)), TMPDIR=temporary)
        result = subprocess.run(command, cwd="/", env=environment, capture_output=True, text=True, timeout=120)
        self.assertEqual(result.returncode, 0, result.stderr[-4000:])
        samples = [json.loads(line) for line in result.stdout.splitlines()]
        self.assertEqual(len(samples), 20, result.stdout[-4000:])
        self.assertTrue(all("SampleData" in sample for sample in samples))
        reason = "Read-only file system" if work != "/" else "Permission denied"
        self.assertEqual(engine_lines(result.stderr), [
            "Velorin-Tessalink: the working directory %s cannot be written (%s): the engine log goes to %s "
            "(loggerConfiguration.path chooses its folder)" % (work, reason, temporary)])
        self.assertEqual(os.listdir(temporary), ["Velorin.TessalinkLog_0.log"])
        if work != "/":
            self.assertEqual(os.listdir(work), [])

    def test_log_lies_in_the_configured_folder_when_the_working_directory_cannot_be_written(self):
        log_folder = tempfile.mkdtemp(prefix="vt-python-log-folder-")
        types = support.type_folder("ddsperf-keyedseq")
        # The module's folder as an absolute path: a relative one would be looked up below /sys.
        environment = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.abspath(vt.__file__)))
        result = subprocess.run([sys.executable, "-c", CHILD, log_folder, types], cwd="/sys", env=environment,
                                capture_output=True, text=True, timeout=120)
        self.assertEqual(result.returncode, 0, result.stderr[-4000:])
        self.assertEqual(result.stdout.splitlines(), ["['Velorin.TessalinkLog_0.log']"] * 2, result.stderr[-4000:])
        with open(os.path.join(log_folder, "Velorin.TessalinkLog_0.log"), encoding="utf-8") as log:
            text = log.read()
        for record in ("] Successfully configured Velorin-Tessalink factory\n",
                       "] Successfully initialized Velorin-Tessalink in ", "] Tessalink successfully shut down\n"):
            self.assertEqual(text.count(record), 1, record)

    def test_a_folder_that_cannot_be_written_is_refused(self):
        work = tempfile.mkdtemp(prefix="vt-python-log-work-")
        read_only = tempfile.mkdtemp(prefix="vt-python-log-read-only-")
        cases = [("/sys", "Permission denied"), ("/proc", "No such file or directory")]
        command = [sys.executable, "-c", REFUSALS] + [folder for folder, _ in cases]
        # A read-only file system mounted where only the child sees it.
        if os.geteuid() == 0 and shutil.which("unshare"):
            cases.append((read_only, "Read-only file system"))
            command = ["unshare", "-m", "--propagation", "private", "sh", "-c",
                       'mount -t tmpfs -o ro tmpfs "$1" && shift && exec "$@"', "sh", read_only] + command
            command.append(read_only)
        environment = dict(os.environ, PYTHONPATH=os.path.dirname(os.path.abspath(vt.__file__)))
        result = subprocess.run(command, cwd=work, env=environment, capture_output=True, text=True, timeout=120)
        self.assertEqual(result.returncode, 0, result.stderr[-4000:])
        refusals = ["Provided loggingDir cannot be written: %s (%s; set in loggerConfiguration.path)" % case
                    for case in cases for _ in range(2)]
        expected = ["> " + refusal for refusal in refusals]
        expected.append("> ['DDSInternalLog_0.log', 'Velorin.TessalinkLog_0.log']")
        self.assertEqual(result.stdout.splitlines(), expected, result.stderr[-4000:])
        self.assertEqual(engine_lines(result.stderr), ["[error] error in Velorin::Tessalink::SetFactoryConfiguration : "
                                                       + refusal for refusal in refusals])
        self.assertEqual(os.listdir(read_only), [])


if __name__ == "__main__":
    unittest.main()
