"""An atexit handler registered before the module is imported runs after the module's own exit hook has
shut the engines down; it makes an engine and dissects a recording there.

Writes "expected <callbacks>" for the same dissection made before exit, then from the late handler either
"delivered <callbacks>" or "refused <message>".
"""

import atexit
import faulthandler

# A hang is turned into a failure that shows where every thread stood.
faulthandler.dump_traceback_later(60, exit=True)

RECORDING = "ddsperf-keyedseq"


def dissect():
    import velorin_tessalink_py as vt
    import vt_support as support

    listener = support.Collector()
    engine = support.record_dissection_engine(RECORDING, threads=2)
    engine.BindListener(listener, vt.ON_USER_DATA_JSON | vt.ON_DISCOVERY_DATA_JSON)
    engine.DissectRecordingFile(support.recording(RECORDING))
    engine.Shutdown()
    return len(listener.user_json) + len(listener.discovery_json)


def late():
    try:
        print("delivered", dissect(), flush=True)
    except RuntimeError as refusal:
        print("refused", refusal, flush=True)


atexit.register(late)
import velorin_tessalink_py  # noqa: E402,F401 - imported after the handler on purpose

print("expected", dissect(), flush=True)
