"""Ends the interpreter while a listener callback is still running once exit has stopped waiting for it.

Usage: callback_at_exit.py <threads>
The engine (<threads> workers) runs a callback of CALLBACK_SECONDS, a loop of short sleeps that goes in and out
of the interpreter lock. Once it has started, another thread lets the engine go (and waits there for the
callback, as a Shutdown would), "exiting" is written and the main thread exits with EXIT_STATUS: exit stops
waiting for that thread and its engine's callback before the callback ends. The process must end with
EXIT_STATUS, never by a signal.
"""

import faulthandler
import sys
import threading
import time

import velorin_tessalink_py as vt
import vt_support as support

EXIT_STATUS = 7
CALLBACK_SECONDS = 10
RECORDING = "ddsperf-keyedseq"
# A hang is turned into a failure that shows where every thread stood.
faulthandler.dump_traceback_later(60, exit=True)

started = threading.Event()


class Slow(vt.EngineListener):
    def OnUserDataJson(self, text):
        started.set()
        end = time.monotonic() + CALLBACK_SECONDS
        while time.monotonic() < end:
            time.sleep(0.02)


engine = support.record_dissection_engine(RECORDING, int(sys.argv[1]))
listener = Slow()
engine.BindListener(listener, vt.ON_USER_DATA_JSON)
engine.DissectRecordingFile(support.recording(RECORDING), False)
started.wait(60)


def let_go():
    global engine
    dropped, engine = engine, None
    del dropped


threading.Thread(target=let_go, daemon=True).start()
time.sleep(0.5)
print("exiting", flush=True)
sys.exit(EXIT_STATUS)
