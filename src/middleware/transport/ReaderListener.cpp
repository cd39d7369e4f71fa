#include "middleware/transport/ReaderListener.h"

#include <cstring>
#include <limits>

namespace mw {

void ReaderListener::on_data_available(eprosima::fastdds::dds::DataReader* reader)
{
    try {
        if (inbox_ && reader) {
            std::vector<ReceivedSample> taken;
            TakeFromReader(*reader, std::numeric_limits<std::size_t>::max(), taken, *keys_);
            if (taken.empty()) return;
            inbox_->Push(std::move(taken));
        }
        Trigger();
    } catch (...) {
        // Nothing may escape into Fast DDS; a lost trigger is made up by the next sample's.
    }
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
