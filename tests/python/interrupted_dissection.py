"""Stops a blocking DissectRecordingFile of a long recording from outside the call.

Usage: interrupted_dissection.py sigint|exit <recording> <type-recording-name> [<callback seconds> <threads>]
Writes "running" once samples arrive, then
sigint: the main thread is in the call; the KeyboardInterrupt that SIGINT raises there is caught and
        "interrupted <samples delivered> <callbacks started after the interrupt>" written;
exit:   a daemon thread is in the call, and the main thread ends: the interpreter exits.
Each callback sleeps <callback seconds> (default 0); the engine has <threads> workers (default 1).
"""

import signal
import sys
import threading
import time

import velorin_tessalink_py as vt
import vt_support as support

variant, path, types = sys.argv[1:4]
pause = float(sys.argv[4]) if len(sys.argv) > 4 else 0.0
threads = int(sys.argv[5]) if len(sys.argv) > 5 else 1
interrupted_at = []


def interrupt(signum, frame):
    interrupted_at.append(time.monotonic())
    raise KeyboardInterrupt


# Started by a shell in the background, the process may find SIGINT ignored; Python then sets no handler.
signal.signal(signal.SIGINT, interrupt)


class Counting(vt.EngineListener):
    def __init__(self):
        vt.EngineListener.__init__(self)
        self.samples = 0
        self.starts = []
        self.lock = threading.Lock()
        self.running = threading.Event()

    def OnUserDataJson(self, text):
        self.starts.append(time.monotonic())
        with self.lock:
            self.samples += 1
            if not self.running.is_set():
                print("running", flush=True)
                self.running.set()
        if pause:
            time.sleep(pause)


engine = support.record_dissection_engine(types, threads)
listener = Counting()
engine.BindListener(listener, vt.ON_USER_DATA_JSON)
if variant == "sigint":
    try:
        engine.DissectRecordingFile(path)
        print("finished %d" % listener.samples, flush=True)
    except KeyboardInterrupt:
        after = sum(1 for start in list(listener.starts) if start > interrupted_at[0])
        print("interrupted %d %d" % (listener.samples, after), flush=True)
else:
    threading.Thread(target=engine.DissectRecordingFile, args=(path,), daemon=True).start()
    listener.running.wait(60)
    print("exiting", flush=True)
