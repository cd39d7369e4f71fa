#pragma once

// Fast DDS 2.9.1 deletes a reliable writer by releasing its history's changes one at a time while the
// writer's periodic heartbeat is still armed. A heartbeat that runs in between walks a history holding
// released changes (their sequence numbers reset to 0) and loops for ever under the writer's mutex,
// which the deletion then waits for. A writer whose history was emptied first, the way a KEEP_LAST
// history drops its oldest samples, leaves the deletion nothing to release.

namespace eprosima::fastdds::dds {
class DataWriter;
class Publisher;
}  // namespace eprosima::fastdds::dds

namespace mw {

// Empties the history of `writer` before it is deleted. Its unacknowledged samples are lost, as the
// deletion would lose them; how many is logged when some matched reader had not acknowledged all of them.
// Fast DDS 2.9.1 takes a time that grows with the square of what the history holds (each change is removed
// from the front of the history and of every reader's list that holds it, and goes back through a search of
// the change pool), which no QoS or call of its own avoids.
void EmptyHistoryBeforeDeletion(eprosima::fastdds::dds::DataWriter& writer) noexcept;

// The same for every writer of `publisher`.
void EmptyHistoriesBeforeDeletion(eprosima::fastdds::dds::Publisher& publisher) noexcept;

}  // namespace mw
