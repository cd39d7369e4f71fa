"""Stops a blocking DissectRecordingFile of a long recording from outside the call.

Usage: interrupted_dissection.py sigint|exit|shutdown <recording> <type-recording-name> [<callback seconds> <threads>
                                 [idle]]
Writes "running" once samples arrive, then
sigint:   the main thread is in the call; the KeyboardInterrupt that SIGINT raises there is caught and
          "interrupted <samples delivered> <callbacks started after the interrupt>" written;
exit:     a daemon thread is in the call, and the main thread ends after "exiting": the interpreter exits;
          "late <callbacks started once the module's exit hook had begun>" comes last;
shutdown: the main thread is in the call; another thread calls Shutdown STOP_AFTER seconds after "running";
          "stopped <samples delivered> <seconds from that call to the dissection's return>" follows.
Each callback sleeps <callback seconds> (default 0); the engine has <threads> workers (default 1).
idle: the engine dissects nothing, and "running" comes at once; the main thread waits instead of being in the
      call (sigint: "interrupted 0 0"; shutdown: "stopped 0 <seconds the Shutdown took>"): what the stop costs
      without a dissection.
"""

import atexit
import signal
import sys
import threading
import time

starts = None


def report_late():
    print("late %d" % starts.late(), flush=True)


variant, path, types = sys.argv[1:4]
pause = float(sys.argv[4]) if len(sys.argv) > 4 else 0.0
threads = int(sys.argv[5]) if len(sys.argv) > 5 else 1
idle = sys.argv[6:] == ["idle"]
# How long after "running" the shutdown variant stops the dissection.
STOP_AFTER = 0.2

# Registered before the import, so that it runs after the module's own exit handler.
if variant == "exit":
    atexit.register(report_late)
import velorin_tessalink_py as vt  # noqa: E402 - imported after the handler on purpose
import vt_support as support  # noqa: E402

starts = support.CallbackStarts()
starts.mark_exit()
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

    def count(self, text):
        self.starts.append(time.monotonic())
        with self.lock:
            self.samples += 1
            if not self.running.is_set():
                print("running", flush=True)
                self.running.set()
        if pause:
            time.sleep(pause)

    OnUserDataJson = starts.handler(lambda text: listener.count(text))


def dissect():
    if idle:
        threading.Event().wait(3600)
    else:
        engine.DissectRecordingFile(path)


engine = support.record_dissection_engine(types, threads)
listener = Counting()
engine.BindListener(listener, vt.ON_USER_DATA_JSON)
if idle:
    print("running", flush=True)
if variant == "sigint":
    try:
        dissect()
        print("finished %d" % listener.samples, flush=True)
    except KeyboardInterrupt:
        after = sum(1 for start in list(listener.starts) if start > interrupted_at[0])
        print("interrupted %d %d" % (listener.samples, after), flush=True)
elif variant == "shutdown":
    asked = []

    def stop():
        if not idle:
            listener.running.wait(60)
        time.sleep(STOP_AFTER)
        asked.append(time.monotonic())
        engine.Shutdown()
        asked.append(time.monotonic())

    stopper = threading.Thread(target=stop)
    stopper.start()
    if not idle:
        engine.DissectRecordingFile(path)
        returned = time.monotonic()
    stopper.join()
    print("stopped %d %.6f" % (listener.samples, (asked[1] if idle else returned) - asked[0]), flush=True)
else:
    if not idle:
        threading.Thread(target=engine.DissectRecordingFile, args=(path,), daemon=True).start()
        listener.running.wait(60)
    print("exiting", flush=True)
