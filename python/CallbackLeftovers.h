#pragma once

// What a listener callback leaves in its engine thread's kept Python thread state goes at that callback's
// end, as when each callback had a state of its own.

#include "Bindings.h"

namespace velorin_python {

// With the interpreter lock held, on the engine thread whose state it is, once the callback has returned.
void ReleaseWhatTheCallbackLeft(PyThreadState* state);

}  // namespace velorin_python
