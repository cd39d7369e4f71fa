"""Listener callbacks leave something behind in their thread: per-thread data (threading.local attributes or a
context variable's value) whose finalizer takes a lock, calls the engine or stores new per-thread data (once, or
again and again past the release's rounds); a profile or trace function; asynchronous-generator hooks; a running
event loop; an exception whose traceback holds an object that calls the engine when it goes. Or the listener
itself, bound with no other reference to it, calls the engine when the engine lets it go. Then the engine is
stopped, or the interpreter exits.

Usage: callback_leftovers.py record|active <case>   (a name of CASES)
record: a RECORD_DISSECTION engine with 2 workers dissects a recording in one blocking call;
active: an ACTIVE_DYNAMIC_MONITORING engine receives what an injecting engine of the same process writes
        (run in a loopback-only namespace).
Writes "callback" for each callback ("found" when it finds per-thread data an earlier callback left, "loop none"
when it finds no running event loop), "finalizer <outcome>" each time a finalizer runs, then
"stopping" just before the main thread stops the engine (Shutdown, under the lock where
the case says so), unbinds the listener first or ends without it, and "stopped" after a Shutdown has returned.
"""

import asyncio
import contextvars
import faulthandler
import gc
import sys
import threading
import time

import velorin_tessalink_py as vt
import vt_support as support

# A hang is turned into a failure that shows where every thread stood.
faulthandler.dump_traceback_later(120, exit=True)

RECORDING = "ddsperf-keyedseq"
PARTICIPANT = "PlantParticipants::Station"
KINDS = vt.ON_USER_DATA_JSON | vt.ON_DISCOVERY_DATA_JSON
ACTIVE_CALLBACKS = 5
# How many times the release at a callback's end repeats for what finalizers store in turn.
RELEASE_ROUNDS = 8

lock = threading.Lock()
per_thread = threading.local()
per_context = contextvars.ContextVar("per_context")
engine = None
callbacks = 0
# Set once a finalizer has shut the engine down: no more callbacks come.
shut_down = threading.Event()


def take_lock():
    with lock:
        return "took the lock"


def engine_call(call):
    def finalize():
        try:
            getattr(engine, call)()
            if call == "Shutdown":
                shut_down.set()
            return "returned"
        except RuntimeError as refusal:
            return "refused" if "listener callback" in str(refusal) else repr(refusal)
    return finalize


# case: (what the finalizer does, where the callback leaves its data, how the main thread stops)
CASES = {
    "lock": (take_lock, "local", "shutdown under the lock"),
    "context_variable": (take_lock, "context", "shutdown under the lock"),
    "unbind": (engine_call("UnbindListener"), "local", "shutdown"),
    "shutdown": (engine_call("Shutdown"), "local", "shutdown"),
    "unbind_at_exit": (engine_call("UnbindListener"), "local", "exit"),
    "local_from_finalizer": (take_lock, "local stored by a finalizer", "shutdown under the lock"),
    "context_from_finalizer": (take_lock, "context stored by a finalizer", "shutdown under the lock"),
    "profile": (take_lock, "profile", "shutdown under the lock"),
    "trace": (take_lock, "trace", "shutdown under the lock"),
    "running_loop": (None, "running loop", "shutdown under the lock"),
    "raised_shutdown": (engine_call("Shutdown"), "raised", "shutdown"),
    "raised_unbind": (engine_call("UnbindListener"), "raised", "shutdown"),
    "chain_past_the_rounds": (take_lock, "chain past the rounds", "shutdown under the lock"),
    "chain_shutdown": (engine_call("Shutdown"), "chain past the rounds", "shutdown"),
    "chain_at_exit": (take_lock, "chain past the rounds", "exit"),
    "asyncgen_hooks": (take_lock, "asyncgen hooks", "shutdown under the lock"),
    "listener_unbound": (engine_call("Shutdown"), "listener", "unbind"),
    "listener_at_exit": (engine_call("Shutdown"), "listener", "exit"),
}
finalize, where, stop = CASES[sys.argv[2]]


class Leftover:
    def __del__(self):
        sys.stdout.write("finalizer %s\n" % finalize())


class Hook(Leftover):
    """A profile or trace function, or an asynchronous-generator hook."""

    def __call__(self, *arguments):
        return None


class Link:
    """Its finalizer stores the next link where the callback left the first; the last link is a Leftover."""

    def __init__(self, following):
        self.following = following

    def __del__(self):
        per_thread.link = Link(self.following - 1) if self.following > 1 else Leftover()


class Storing:
    """Its finalizer stores a Leftover where the callback left this object."""

    def __del__(self):
        if where.startswith("local"):
            per_thread.stored = Leftover()
        else:
            per_context.set(Leftover())


def raise_holding_leftover():
    held = Leftover()
    raise ValueError("the traceback holds %r" % held)


class Leaving(vt.EngineListener):
    def leave(self):
        global callbacks
        callbacks += 1
        sys.stdout.write("callback\n")
        if vars(per_thread):
            sys.stdout.write("found\n")
        if where == "local":
            per_thread.data = Leftover()
        elif where == "context":
            per_context.set(Leftover())
        elif where == "local stored by a finalizer":
            per_thread.data = Storing()
        elif where == "context stored by a finalizer":
            per_context.set(Storing())
        elif where == "profile":
            sys.setprofile(Hook())
        elif where == "trace":
            sys.settrace(Hook())
        elif where == "chain past the rounds":
            # One more link than the release has rounds: the last is still there after them.
            per_thread.link = Link(RELEASE_ROUNDS)
        elif where == "asyncgen hooks":
            hook = Hook()
            sys.set_asyncgen_hooks(firstiter=hook, finalizer=hook)
        elif where == "running loop":
            # A loop that an earlier callback on this thread left as its running loop, if freed, is collected
            # here; asking for the running loop must then not find it.
            gc.collect()
            try:
                asyncio.get_running_loop()
                sys.stdout.write("loop found\n")
            except RuntimeError:
                sys.stdout.write("loop none\n")
            loop = asyncio.new_event_loop()
            loop.close()
            asyncio._set_running_loop(loop)
        elif where == "raised":
            raise_holding_leftover()

    def OnUserDataJson(self, text):
        self.leave()

    def OnDiscoveryDataJson(self, text):
        self.leave()


class LeavingListener(Leaving, Leftover):
    """A listener that is what is left, once the engine holds the only reference to it."""


def bind_listener():
    global listener
    engine.BindListener(listener, KINDS)
    if where == "listener":
        listener = None


listener = LeavingListener() if where == "listener" else Leaving()
injector = None
if sys.argv[1] == "record":
    engine = support.record_dissection_engine(RECORDING, threads=2)
    bind_listener()
    engine.DissectRecordingFile(support.recording(RECORDING))
else:
    engine = support.start_engine(vt.ACTIVE_DYNAMIC_MONITORING, support.DDS_DATA, 2, PARTICIPANT)
    bind_listener()
    injector = support.start_engine(vt.MESSAGE_INJECTION, support.DDS_DATA, 1, PARTICIPANT)
    writer = next(w.entityFullName for w in injector.GetWritersInfo() if w.topicName == "StatusTopic")
    while callbacks < ACTIVE_CALLBACKS and not shut_down.is_set():
        try:
            injector.InjectMessage(writer, {"SampleData.id": "1", "SampleData.limits[0]": "1",
                                            "SampleData.limits[1]": "2"})
        except RuntimeError:
            pass  # a write may time out before the reader has matched
        time.sleep(0.05)
    # Samples still on their way have their callbacks before the engine is stopped: none may be under way
    # while the main thread stops it holding the lock that callback's finalizer takes.
    seen = -1
    while seen != callbacks and not shut_down.is_set():
        seen = callbacks
        time.sleep(0.5)

sys.stdout.write("stopping\n")
sys.stdout.flush()
if stop == "shutdown under the lock":
    with lock:
        engine.Shutdown()
elif stop == "shutdown":
    engine.Shutdown()
elif stop == "unbind":
    engine.UnbindListener()
    engine.Shutdown()
if stop != "exit":
    # One write: finalizers on the module's thread may write lines of their own meanwhile.
    sys.stdout.write("stopped\n")
    sys.stdout.flush()
    # Only now: the injector's writer disposes its instance as it leaves, which has a callback of its own.
    # (At exit, the interpreter's end shuts it down after callbacks have stopped.)
    if injector is not None:
        injector.Shutdown()
