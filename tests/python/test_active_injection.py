"""Active modes from Python (run in a loopback-only network namespace): samples injected from Python as
a field map and as JSON text reach a monitoring engine of the same process."""

import json
import threading
import time
import unittest

import velorin_tessalink_py as vt
import vt_support as support

PARTICIPANT = "PlantParticipants::Station"
FIELDS = {"SampleData.id": "1", "SampleData.running": "true", "SampleData.name": "pump ✓", "SampleData.mode": "5",
          "SampleData.where.x": "1.5", "SampleData.readings[0]": "-3", "SampleData.limits[0]": "8",
          "SampleData.limits[1]": "9"}
# Only a hang reaches it: matching and delivery on loopback take a moment even on a loaded machine.
HANG_GUARD = 120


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
        deadline = time.monotonic() + HANG_GUARD
        while sample_id not in self.received_ids():
            self.assertLess(time.monotonic(), deadline, "sample %d never arrived" % sample_id)
            inject()
            time.sleep(0.2)

    def test_samples_injected_as_a_map_and_as_json_are_received(self):
        fields = dict(FIELDS, **{"SampleData.id": "7"})
        self.inject_until_received(7, lambda: self.injector.InjectMessage(self.writer, fields))
        document = {"SampleData": {"id": 8, "running": False, "name": "valve", "readings": [1, 2],
                                   "where": {"x": 0.25, "y": -2.0}}}
        self.inject_until_received(8, lambda: self.injector.InjectMessage(self.writer, json.dumps(document)))

        # Bytes that are not UTF-8 go out as they are; they come back with U+FFFD in their place.
        raw = dict(FIELDS, **{"SampleData.id": "9", "SampleData.name": b"\xffvalve\xc3"})
        self.inject_until_received(9, lambda: self.injector.InjectMessage(self.writer, raw))

        with self.listener.lock:
            maps = {int(m["SampleData.id"]): m for m in self.listener.user_maps}
            names = {json.loads(t)["SampleData"]["id"]: json.loads(t)["SampleData"]["name"]
                     for t in self.listener.user_json}
        self.assertEqual((maps[7]["SampleData.name"], maps[7]["SampleData.where.x"]), ("pump ✓", "1.5"))
        self.assertEqual(maps[8]["SampleData.name"], "valve")
        self.assertEqual(maps[9]["SampleData.name"], "\ufffdvalve\ufffd")
        self.assertEqual({int(k): v for k, v in names.items()}[9], "\ufffdvalve\ufffd")

    def test_exception_in_a_listener_is_logged_and_later_samples_arrive(self):
        class Failing(support.Collector):
            def OnUserDataJson(self, text):
                support.Collector.OnUserDataJson(self, text)
                if json.loads(text)["SampleData"]["id"] in (3, "3"):
                    raise ValueError("listener refused sample 3")

        self.listener = Failing()
        self.monitor.BindListener(self.listener, vt.ON_USER_DATA_JSON)
        self.inject_until_received(3, lambda: self.injector.InjectMessage(self.writer, dict(FIELDS, **{
            "SampleData.id": "3"})))
        self.inject_until_received(4, lambda: self.injector.InjectMessage(self.writer, dict(FIELDS, **{
            "SampleData.id": "4"})))
        log = support.wait_for_log("listener refused sample 3")
        self.assertIn("ActiveTopicProcessor::Operation Delivery Error On reader = ", log)
        self.assertIn("error = ValueError: listener refused sample 3", log)
        self.assertIn("At:", log)

    def test_notification_handler_takes_the_sample_from_the_queue(self):
        taken = []
        monitor = self.monitor

        class Notified(vt.EngineListener):
            def OnUserDataAvailableNotification(self):
                sample = monitor.GetNextDissectedSample()
                taken.append((sample.IsNull(), sample.TypeName(), sample.GetBuffer(), sample.ToMap()))

        listener = Notified()
        self.monitor.BindListener(listener, vt.ON_USER_DATA_AVAILABLE_NOTIFICATION)
        deadline = time.monotonic() + HANG_GUARD
        while not taken:
            self.assertLess(time.monotonic(), deadline, "no notification")
            self.injector.InjectMessage(self.writer, dict(FIELDS, **{"SampleData.id": "5"}))
            time.sleep(0.2)
        is_null, type_name, buffer, fields = taken[0]
        self.assertEqual((is_null, type_name, buffer, fields["SampleData.id"]), (False, "Plant::Status", None, "5"))
        self.assertEqual(list(fields), sorted(fields))
        self.monitor.SetQueuedMessageKind(vt.NONE)

    def test_validate_only_and_refused_input(self):
        self.injector.InjectMessage(self.writer, {"SampleData.id": "1"}, validateOnly=True)
        with self.assertRaisesRegex(RuntimeError, "Error dissecting user input to DDS message on "):
            self.injector.InjectMessage(self.writer, {"SampleData.id": "not a number"})
        with self.assertRaisesRegex(RuntimeError, "No DataWriter with Name = Nobody"):
            self.injector.InjectMessage("Nobody", "{}")

    def test_shutdown_waits_for_calls_in_progress_on_other_threads(self):
        refusals = []

        def inject():
            while True:
                try:
                    self.injector.InjectMessage(self.writer, FIELDS, validateOnly=True)
                except RuntimeError as refusal:
                    refusals.append(str(refusal))
                    return

        threads = [threading.Thread(target=inject) for _ in range(4)]
        for thread in threads:
            thread.start()
        time.sleep(0.3)
        self.injector.Shutdown()
        for thread in threads:
            thread.join(30)
        self.assertEqual(len(refusals), len(threads))
        for refusal in refusals:
            self.assertIn("has no engine", refusal)


if __name__ == "__main__":
    unittest.main()
