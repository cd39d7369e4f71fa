"""Active modes from Python (run in a loopback-only network namespace): samples injected from Python as
a field map and as JSON text reach a monitoring engine of the same process."""

import json
import time
import unittest

import velorin_tessalink_py as vt
import vt_support as support

PARTICIPANT = "PlantParticipants::Station"


def engine_for(mode):
    return support.start_engine(mode, support.DDS_DATA, participant=PARTICIPANT)


class InjectionTest(unittest.TestCase):
    def setUp(self):
        self.monitor = engine_for(vt.ACTIVE_STATIC_MONITORING)
        self.listener = support.Collector()
        self.monitor.BindListener(self.listener, vt.ON_USER_DATA_JSON | vt.ON_USER_DATA_MAP)
        self.injector = engine_for(vt.MESSAGE_INJECTION)
        self.writer = next(w.entityFullName for w in self.injector.GetWritersInfo() if w.topicName == "StatusTopic")

    def tearDown(self):
        self.injector.Shutdown()
        self.monitor.Shutdown()

    def received_ids(self):
        with self.listener.lock:
            return {int(json.loads(text)["SampleData"]["id"]) for text in self.listener.user_json}

    def inject_until_received(self, sample_id, inject):
        # The writer and the reader match a moment after both engines run; until then samples are lost.
        deadline = time.monotonic() + 30
        while sample_id not in self.received_ids():
            self.assertLess(time.monotonic(), deadline, "sample %d never arrived" % sample_id)
            inject()
            time.sleep(0.2)

    def test_samples_injected_as_a_map_and_as_json_are_received(self):
        fields = {"SampleData.id": "7", "SampleData.running": "true", "SampleData.name": "pump ✓",
                  "SampleData.mode": "5", "SampleData.where.x": "1.5", "SampleData.readings[0]": "-3", "SampleData.limits[0]": "8",
                  "SampleData.limits[1]": "9"}
        self.inject_until_received(7, lambda: self.injector.InjectMessage(self.writer, fields))
        document = {"SampleData": {"id": 8, "running": False, "name": "valve", "readings": [1, 2],
                                   "where": {"x": 0.25, "y": -2.0}}}
        self.inject_until_received(8, lambda: self.injector.InjectMessage(self.writer, json.dumps(document)))

        with self.listener.lock:
            maps = {int(m["SampleData.id"]): m for m in self.listener.user_maps}
        self.assertEqual((maps[7]["SampleData.name"], maps[7]["SampleData.where.x"]), ("pump ✓", "1.5"))
        self.assertEqual(maps[8]["SampleData.name"], "valve")

    def test_validate_only_and_refused_input(self):
        self.injector.InjectMessage(self.writer, {"SampleData.id": "1"}, validateOnly=True)
        with self.assertRaisesRegex(RuntimeError, "Error dissecting user input to DDS message on "):
            self.injector.InjectMessage(self.writer, {"SampleData.id": "not a number"})
        with self.assertRaisesRegex(RuntimeError, "No DataWriter with Name = Nobody"):
            self.injector.InjectMessage("Nobody", "{}")


if __name__ == "__main__":
    unittest.main()
