#pragma once

#include <memory>

#include <fastdds/dds/subscriber/DataReaderListener.hpp>

#include "middleware/transport/ReaderInbox.h"
#include "middleware/transport/waitset/AsyncWaitSet.h"

namespace mw {

// Turns Fast DDS's data-available callback into a trigger of the reader's condition. With an inbox it
// first takes what the reader holds into it, on Fast DDS's receive thread (see ReaderInbox); without
// one the samples stay in the reader for DataReader::Take.
class ReaderListener : public eprosima::fastdds::dds::DataReaderListener {
public:
    ReaderListener(std::weak_ptr<WaitSetCondition> condition, std::shared_ptr<ReaderInbox> inbox)
        : condition_(std::move(condition)), inbox_(std::move(inbox))
    {
    }

    void on_data_available(eprosima::fastdds::dds::DataReader* reader) override;

private:
    std::weak_ptr<WaitSetCondition> condition_;
    std::shared_ptr<ReaderInbox> inbox_;
};

}  // namespace mw
