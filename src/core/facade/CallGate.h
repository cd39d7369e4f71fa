#pragma once

// Counts the facade calls in flight on one engine object. Shutdown closes the gate, so no call starts
// after it, stops the engine, waits until the calls already inside have left, and only then frees the
// engine and its configuration: nothing is freed under a running call.

#include <condition_variable>
#include <cstdint>
#include <mutex>

class CallGate {
public:
    CallGate() = default;
    CallGate(const CallGate&) = delete;
    CallGate& operator=(const CallGate&) = delete;

    // False once the gate is closed; the call must then not start. Never waits, so a listener callback
    // that calls the facade while Shutdown runs is refused instead of waiting for it.
    bool Enter();
    void Leave();
    // Lets no further call in.
    void Close();
    // After a Shutdown that failed and freed nothing.
    void Reopen();
    bool Closed() const;
    // Waits until every call that entered has left.
    void WaitUntilIdle();

private:
    mutable std::mutex mutex;
    std::condition_variable idle;
    std::int64_t inFlight = 0;
    bool closed = false;
};
