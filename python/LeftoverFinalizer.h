#pragma once

// What listener callbacks leave past the release's rounds (a chain of finalizers, each storing what the
// next one finalizes) is finalized later, on a thread of the module's own: not at the callback's end,
// where it would lengthen every callback, nor when the engine thread ends, inside a Shutdown or an exit
// that joins the thread and may hold a lock the finalizers take. What the finalizers there store in turn
// is released on that thread in rounds too, so what callbacks leave stays bounded however many leave it.
// The thread's finalizers run as in any Python thread: their engine calls are not refused, as nothing
// waits for that thread. Exit stops it before anything else: what it had not finalized yet is dropped
// (never finalized by it) and counted in a RuntimeWarning; a threading.local value among it still goes with
// its threading.local object, at the latest when the interpreter's end clears the modules.

#include <cstdint>

#include "Bindings.h"

namespace velorin_python {

// With the interpreter lock held, on an engine thread after its callback's release rounds: hands what the
// state still holds over to the thread (made at the first hand-over in each process). Answers whether the
// thread was behind; the caller then calls AwaitLeftoverFinalizer once it has let go of the lock.
bool FinalizeLater(PyThreadState* state);

// Without the interpreter lock, after FinalizeLater answered true: waits briefly for the thread to take
// what is queued, so that callbacks leaving more than it finalizes cannot grow the queue without bound.
// Waits at most a few milliseconds: the thread's finalizers may wait for whoever waits for this callback.
void AwaitLeftoverFinalizer();

// At interpreter exit, first, with the lock held: the thread finalizes nothing more. What it still had to
// finalize is dropped and counted in a RuntimeWarning.
void StopFinalizingLeftovers();

}  // namespace velorin_python
