"""Listener callbacks that leave a chain of per-thread data: a threading.local value whose finalizer stores the
next level there, DEPTH levels of LEVEL_BYTES each, far more than the release at a callback's end has rounds.

Usage: leftover_chains.py <recording> <type-recording-name> <every> drain|exit [<checkpoint>...]
A RECORD_DISSECTION engine with 2 workers dissects the recording in one blocking call; every <every>th callback
leaves a chain (0: none does). Writes "at <callbacks> rss <KiB> alive <levels>" from the callback that reaches
each checkpoint and "done <callbacks> rss <KiB> alive <levels>" once the dissection has returned; with drain,
then "drained <levels alive>" once every level made was finalized (or after DRAIN_WAIT seconds); "exiting" as
the main thread ends.
"""

import faulthandler
import sys
import threading
import time

import velorin_tessalink_py as vt
import vt_support as support

# A hang is turned into a failure that shows where every thread stood.
faulthandler.dump_traceback_later(600, exit=True)

DEPTH = 20
LEVEL_BYTES = 200
WORKERS = 2
DRAIN_WAIT = 120

path, types, every, drain = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4] == "drain"
checkpoints = set(int(argument) for argument in sys.argv[5:])
chain = threading.local()
# Changed under the interpreter lock by one bytecode sequence each, in which no other thread can take the
# lock: exact across threads.
made = 0
finalized = 0
callbacks = 0


def rss_kib():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * 4


class Level:
    __slots__ = ("following", "payload")

    def __init__(self, following):
        global made
        made += 1
        self.following = following
        self.payload = bytes(LEVEL_BYTES)

    def __del__(self):
        global finalized
        finalized += 1
        if self.following > 1:
            chain.level = Level(self.following - 1)


class Leaving(vt.EngineListener):
    def OnUserDataJson(self, text):
        global callbacks
        callbacks += 1
        count = callbacks
        if every and count % every == 0:
            chain.level = Level(DEPTH)
        if count in checkpoints:
            print("at %d rss %d alive %d" % (count, rss_kib(), made - finalized), flush=True)


engine = support.record_dissection_engine(types, WORKERS)
listener = Leaving()
engine.BindListener(listener, vt.ON_USER_DATA_JSON)
engine.DissectRecordingFile(path)
print("done %d rss %d alive %d" % (callbacks, rss_kib(), made - finalized), flush=True)
if drain:
    deadline = time.monotonic() + DRAIN_WAIT
    while made != finalized and time.monotonic() < deadline:
        time.sleep(0.01)
    print("drained %d" % (made - finalized), flush=True)
print("exiting", flush=True)
