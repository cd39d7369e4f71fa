#include "middleware/transport/waitset/AsyncWaitSet.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include <pthread.h>

#include "core/log/EngineLog.h"

namespace mw {

namespace {

// One mutex for the state of every wait set and condition: a condition can move between wait sets,
// and each critical section is a few assignments.
std::mutex& StateMutex()
{
    static std::mutex mutex;
    return mutex;
}

// What this thread is running, so that a handler's own Detach, Unlock or Stop can be recognised.
struct DispatchContext {
    const WaitSetCondition* condition = nullptr;
    bool holdsLock = false;
};
thread_local DispatchContext tlsDispatch;
thread_local const WaitSetPool* tlsPool = nullptr;

}  // namespace

// The threads and the queue. Worker threads share it, so that it outlives a wait set released by one
// of its own handlers.
struct WaitSetPool : std::enable_shared_from_this<WaitSetPool> {
    WaitSetPool(std::string n, std::size_t count) : name(std::move(n)), threadCount(std::max<std::size_t>(count, 1)) {}

    const std::string name;
    const std::size_t threadCount;
    std::condition_variable work;
    std::condition_variable idle;
    std::deque<std::shared_ptr<WaitSetCondition>> queue;
    std::vector<std::shared_ptr<WaitSetCondition>> attached;
    std::vector<std::thread> threads;
    bool started = false;
    bool stopping = false;

    // The state mutex is held by the callers of these.
    void EnqueueIfReady(WaitSetCondition& condition)
    {
        if (!condition.pending_ || condition.queued_ || condition.locked_) return;
        condition.queued_ = true;
        queue.push_back(condition.shared_from_this());
        work.notify_one();
    }

    void Finish(WaitSetCondition& condition, bool holdsLock)
    {
        if (holdsLock) condition.locked_ = false;
        --condition.running_;
        if (condition.owner_) condition.owner_->EnqueueIfReady(condition);
        idle.notify_all();
    }

    // Conditions must not point to a pool that nobody can start again.
    void ReleaseAll()
    {
        queue.clear();
        for (auto& condition : attached) {
            condition->owner_ = nullptr;
            condition->queued_ = false;
        }
        attached.clear();
    }

    static void Pending(WaitSetCondition& condition) { condition.pending_ = true; }
    static WaitSetPool* Owner(const WaitSetCondition& condition) { return condition.owner_; }
    static void SetHandler(WaitSetCondition& c, std::shared_ptr<const std::function<void()>> h) { c.handler_ = std::move(h); }

    void Attach(const std::shared_ptr<WaitSetCondition>& condition)
    {
        if (condition->owner_ == this) return;
        if (condition->owner_) throw WaitSetError("condition " + condition->Name() + " is attached to another wait set");
        condition->owner_ = this;
        attached.push_back(condition);
        EnqueueIfReady(*condition);
    }

    void Detach(WaitSetCondition& condition, std::unique_lock<std::mutex>& lock)
    {
        if (condition.owner_ != this) return;
        if (tlsDispatch.condition == &condition)
            throw WaitSetError("condition " + condition.Name() + " cannot be detached from its own handler");
        condition.owner_ = nullptr;
        std::erase_if(queue, [&](const auto& c) { return c.get() == &condition; });
        condition.queued_ = false;
        std::shared_ptr<WaitSetCondition> keep;  // alive until its running handlers are done
        auto it = std::find_if(attached.begin(), attached.end(), [&](const auto& c) { return c.get() == &condition; });
        if (it != attached.end()) {
            keep = std::move(*it);
            attached.erase(it);
        }
        // The wait releases the state mutex, the only lock of ours a handler needs (for Unlock and Trigger);
        // the caller must hold no lock the handler may need (see DDSEngine::engineLock).
        idle.wait(lock, [&] { return condition.running_ == 0; });
    }

    void Unlock(WaitSetCondition& condition)
    {
        if (tlsDispatch.condition != &condition || !tlsDispatch.holdsLock) return;
        tlsDispatch.holdsLock = false;
        condition.locked_ = false;
        if (condition.owner_) condition.owner_->EnqueueIfReady(condition);
    }

    void Start()
    {
        if (started) return;
        started = true;
        stopping = false;
        auto self = shared_from_this();
        for (std::size_t i = 0; i < threadCount; ++i) threads.emplace_back([self, i] { self->Worker(i); });
    }

    void Stop(std::unique_lock<std::mutex>& lock)
    {
        stopping = true;
        work.notify_all();
        auto running = std::move(threads);
        threads.clear();
        // Joined without the state mutex, which a handler may still need before it returns.
        lock.unlock();
        for (auto& t : running) {
            if (t.get_id() == std::this_thread::get_id())
                t.detach();
            else if (t.joinable())
                t.join();
        }
        lock.lock();
        started = false;
        stopping = false;
    }

    void Worker(std::size_t index)
    {
        pthread_setname_np(pthread_self(), OsThreadName(name, index).c_str());
        tlsPool = this;
        std::unique_lock lock(StateMutex());
        while (true) {
            // Safe: an idle worker holds nothing else, and the wait lets the state lock go.
            work.wait(lock, [this] { return stopping || !queue.empty(); });
            if (stopping) break;
            auto condition = std::move(queue.front());
            queue.pop_front();
            condition->queued_ = false;
            condition->pending_ = false;
            condition->locked_ = true;
            ++condition->running_;
            const auto handler = condition->handler_;
            tlsDispatch = {condition.get(), true};
            lock.unlock();
            Run(handler, condition->Name());
            lock.lock();
            const bool holdsLock = tlsDispatch.holdsLock;
            tlsDispatch = {};
            Finish(*condition, holdsLock);
        }
        tlsPool = nullptr;
    }

    // A handler's failure is logged and the condition keeps being served.
    void Run(const std::shared_ptr<const std::function<void()>>& handler, const std::string& conditionName) const
    {
        try {
            if (handler && *handler) (*handler)();
        } catch (const std::exception& e) {
            VT_LOG(Velorin::error, "AsyncWaitSet " + name + ": the handler of " + conditionName + " failed: " + e.what());
        } catch (...) {
            VT_LOG(Velorin::error, "AsyncWaitSet " + name + ": the handler of " + conditionName +
                                       " failed with an unknown exception");
        }
    }
};

std::string OsThreadName(const std::string& name, std::size_t index)
{
    constexpr std::size_t kLinuxLimit = 15;
    const std::string suffix = "-" + std::to_string(index);
    const std::size_t room = suffix.size() < kLinuxLimit ? kLinuxLimit - suffix.size() : 0;
    return name.substr(0, room) + suffix;
}

void WaitSetCondition::SetHandler(std::function<void()> handler)
{
    auto holder = std::make_shared<const std::function<void()>>(std::move(handler));
    std::lock_guard lock(StateMutex());
    WaitSetPool::SetHandler(*this, std::move(holder));
}

void WaitSetCondition::Trigger()
{
    std::lock_guard lock(StateMutex());
    WaitSetPool::Pending(*this);
    if (auto* pool = WaitSetPool::Owner(*this)) pool->EnqueueIfReady(*this);
}

AsyncWaitSet::AsyncWaitSet(std::string name, std::size_t threadCount)
    : pool_(std::make_shared<WaitSetPool>(std::move(name), threadCount))
{
}

AsyncWaitSet::~AsyncWaitSet()
{
    std::unique_lock lock(StateMutex());
    pool_->ReleaseAll();
    if (pool_->started) pool_->Stop(lock);
}

const std::string& AsyncWaitSet::Name() const { return pool_->name; }
std::size_t AsyncWaitSet::ThreadCount() const { return pool_->threadCount; }

void AsyncWaitSet::Start()
{
    std::lock_guard lock(StateMutex());
    pool_->Start();
}

void AsyncWaitSet::Stop()
{
    std::unique_lock lock(StateMutex());
    if (!pool_->started) return;
    if (tlsPool == pool_.get())
        throw WaitSetError("AsyncWaitSet " + pool_->name + " cannot be stopped from one of its own handlers");
    pool_->Stop(lock);
}

bool AsyncWaitSet::IsStarted() const
{
    std::lock_guard lock(StateMutex());
    return pool_->started;
}

void AsyncWaitSet::Attach(const std::shared_ptr<WaitSetCondition>& condition)
{
    if (!condition) throw WaitSetError("AsyncWaitSet " + pool_->name + ": no condition to attach");
    std::lock_guard lock(StateMutex());
    pool_->Attach(condition);
}

void AsyncWaitSet::Detach(WaitSetCondition& condition)
{
    std::unique_lock lock(StateMutex());
    pool_->Detach(condition, lock);
}

void AsyncWaitSet::Unlock(WaitSetCondition& condition)
{
    std::lock_guard lock(StateMutex());
    pool_->Unlock(condition);
}

const std::string& AsyncWaitSet::CurrentWaitSetName()
{
    static const std::string none;
    return tlsPool ? tlsPool->name : none;
}

}  // namespace mw
