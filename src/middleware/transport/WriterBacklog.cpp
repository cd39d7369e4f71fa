/*
 * Queues a writer's operations while Fast DDS has no room, and hands them over in order from a
 * background pump thread. Submit tries the caller's thread first. Only a FULL answer starts the
 * backlog and a pump thread. Later submissions queue while anything waits or the pump runs, so
 * they never overtake queued operations. The pump waits for room, retries the front operation, and
 * ends when the queue drains, waitForRoom gives up, the participant closes or Stop is called. Stop
 * drops the queue and joins the pump.
 */
#include "middleware/transport/WriterBacklog.h"

#include <exception>
#include <utility>

#include "middleware/transport/TransportError.h"

namespace mw {

WriterBacklog::WriterBacklog(Attempt attempt, WaitForRoom waitForRoom, Failure failure)
    : attempt_(std::move(attempt)), waitForRoom_(std::move(waitForRoom)), failure_(std::move(failure))
{
}

WriterBacklog::~WriterBacklog()
{
    Stop();
}

void WriterBacklog::Submit(PendingWrite operation)
{
    {
        std::lock_guard lock(mutex_);
        if (stopped_) return;
        // Once anything waits or a pump runs, a direct attempt would overtake queued operations,
        // so this one queues too.
        if (!waiting_.empty() || pumping_) {
            waiting_.push_back(std::move(operation));
            return;
        }
    }
    // Nothing waits: hand it over on the caller's thread, as a writer without a backlog does.
    if (attempt_(operation) != Handover::FULL) return;
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    waiting_.push_back(std::move(operation));
    if (pumping_) return;
    pumping_ = true;
    // A previous pump has left already: it cleared pumping_ on its way out.
    if (pump_.joinable()) pump_.join();
    pump_ = std::thread([this] { Pump(); });
}

void WriterBacklog::Pump()
{
    std::unique_lock lock(mutex_);
    // Starts true because the pump only begins after an attempt answered FULL, so its first step
    // is to wait for room.
    bool full = true;
    while (!stopped_ && !waiting_.empty()) {
        lock.unlock();
        // The wait runs without the lock, so Submit and Stop are not blocked meanwhile. A false
        // answer ends the pump, and the clear below drops all that waits.
        if (full && !waitForRoom_()) {
            lock.lock();
            break;
        }
        lock.lock();
        // Stop may have emptied the queue while the lock was released.
        if (stopped_ || waiting_.empty()) break;
        PendingWrite operation = std::move(waiting_.front());
        waiting_.pop_front();
        lock.unlock();
        // The operation is attempted outside the lock. An exception becomes an outcome, so the
        // pump thread never dies with pumping_ still set.
        Handover outcome = Handover::CLOSED;
        try {
            outcome = attempt_(operation);
        } catch (const AlreadyClosedError&) {
            outcome = Handover::CLOSED;
        } catch (const std::exception& error) {
            failure_(error.what());
            // A failed operation is reported through failure_ and counted as taken, so the pump
            // moves on to the next one instead of retrying it.
            outcome = Handover::TAKEN;
        } catch (...) {
            failure_("unknown error");
            outcome = Handover::TAKEN;
        }
        lock.lock();
        full = outcome == Handover::FULL;
        // Still no room: it stays first in line.
        if (full && !stopped_) waiting_.push_front(std::move(operation));
        // Once closed, nothing more can be handed over. The loop ends and what waits is dropped.
        if (outcome == Handover::CLOSED) break;
    }
    // Reached when the queue is empty, the wait gave up, the participant closed or Stop ran.
    // Whatever is left is dropped, and the next FULL answer in Submit starts a new pump.
    waiting_.clear();
    pumping_ = false;
}

void WriterBacklog::Stop()
{
    std::thread pump;
    std::deque<PendingWrite> dropped;
    {
        std::lock_guard lock(mutex_);
        // Set first, so a running pump stops at its next check and Submit queues nothing more.
        stopped_ = true;
        dropped.swap(waiting_);
        // The pump is joined outside the lock, because the pump needs mutex_ to finish.
        pump.swap(pump_);
    }
    if (pump.joinable()) pump.join();
}

}  // namespace mw
