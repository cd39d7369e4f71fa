#pragma once

// Samples a reader's listener took from Fast DDS on its receive thread, waiting for DataReader::Take.
// Fast DDS's receive thread adds each sample to the reader's history under the reader's lock, and its
// cost per sample grows with the samples the history holds; a reader that takes on its own threads
// holds that lock against it and lets the history grow while its threads are busy. Taken at once, the
// history stays near empty and no other thread ever waits for the reader's lock.

#include <cstddef>
#include <deque>
#include <mutex>
#include <vector>

#include "middleware/transport/ReceivedSample.h"

namespace eprosima::fastdds::dds {
class DataReader;
}  // namespace eprosima::fastdds::dds

namespace mw {

class PaddedSamples;
class RemoteKeys;
class WriterNumbering;

// Takes up to maxSamples samples from the reader, in the order Fast DDS hands them over, and appends
// them to `taken` with their information (the writer's own sequence numbers) and data (a sample the
// transport padded at its true size), and a sample without data with the key its writer sent along, if
// any (the vendor is left to the caller).
void TakeFromReader(eprosima::fastdds::dds::DataReader& reader, std::size_t maxSamples, std::vector<ReceivedSample>& taken,
                    RemoteKeys& keys, const PaddedSamples& padded, const WriterNumbering& numbering);

class ReaderInbox {
public:
    void Push(std::vector<ReceivedSample>&& samples);
    // Moves up to maxSamples samples, oldest first, to the end of `out`; answers whether more are left.
    bool Pop(std::size_t maxSamples, std::vector<ReceivedSample>& out);

private:
    std::mutex mutex_;
    std::deque<ReceivedSample> samples_;
};

}  // namespace mw
