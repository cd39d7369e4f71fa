#pragma once

// An asynchronous wait set: a named pool of threads that runs the handlers of attached conditions when
// they are triggered. A condition is dispatched to one thread at a time until its handler returns or
// calls Unlock; a trigger that arrives meanwhile stays pending and leads to one more dispatch.

#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace mw {

struct WaitSetPool;

// Raised for a call the wait set refuses (a wait for the calling handler itself, a condition attached
// to another wait set).
class WaitSetError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A trigger source with its handler. Trigger may be called from any thread, at any time; a trigger
// while the condition is attached nowhere is kept until it is attached.
class WaitSetCondition : public std::enable_shared_from_this<WaitSetCondition> {
public:
    explicit WaitSetCondition(std::string name = {}) : name_(std::move(name)) {}
    WaitSetCondition(const WaitSetCondition&) = delete;
    WaitSetCondition& operator=(const WaitSetCondition&) = delete;

    // Replaces the handler; it takes effect with the next dispatch.
    void SetHandler(std::function<void()> handler);
    void Trigger();
    const std::string& Name() const { return name_; }

private:
    friend struct WaitSetPool;

    const std::string name_;
    // Everything below is guarded by the one mutex of all wait sets.
    std::shared_ptr<const std::function<void()>> handler_;
    WaitSetPool* owner_ = nullptr;
    bool pending_ = false;
    bool queued_ = false;
    bool locked_ = false;
    int running_ = 0;
};

class AsyncWaitSet {
public:
    // OS thread names are cut to Linux's 15 characters; the full name stays the wait set's name.
    AsyncWaitSet(std::string name, std::size_t threadCount);
    AsyncWaitSet(const AsyncWaitSet&) = delete;
    AsyncWaitSet& operator=(const AsyncWaitSet&) = delete;
    // Stops the pool; from one of its own handlers the threads are left to end by themselves.
    ~AsyncWaitSet();

    const std::string& Name() const;
    std::size_t ThreadCount() const;

    // Starting a started wait set does nothing. Stop waits for the running handlers and refuses to be
    // called from one of them; triggers received while stopped are dispatched after the next Start.
    void Start();
    void Stop();
    bool IsStarted() const;

    // A condition belongs to one wait set at a time; attaching it twice to the same one does nothing.
    void Attach(const std::shared_ptr<WaitSetCondition>& condition);
    // No dispatch of the condition starts after Detach; it waits for the running ones. Refused (an error,
    // not a deadlock) when called from the condition's own handler.
    void Detach(WaitSetCondition& condition);
    // Called by a running handler: the condition may be dispatched again, to another thread, while this
    // handler goes on.
    void Unlock(WaitSetCondition& condition);

    // The full name of the wait set whose handler runs on this thread, or "".
    static const std::string& CurrentWaitSetName();

private:
    std::shared_ptr<WaitSetPool> pool_;
};

// The name the OS gets for thread `index` of a pool named `name`: the name cut so that "-index" still
// fits Linux's limit of 15 characters.
std::string OsThreadName(const std::string& name, std::size_t index);

}  // namespace mw
