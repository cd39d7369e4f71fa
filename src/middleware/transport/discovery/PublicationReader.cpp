/*
 * Push queues a discovery under the mutex and triggers the condition, Take drains the queue in
 * arrival order, and Dropped counts the discoveries Push refused once kMaxQueued were waiting.
 */
#include "middleware/transport/discovery/PublicationReader.h"

namespace mw {

PublicationReader::PublicationReader() : condition_(std::make_shared<WaitSetCondition>("PublicationReader")) {}

std::vector<DiscoveredPublication> PublicationReader::Take()
{
    std::lock_guard lock(mutex_);
    std::vector<DiscoveredPublication> taken(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
    queue_.clear();
    return taken;
}

std::uint64_t PublicationReader::Dropped() const
{
    std::lock_guard lock(mutex_);
    return dropped_;
}

void PublicationReader::Push(DiscoveredPublication publication)
{
    {
        std::lock_guard lock(mutex_);
        if (queue_.size() >= kMaxQueued) {
            ++dropped_;
            return;
        }
        queue_.push_back(std::move(publication));
    }
    // The condition is triggered only after a discovery was queued and the lock released; a
    // refused discovery triggers nothing.
    condition_->Trigger();
}

}  // namespace mw
