#include "middleware/transport/ReaderListener.h"

#include <limits>

namespace mw {

void ReaderListener::on_data_available(eprosima::fastdds::dds::DataReader* reader)
{
    try {
        if (inbox_ && reader) {
            std::vector<ReceivedSample> taken;
            TakeFromReader(*reader, std::numeric_limits<std::size_t>::max(), taken);
            if (taken.empty()) return;
            inbox_->Push(std::move(taken));
        }
        if (auto condition = condition_.lock()) condition->Trigger();
    } catch (...) {
        // Nothing may escape into Fast DDS; a lost trigger is made up by the next sample's.
    }
}

}  // namespace mw
