"""Binds a Python listener to a running engine that is still delivering, and exits without Shutdown.

Usage: exit_without_shutdown.py record|active
record: a RECORD_DISSECTION engine dissecting a recording in the background;
active: a monitoring engine receiving what an injecting engine of the same process keeps writing.
"""

import sys
import time

import velorin_tessalink_py as vt
import vt_support as support


class Printing(vt.EngineListener):
    def OnUserDataJson(self, text):
        sys.stdout.write(text[:1])


if sys.argv[1] == "record":
    engine = support.record_dissection_engine("ddsperf-keyedseq", threads=2)
    engine.BindListener(Printing(), vt.ON_USER_DATA_JSON | vt.ON_DISCOVERY_DATA_JSON)
    engine.DissectRecordingFile(support.recording("ddsperf-keyedseq"), blocking=False)
else:
    participant = "PlantParticipants::Station"
    monitor = support.start_engine(vt.ACTIVE_STATIC_MONITORING, support.DDS_DATA, 2, participant)
    monitor.BindListener(Printing(), vt.ON_USER_DATA_JSON)
    injector = support.start_engine(vt.MESSAGE_INJECTION, support.DDS_DATA, 1, participant)
    writer = next(w.entityFullName for w in injector.GetWritersInfo() if w.topicName == "StatusTopic")
    for sample in range(30):
        try:
            injector.InjectMessage(writer, {"SampleData.id": "1", "SampleData.name": str(sample),
                                            "SampleData.limits[0]": "1", "SampleData.limits[1]": "2"})
        except RuntimeError:
            pass  # a write may time out before the reader has matched; what matters here is the exit
        time.sleep(0.02)
