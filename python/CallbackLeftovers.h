#pragma once

// What a listener callback leaves in its engine thread's kept Python thread state goes at that callback's
// end, as when each callback had a state of its own.

#include "Bindings.h"

namespace velorin_python {

// Whether the state holds anything a callback (or a finalizer) left there.
bool LeftSomething(const PyThreadState* state);

// One pass of release over the state's fields; finalizers it runs may leave something again. With `keep`
// (a list), nothing is finalized: each object goes to `keep`.
void ReleaseOnce(PyThreadState* state, PyObject* keep);

// How many passes a callback's end makes.
constexpr int kReleaseRounds = 8;

// With the interpreter lock held, on the engine thread whose state it is, once the callback has returned.
// Answers whether what was still left after the rounds went to the leftover finalizer while that was
// behind (LeftoverFinalizer.h): the caller then lets it catch up once it holds the lock no more.
bool ReleaseWhatTheCallbackLeft(PyThreadState* state);

}  // namespace velorin_python
