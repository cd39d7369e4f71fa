"""A blocking dissection of a long recording whose listener callbacks call the engine, stopped from
outside while they do.

Usage: stop_during_callbacks.py <stop> <callback kind> <calls>
stop:  shutdown - another thread calls Shutdown; writes "stopped <seconds Shutdown took> <seconds until the
                  dissection returned>"
       sigint   - the main thread is in the call; the KeyboardInterrupt that SIGINT raises there is caught
                  and "interrupted" written
       exit     - a daemon thread is in the call and the main thread ends (writes "exiting" first)
kind:  a listener callback kind (vt_support.LISTENER_KINDS)
calls: queue - the callback takes a sample from the queue (GetNextDissectedSample)
       all   - the callback makes every call on the engine and every static call
       dissect - as all, and the first callbacks also start non-blocking dissections of the same recording
Writes "running" at the first callback, then (but for exit) "refusal <text>" for each text of a
RuntimeError raised in a callback, once, and "calls <made> refused <RuntimeErrors>"; any other exception
in a callback is written as "unexpected <call> <exception>".
"""

import faulthandler
import os
import signal
import sys
import threading
import time

import velorin_tessalink_py as vt
import vt_support as support

RECORDING = "ddsperf-keyedseq"
# The recording still runs when the stop comes: callbacks that take only a sample get through 600 copies
# in about a second.
COPIES = {"queue": 3000}.get(sys.argv[3], 600)
# Starts of another dissection from callbacks ("dissect"): each brings callbacks of its own.
DISSECTIONS = 3

stop, kind, calls = sys.argv[1:4]
# The lines above go to standard output alone: what the engine writes to the console (its log, once a
# callback has configured the factory again) goes to standard error, where it cannot split them.
protocol = os.fdopen(os.dup(1), "w")
os.dup2(2, 1)


def say(line):
    protocol.write(line + "\n")
    protocol.flush()

signal.signal(signal.SIGINT, signal.default_int_handler)
# Until the first callback; then the stop has this long to end everything before the stacks are written.
faulthandler.dump_traceback_later(int(os.environ.get("VT_WATCHDOG", "120")), exit=True)
WATCHDOG = int(os.environ.get("VT_WATCHDOG", "120"))

path = support.repeated_recording(RECORDING, COPIES)
small = support.recording(RECORDING)
engine = support.record_dissection_engine(RECORDING, threads=2)
lock = threading.Lock()
made, refused, unexpected, texts = [0], [0], [], set()
started = threading.Event()
every = support.engine_calls(engine, small) + support.static_calls()
once = support.static_calls(once=True)[len(support.static_calls()):]
dissection = [("DissectRecordingFile(non-blocking)", lambda: engine.DissectRecordingFile(small, False))]
callbacks = [0]


def calls_for_this_callback():
    if calls == "queue":
        return [("GetNextDissectedSample", engine.GetNextDissectedSample)]
    with lock:
        callbacks[0] += 1
        count = callbacks[0]
    # A different call leads each time, so that any of them may be in flight when the stop comes.
    shift = count % len(every)
    extra = (once if count == 1 else []) + (dissection if calls == "dissect" and count <= DISSECTIONS else [])
    return every[shift:] + every[:shift] + extra


def callback(self, *_):
    for name, call in calls_for_this_callback():
        try:
            call()
        except RuntimeError as refusal:
            with lock:
                refused[0] += 1
                texts.add(str(refusal).replace("\n", " "))
        except Exception as failure:  # noqa: BLE001 - written out for the test to see
            with lock:
                unexpected.append("%s %r" % (name, failure))
        with lock:
            made[0] += 1
    if not started.is_set():
        started.set()
        say("running")
        faulthandler.dump_traceback_later(WATCHDOG, exit=True)


listener = type("Calling", (vt.EngineListener,), {kind: callback})()
engine.BindListener(listener, support.LISTENER_KINDS[kind])


def report():
    for line in unexpected:
        say("unexpected " + line)
    for text in sorted(texts):
        say("refusal " + text)
    say("calls %d refused %d" % (made[0], refused[0]))


if stop == "shutdown":
    took = []

    def shut_down():
        started.wait(120)
        time.sleep(0.3)
        asked = time.monotonic()
        engine.Shutdown()
        took.append(asked)
        took.append(time.monotonic() - asked)

    stopper = threading.Thread(target=shut_down)
    stopper.start()
    engine.DissectRecordingFile(path)
    returned = time.monotonic()
    stopper.join()
    say("stopped %.3f %.3f" % (took[1], returned - took[0]))
    report()
elif stop == "sigint":
    try:
        engine.DissectRecordingFile(path)
        say("finished")
    except KeyboardInterrupt:
        say("interrupted")
    report()
else:
    threading.Thread(target=engine.DissectRecordingFile, args=(path,), daemon=True).start()
    started.wait(120)
    time.sleep(0.3)
    say("exiting")
os.remove(path)
