"""Stops a blocking DissectRecordingFile of a long recording from outside the call.

Usage: interrupted_dissection.py sigint|exit <recording> <type-recording-name>
Writes "running" once samples arrive, then
sigint: the main thread is in the call; the KeyboardInterrupt that SIGINT raises there is caught and
        "interrupted <samples delivered>" written;
exit:   a daemon thread is in the call, and the main thread ends: the interpreter exits.
"""

import signal
import sys
import threading

import velorin_tessalink_py as vt
import vt_support as support

# Started by a shell in the background, the process may find SIGINT ignored; Python then sets no handler.
signal.signal(signal.SIGINT, signal.default_int_handler)

variant, path, types = sys.argv[1:4]


class Counting(vt.EngineListener):
    def __init__(self):
        vt.EngineListener.__init__(self)
        self.samples = 0
        self.running = threading.Event()

    def OnUserDataJson(self, text):
        self.samples += 1
        if not self.running.is_set():
            print("running", flush=True)
            self.running.set()


engine = support.record_dissection_engine(types)
listener = Counting()
engine.BindListener(listener, vt.ON_USER_DATA_JSON)
if variant == "sigint":
    try:
        engine.DissectRecordingFile(path)
        print("finished %d" % listener.samples, flush=True)
    except KeyboardInterrupt:
        print("interrupted %d" % listener.samples, flush=True)
else:
    threading.Thread(target=engine.DissectRecordingFile, args=(path,), daemon=True).start()
    listener.running.wait(60)
    print("exiting", flush=True)
