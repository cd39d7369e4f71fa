"""Binds a Python listener to a running engine, starts a dissection and exits without Shutdown."""

import sys

import velorin_tessalink_py as vt
import vt_support as support


class Printing(vt.EngineListener):
    def OnUserDataJson(self, text):
        sys.stdout.write(text[:1])


engine = support.record_dissection_engine("ddsperf-keyedseq", threads=2)
engine.BindListener(Printing(), vt.ON_USER_DATA_JSON | vt.ON_DISCOVERY_DATA_JSON)
engine.DissectRecordingFile(support.recording("ddsperf-keyedseq"), blocking=False)
