#include "middleware/transport/ReaderListener.h"

#include <cstring>
#include <limits>

namespace mw {

void ReaderListener::on_data_available(eprosima::fastdds::dds::DataReader* reader)
{
    try {
        if (inbox_ && reader) {
            TakeIntoInbox(*reader);
        } else {
            Trigger();
        }
    } catch (...) {
        // Nothing may escape into Fast DDS; a lost trigger is made up by the next sample's.
    }
}

void ReaderListener::TakeIntoInbox(eprosima::fastdds::dds::DataReader& reader)
{
    pending_.store(true);
    do {
        std::unique_lock lock(taking_, std::try_to_lock);
        // The thread that holds it sees the flag and takes this call's samples too.
        if (!lock) return;
        while (pending_.exchange(false)) {
            std::vector<ReceivedSample> taken;
            TakeFromReader(reader, std::numeric_limits<std::size_t>::max(), taken, *keys_, *padded_, *numbering_);
            if (taken.empty()) continue;
            inbox_->Push(std::move(taken));
            Trigger();
        }
        // A call that found the lock taken just before it was let go is served here.
    } while (pending_.load());
}

void ReaderListener::on_subscription_matched(eprosima::fastdds::dds::DataReader*,
                                             const eprosima::fastdds::dds::SubscriptionMatchedStatus& status)
{
    if (status.current_count_change >= 0) return;
    try {
        Guid writer{};
        std::memcpy(writer.data(), status.last_publication_handle.value, writer.size());
        goneWriters_->Push(writer);
        Trigger();
    } catch (...) {
        // Nothing may escape into Fast DDS.
    }
}

void ReaderListener::Trigger()
{
    if (auto condition = condition_.lock()) condition->Trigger();
}

}  // namespace mw
