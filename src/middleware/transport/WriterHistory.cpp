#include "middleware/transport/WriterHistory.h"

#include <cstddef>
#include <vector>

#include <fastdds/dds/publisher/DataWriter.hpp>
#include <fastdds/dds/publisher/Publisher.hpp>

namespace mw {

namespace dds = eprosima::fastdds::dds;

void EmptyHistoryBeforeDeletion(dds::DataWriter& writer) noexcept
{
    // A writer never enabled has no history attached yet (Fast DDS would lock a mutex that does not
    // exist) and nothing to release.
    if (!writer.is_enabled()) return;
    // Its answer is of no use here: ERROR only says that nothing was removed, which an empty history
    // (all of its samples acknowledged) also gives.
    std::size_t removed = 0;
    static_cast<void>(writer.clear_history(&removed));
}

void EmptyHistoriesBeforeDeletion(dds::Publisher& publisher) noexcept
{
    try {
        std::vector<dds::DataWriter*> writers;
        publisher.get_datawriters(writers);
        for (auto* writer : writers) {
            if (writer != nullptr) EmptyHistoryBeforeDeletion(*writer);
        }
    } catch (...) {
        // Only the vector may throw; the deletion goes on as before.
    }
}

}  // namespace mw
