#pragma once

// A child after fork has none of the parent's threads, so nothing the parent's engines own may be used
// or stopped there: objects remember the process that made them, and a child that inherited engines ends
// without the exit handlers of the libraries behind them (the middleware would delete the
// parent's participants, joining threads that do not exist here).

#include <cstdint>

namespace velorin_python {

// The process the current code runs in; it changes in a child after fork.
std::uint64_t CurrentProcess();

// Engine objects alive in this process (interpreter lock held): +1 when one is made, -1 when freed.
void CountEngines(int change);

// Once per process, at import.
void TrackForks();

// At interpreter exit, after its engines were shut down: in a child that inherited engines, the process
// ends with its status as soon as Python has finalised.
void SkipInheritedExitHandlers();

}  // namespace velorin_python
