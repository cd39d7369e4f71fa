"""End to end in RECORD_DISSECTION: a recording dissected for Python listeners and the sample queue."""

import contextvars
import gc
import json
import os
import queue
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import weakref

import velorin_tessalink_py as vt
import vt_support as support

RECORDING = "ddsperf-keyedseq"
HERE = os.path.dirname(os.path.abspath(__file__))
# Copies of the recording's frames in a recording that takes over a second to dissect even for a listener
# that only counts (360,000 samples).
LONG_COPIES = 3000
# How long after its first sample a long dissection is stopped.
STOP_AFTER = 0.2


def user_values(samples):
    """(seq, keyval) of each JSON sample, in delivery order."""
    values = []
    for text in samples:
        data = json.loads(text)["SampleData"]
        values.append((int(data["seq"]), int(data["keyval"])))
    return values


class RecordDissectionTest(unittest.TestCase):
    def setUp(self):
        self.engine = support.record_dissection_engine(RECORDING)
        self.expected = [(line["values"]["seq"], line["values"]["keyval"])
                         for line in support.expected_values(RECORDING)]

    def tearDown(self):
        self.engine.Shutdown()

    def test_listener_subclass_receives_json_and_map_samples(self):
        listener = support.Collector()
        self.engine.BindListener(listener, support.ALL_DATA)
        self.engine.DissectRecordingFile(support.recording(RECORDING))
        self.assertEqual(user_values(listener.user_json), self.expected)
        self.assertEqual(len(listener.user_maps), len(self.expected))
        first = listener.user_maps[0]
        self.assertEqual(list(first), sorted(first))
        self.assertEqual((int(first["SampleData.seq"]), int(first["SampleData.keyval"])), self.expected[0])
        self.assertTrue(listener.discovery_json)
        topics = {fields.get("SampleData.topic_name") for fields in listener.discovery_maps}
        self.assertIn("DDSPerfRDataKS", topics)

    def test_queue_gives_the_same_samples(self):
        listener = support.Collector()
        self.engine.BindListener(listener, vt.ON_USER_DATA_JSON)
        self.engine.DissectRecordingFile(support.recording(RECORDING))
        queued_engine = support.record_dissection_engine(RECORDING)
        try:
            queued_engine.SetQueuedMessageKind(vt.ON_USER_DATA_AVAILABLE_NOTIFICATION)
            queued_engine.DissectRecordingFile(support.recording(RECORDING), blocking=True)
            handles = []
            while True:
                handle = queued_engine.GetNextDissectedSample()
                if handle.IsNull():
                    break
                handles.append(handle)
        finally:
            queued_engine.Shutdown()
        # The handles outlive their engine.
        self.assertEqual([h.ToJson() for h in handles], listener.user_json)
        self.assertEqual({h.TypeName() for h in handles}, {"KeyedSeq"})
        self.assertEqual({h.GetBuffer() for h in handles}, {None})
        self.assertEqual(int(handles[-1].ToMap()["SampleData.seq"]), self.expected[-1][0])

    def test_notification_handler_takes_samples_from_the_queue(self):
        taken = []
        engine = self.engine

        class Notified(vt.EngineListener):
            def OnUserDataAvailableNotification(self):
                taken.append(engine.GetNextDissectedSample().ToJson())

        listener = Notified()
        self.engine.BindListener(listener, vt.ON_USER_DATA_AVAILABLE_NOTIFICATION)
        self.engine.DissectRecordingFile(support.recording(RECORDING))
        self.assertEqual(user_values(taken), self.expected)

    def test_listener_is_kept_alive_while_bound(self):
        listener = support.Collector()
        watch = weakref.ref(listener)
        self.engine.BindListener(listener, vt.ON_USER_DATA_JSON)
        del listener
        gc.collect()
        self.engine.DissectRecordingFile(support.recording(RECORDING))
        self.assertEqual(len(watch().user_json), len(self.expected))
        self.engine.UnbindListener()
        gc.collect()
        self.assertIsNone(watch())

    def test_other_python_threads_run_during_a_blocking_dissection(self):
        counter = [0]
        stop = threading.Event()
        seen = []

        def count():
            while not stop.is_set():
                counter[0] += 1

        class Watching(vt.EngineListener):
            def OnUserDataJson(self, text):
                seen.append(counter[0])
                stop.wait(0.002)

        listener = Watching()
        self.engine.BindListener(listener, vt.ON_USER_DATA_JSON)
        worker = threading.Thread(target=count)
        worker.start()
        try:
            self.engine.DissectRecordingFile(support.recording(RECORDING), True)
        finally:
            stop.set()
            worker.join()
        self.assertEqual(len(seen), len(self.expected))
        self.assertGreater(seen[-1], seen[0])

    def test_what_a_callback_leaves_per_thread_goes_at_its_end(self):
        # Data a callback keeps in a threading.local or a context variable is released when that callback
        # ends, though its engine thread keeps its Python thread state: the next callback starts without it.
        engine = support.record_dissection_engine(RECORDING, threads=2)
        self.addCleanup(engine.Shutdown)
        per_thread = threading.local()
        per_context = contextvars.ContextVar("per_context", default=None)
        other = contextvars.ContextVar("other")
        found, released = [], []

        class Leaving(vt.EngineListener):
            def OnUserDataJson(self, text):
                # The thread's context exists again before the variable is read, so a value the variable
                # remembers from the previous callback's context would be answered from there.
                other.set(text)
                found.append((hasattr(per_thread, "mark"), per_context.get()))
                per_thread.mark = Mark()
                weakref.finalize(per_thread.mark, released.append, "local")
                value = Mark()
                weakref.finalize(value, released.append, "context")
                per_context.set(value)
                per_context.get()

        class Mark:
            pass

        listener = Leaving()
        engine.BindListener(listener, vt.ON_USER_DATA_JSON)
        engine.DissectRecordingFile(support.recording(RECORDING))
        self.assertEqual(found, [(False, None)] * len(self.expected))
        self.assertEqual(sorted(released), ["context"] * len(found) + ["local"] * len(found))

    def test_exception_in_a_listener_is_logged_and_later_samples_arrive(self):
        received = []

        class Failing(vt.EngineListener):
            def OnUserDataJson(self, text):
                received.append(text)
                if len(received) % 10 == 1:
                    raise ValueError("listener refused sample %d" % len(received))

        listener = Failing()
        self.engine.BindListener(listener, vt.ON_USER_DATA_JSON)
        self.engine.DissectRecordingFile(support.recording(RECORDING))
        self.assertEqual(user_values(received), self.expected)
        log = support.wait_for_log("listener refused sample 11")
        self.assertIn("Exception in PassiveUserDataProcessor: ValueError: listener refused sample 11", log)
        self.assertIn("At:", log)


class StoppedDissectionTest(unittest.TestCase):
    """A blocking dissection of a long recording, stopped shortly after its first sample: it returns before the
    recording's end (how soon is measured by bench_python_stop)."""

    def setUp(self):
        self.path = support.repeated_recording(RECORDING, LONG_COPIES)
        self.addCleanup(os.remove, self.path)
        self.total = len(support.expected_values(RECORDING)) * LONG_COPIES

    def test_shutdown_from_another_thread_ends_it(self):
        engine = support.record_dissection_engine(RECORDING)
        self.addCleanup(engine.Shutdown)
        listener = support.Collector()
        engine.BindListener(listener, vt.ON_USER_DATA_JSON)
        returned = []

        def dissect():
            engine.DissectRecordingFile(self.path)
            returned.append(len(listener.user_json))

        worker = threading.Thread(target=dissect)
        worker.start()
        deadline = time.monotonic() + 60
        while not listener.user_json and time.monotonic() < deadline:
            time.sleep(0.01)
        time.sleep(STOP_AFTER)
        engine.Shutdown()
        worker.join(120)
        self.assertTrue(returned, "the dissection raised or did not return")
        # It returned before the recording's end, and no more came after Shutdown.
        self.assertLess(returned[0], self.total)
        self.assertLess(len(listener.user_json), self.total)
        with self.assertRaisesRegex(RuntimeError, "has no engine"):
            engine.DissectRecordingFile(self.path)

    def test_sigint_and_interpreter_exit_end_it(self):
        # sigint: the child's main thread is in the call; SIGINT shortly after, then its KeyboardInterrupt line.
        # exit: a daemon thread of the child is in the call and its main thread ends; then the process exit.
        for variant in ("sigint", "exit"):
            with self.subTest(variant), tempfile.TemporaryFile("w+") as errors:
                child = subprocess.Popen(
                    [sys.executable, os.path.join(HERE, "interrupted_dissection.py"), variant, self.path, RECORDING],
                    stdout=subprocess.PIPE, stderr=errors, text=True)
                self.addCleanup(child.stdout.close)
                self.addCleanup(child.kill)
                lines = queue.Queue()
                threading.Thread(target=lambda out: [lines.put(line.split()) for line in out], args=(child.stdout,),
                                 daemon=True).start()
                self.assertEqual(lines.get(timeout=60), ["running"])
                if variant == "sigint":
                    time.sleep(STOP_AFTER)
                    child.send_signal(signal.SIGINT)
                    words = lines.get(timeout=120)
                    self.assertEqual(words[0], "interrupted")
                    self.assertLess(int(words[1]), self.total)
                    self.assertLessEqual(int(words[2]), 1, "callbacks started after the interrupt")
                else:
                    self.assertEqual(lines.get(timeout=60), ["exiting"])
                    self.assertEqual(lines.get(timeout=120), ["late", "0"])
                status = child.wait(60)
                errors.seek(0)
                self.assertEqual(status, 0, errors.read()[-4000:])

if __name__ == "__main__":
    unittest.main()
