#pragma once

#include <memory>

#include <fastdds/dds/subscriber/DataReaderListener.hpp>

#include "middleware/transport/waitset/AsyncWaitSet.h"

namespace mw {

// Turns Fast DDS's data-available callback into a trigger of the reader's condition; the samples are
// taken on the wait set's thread, never on Fast DDS's.
class ReaderListener : public eprosima::fastdds::dds::DataReaderListener {
public:
    explicit ReaderListener(std::weak_ptr<WaitSetCondition> condition) : condition_(std::move(condition)) {}

    void on_data_available(eprosima::fastdds::dds::DataReader*) override
    {
        try {
            if (auto condition = condition_.lock()) condition->Trigger();
        } catch (...) {
            // Nothing may escape into Fast DDS; a lost trigger is made up by the next sample's.
        }
    }

private:
    std::weak_ptr<WaitSetCondition> condition_;
};

}  // namespace mw
