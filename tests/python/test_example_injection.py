"""The README's injection example, run inside a loopback-only namespace: samples that examples/python/
inject_samples.py injects from the bundled file and from the command line reach dynamic_monitor, which reads
the same folder; a sample that does not fit the type is reported with where it came from and nothing runs.

Usage: test_example_injection.py <vt-python> <dynamic_monitor> (from the checkout's root)."""

import json
import subprocess
import sys
import time
import unittest

VT_PYTHON, MONITOR = sys.argv[1:3]
INJECTOR = [VT_PYTHON, "examples/python/inject_samples.py"]
FROM_ARGUMENT = '{"SampleData": {"sensor": 4, "site": "hall", "value": -1.5, "unit": 0}}'


class ExampleInjectionTest(unittest.TestCase):
    def test_injected_samples_reach_the_monitor_in_order(self):
        monitor = subprocess.Popen([MONITOR, "7", "120", "examples/data/injection"], stdout=subprocess.PIPE, text=True)
        try:
            injector = subprocess.run(INJECTOR + ["--seconds", "3", "7", "examples/data/readings.jsonl", FROM_ARGUMENT],
                                      stderr=subprocess.PIPE, text=True, timeout=120)
            self.assertEqual(injector.returncode, 0, injector.stderr)
            self.assertEqual(injector.stderr, "4 samples written by Pub::ReadingWriter; it stays 3 s\n")
            # The writer keeps its samples for the monitor's reader, which matched before the injector left;
            # as it leaves, its writer unregisters each instance and so disposes it (DDS's default lifecycle).
            samples = []
            deadline = time.monotonic() + 60
            while len(samples) < 9 and time.monotonic() < deadline:
                line = monitor.stdout.readline()
                if line:
                    samples.append(json.loads(line))
        finally:
            monitor.terminate()
            monitor.wait(timeout=60)
        # The discovery is delivered once the writer's reader exists: the monitor's second thread may print
        # the first samples before it.
        discovery = [sample for sample in samples
                     if sample["SampleMetaData"]["CommonMetaData"]["topic_name"] == "DataWriterEndpointDiscovery"]
        self.assertEqual([sample["SampleData"]["topic_name"] for sample in discovery], ["Readings"])
        data = [sample for sample in samples if sample not in discovery]
        with open("examples/data/readings.jsonl", encoding="utf-8") as bundled:
            expected = [json.loads(line)["SampleData"] for line in bundled] + [json.loads(FROM_ARGUMENT)["SampleData"]]
        received = [sample["SampleData"] for sample in data[:4]]
        self.assertEqual([{key: sample[key] for key in given} for sample, given in zip(received, expected)], expected)
        self.assertEqual((received[3]["where"], received[3]["recent"]), ({"x": 0.0, "y": 0.0}, []))
        infos = [sample["SampleMetaData"]["DDSSampleInfo"] for sample in data[4:]]
        self.assertEqual(sorted((sample["SampleData"]["sensor"], info["instance_state"], info["valid_data"])
                                for sample, info in zip(data[4:], infos)), [(1, 2, 0), (2, 2, 0), (3, 2, 0), (4, 2, 0)])

    def test_a_sample_that_does_not_fit_stops_the_run(self):
        injector = subprocess.run(INJECTOR + ["7", "examples/data/readings.jsonl", '{"SampleData": {"sensor": -4}}'],
                                  stderr=subprocess.PIPE, text=True, timeout=120)
        self.assertEqual(injector.returncode, 1)
        self.assertEqual(injector.stderr.splitlines(), [
            "sample argument 2: Tessalink::InjectMessage error : Error dissecting user input to DDS message on "
            "Pub::ReadingWriter. Error - Error injecting structure member #1 field 'SampleData.sensor': Out of range "
            "integer '-4' for field 'SampleData.sensor'.",
            "1 of 4 samples refused: nothing written"])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
