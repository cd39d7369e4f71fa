"""Ends the interpreter while daemon threads keep making one kind of engine call.

Usage: exit_during_calls.py <call>   (a name of CALLS)
Writes "calling" once every thread has made its call a few times, then the main thread exits with
EXIT_STATUS: the process must end with that status, whatever the calls in flight.
"""

import atexit
import faulthandler
import os
import sys
import threading

import velorin_tessalink_py as vt
import vt_support as support

EXIT_STATUS = 3
THREADS = 4
RECORDING = "ddsperf-keyedseq"
# A hang is turned into a failure that shows where every thread stood.
faulthandler.dump_traceback_later(60, exit=True)


def record_engine():
    return support.record_dissection_engine(RECORDING, threads=2)


def types_of(engine):
    return lambda: engine.GetTypesBasicInfo()


def queue_of(engine):
    # Samples keep coming from a recording dissected in the background for the whole run.
    engine.SetQueuedMessageKind(vt.ON_USER_DATA_AVAILABLE_NOTIFICATION | vt.ON_DISCOVERY_DATA_AVAILABLE_NOTIFICATION)
    path = support.repeated_recording(RECORDING, 200)
    atexit.register(os.remove, path)
    engine.DissectRecordingFile(path, blocking=False)

    def take():
        engine.GetNextDissectedSample()
        engine.SetQueuedMessageKind(vt.ON_USER_DATA_AVAILABLE_NOTIFICATION)
    return take


def init_and_shutdown(_):
    def cycle():
        engine = record_engine()
        engine.Shutdown()
    return cycle


CALLS = {
    "GetTypesBasicInfo": (record_engine, types_of),
    "queue": (record_engine, queue_of),
    "Version": (lambda: None, lambda _: vt.Tessalink.Version),
    "Init": (lambda: None, init_and_shutdown),
}

make_engine, make_call = CALLS[sys.argv[1]]
engine = make_engine()
call = make_call(engine)
counts = [0] * THREADS
ready = threading.Barrier(THREADS + 1)


def keep_calling(index):
    while True:
        try:
            call()
        except RuntimeError:
            pass  # refused once exit has begun
        counts[index] += 1
        if counts[index] == 3:
            ready.wait()


for index in range(THREADS):
    threading.Thread(target=keep_calling, args=(index,), daemon=True).start()
ready.wait(60)
print("calling", flush=True)
sys.exit(EXIT_STATUS)
