#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include <fastdds/dds/subscriber/DataReaderListener.hpp>

#include "middleware/transport/keys/GoneWriters.h"
#include "middleware/transport/ReaderInbox.h"
#include "middleware/transport/keys/RemoteKeys.h"
#include "middleware/transport/udp/PaddedSamples.h"
#include "middleware/transport/udp/WriterNumbering.h"
#include "middleware/transport/waitset/AsyncWaitSet.h"

namespace mw {

// Turns Fast DDS's data-available callback into a trigger of the reader's condition. With an inbox it
// first takes what the reader holds into it, on Fast DDS's receive thread (see ReaderInbox), the keys
// of samples without data with them; without one the samples stay in the reader for DataReader::Take.
// A writer the reader no longer matches is noted for the next take, and triggers the condition too.
class ReaderListener : public eprosima::fastdds::dds::DataReaderListener {
public:
    ReaderListener(std::weak_ptr<WaitSetCondition> condition, std::shared_ptr<ReaderInbox> inbox,
                   std::shared_ptr<RemoteKeys> keys, std::shared_ptr<PaddedSamples> padded,
                   std::shared_ptr<WriterNumbering> numbering, std::shared_ptr<GoneWriters> goneWriters)
        : condition_(std::move(condition)),
          inbox_(std::move(inbox)),
          keys_(std::move(keys)),
          padded_(std::move(padded)),
          numbering_(std::move(numbering)),
          goneWriters_(std::move(goneWriters))
    {
    }

    void on_data_available(eprosima::fastdds::dds::DataReader* reader) override;
    void on_subscription_matched(eprosima::fastdds::dds::DataReader* reader,
                                 const eprosima::fastdds::dds::SubscriptionMatchedStatus& status) override;

private:
    void TakeIntoInbox(eprosima::fastdds::dds::DataReader& reader);
    void Trigger();

    std::weak_ptr<WaitSetCondition> condition_;
    std::shared_ptr<ReaderInbox> inbox_;
    std::shared_ptr<RemoteKeys> keys_;
    std::shared_ptr<PaddedSamples> padded_;
    std::shared_ptr<WriterNumbering> numbering_;
    std::shared_ptr<GoneWriters> goneWriters_;
    // Fast DDS calls back on each receive thread: one takes and files at a time, so the inbox keeps the
    // order the reader gave; the others leave their share to it instead of waiting in Fast DDS's thread.
    std::mutex taking_;
    std::atomic<bool> pending_{false};
};

}  // namespace mw
