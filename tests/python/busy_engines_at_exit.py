"""Interpreter exit while many engines are busy: each engine (RECORD_DISSECTION, 4 workers) dissects a long
recording with callbacks of 0.2 ms of work when the main thread ends with status 3.

Usage: busy_engines_at_exit.py <recording> <type-recording-name> <engines> [idle]
idle: the engines run but dissect nothing (what exit takes without busy engines).
Writes "exiting" as the main thread ends, then, once exit has shut the engines down, "late <n>": the callbacks
that started once the module's exit hook had begun (after the exit handler that runs just before it).
"""

import atexit
import sys
import threading
import time

starts = None


def report():
    print("late %d" % starts.late(), flush=True)


# Registered before the import, so it runs after the module's own exit handler.
atexit.register(report)
import velorin_tessalink_py as vt  # noqa: E402 - imported after the handler on purpose
import vt_support as support  # noqa: E402

starts = support.CallbackStarts()
starts.mark_exit()

WORK = 0.0002
WORKERS = 4
# Callbacks run before the main thread ends, so that every engine is busy.
CALLBACKS_BEFORE_EXIT = 200

path, types, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
busy = sys.argv[4:] != ["idle"]
# Callbacks start once every engine runs: they would otherwise slow the setup down.
setup_done = threading.Event()
callbacks = 0


def work(text):
    global callbacks
    setup_done.wait()
    callbacks += 1
    end = time.perf_counter() + WORK
    while time.perf_counter() < end:
        pass


class Busy(vt.EngineListener):
    OnUserDataJson = starts.handler(work)


folder = support.type_folder(types)
engines = []
for _ in range(count):
    engine = support.start_engine(vt.RECORD_DISSECTION, folder, WORKERS)
    engine.BindListener(Busy(), vt.ON_USER_DATA_JSON)
    if busy:
        engine.DissectRecordingFile(path, False)
    engines.append(engine)
setup_done.set()
deadline = time.monotonic() + 60
while busy and callbacks < CALLBACKS_BEFORE_EXIT and time.monotonic() < deadline:
    time.sleep(0.01)
print("exiting", flush=True)
sys.exit(3)
