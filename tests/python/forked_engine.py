"""Forks a process that holds a running engine with a Python listener bound; the child tries every call
on the inherited engine and then exits.

Usage: forked_engine.py record|active
record: a RECORD_DISSECTION engine dissecting a recording in the background;
active: an ACTIVE_STATIC_MONITORING engine with its participant (run in a loopback-only namespace).
Writes, for each call the child made, "<call> refused" when it raised RuntimeError saying the engine
belongs to the parent process, else "<call> <what happened>"; then "child status <status>" (or "child
hung" when it did not end within CHILD_WAIT s, then the child is killed) and "parent engine works" when
the parent's engine still answers and shuts down.
"""

import faulthandler
import os
import signal
import sys
import time
import warnings

import velorin_tessalink_py as vt
import vt_support as support

CHILD_STATUS = 5
CHILD_WAIT = 90
RECORDING = "ddsperf-keyedseq"
# Forking a process with threads is what is tested here.
warnings.simplefilter("ignore", DeprecationWarning)

if sys.argv[1] == "record":
    engine = support.record_dissection_engine(RECORDING, threads=2)
    engine.DissectRecordingFile(support.recording(RECORDING), blocking=False)
else:
    engine = support.start_engine(vt.ACTIVE_STATIC_MONITORING, support.DDS_DATA, 2, "PlantParticipants::Station")
engine.BindListener(support.Collector(), support.ALL_DATA)

child = os.fork()
if child == 0:
    for name, call in support.engine_calls(engine, support.recording(RECORDING)):
        try:
            call()
            print(name, "returned", flush=True)
        except RuntimeError as refusal:
            print(name, "refused" if "belongs to the parent process" in str(refusal) else repr(refusal), flush=True)
        except Exception as failure:  # noqa: BLE001 - written out for the test to see
            print(name, repr(failure), flush=True)
    # The static calls belong to no engine: the child may make them.
    print("Version", "returned" if vt.Tessalink.Version() else "empty", flush=True)
    sys.exit(CHILD_STATUS)

# Armed only now: the interpreter's watchdog thread does not survive fork, and a child that inherits it
# armed hangs at exit cancelling it.
faulthandler.dump_traceback_later(120, exit=True)
deadline = time.monotonic() + CHILD_WAIT
while True:
    ended, status = os.waitpid(child, os.WNOHANG)
    if ended:
        print("child status", os.waitstatus_to_exitcode(status), flush=True)
        break
    if time.monotonic() > deadline:
        os.kill(child, signal.SIGKILL)
        os.waitpid(child, 0)
        print("child hung", flush=True)
        break
    time.sleep(0.05)
engine.GetTypesBasicInfo()
engine.Shutdown()
print("parent engine works", flush=True)
